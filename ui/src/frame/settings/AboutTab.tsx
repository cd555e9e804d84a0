import { Mail } from "lucide-react";
import { useEffect, useState } from "react";
import { frameworkClient } from "../../api";
import { SUPPORT_MAIL } from "../../lib/links";
import { Button } from "../../components/ui/button";
import { InfoField } from "./SettingsRow";

export function AboutTab() {
  // undefined: asked, no answer yet; null: the request failed.
  const [version, setVersion] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    frameworkClient.appVersion().then(
      (v) => live && setVersion(v),
      () => live && setVersion(null),
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <div data-testid="about-tab" className="flex flex-col gap-4">
      <div>
        <h3 className="text-xl font-semibold tracking-tight">Velmora</h3>
        <p className="mt-1 text-sm text-muted-foreground">
          Cross-platform GUI SSH client with an embedded agentic AI for read-only network investigation.
        </p>
      </div>
      <div className="rounded-lg border bg-card/60 px-4 py-2">
        <InfoField label="Version" value={version === undefined ? "loading..." : (version ?? "")} mono />
      </div>
      <div>
        <Button
          variant="outline"
          size="sm"
          data-testid="about-issues-link"
          onClick={() => void frameworkClient.openUrl(SUPPORT_MAIL).catch(() => {})}
        >
          <Mail /> Report an issue
        </Button>
      </div>
    </div>
  );
}
