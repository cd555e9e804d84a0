import { useQueryClient } from "@tanstack/react-query";
import { ShieldCheck } from "lucide-react";
import { useState } from "react";
import { commandClient, frameworkClient, queryKeys, type MeResponse } from "../../api";
import { Button } from "../../components/ui/button";
import { errorText } from "../../lib/errorText";
import { DOCS_SITE } from "../../lib/links";
import { toastError } from "../../lib/toast";

export function TermsGate({ account }: { account: MeResponse }) {
  const queryClient = useQueryClient();
  const [running, setRunning] = useState<"agree" | "signout" | null>(null);
  const refresh = () => queryClient.invalidateQueries({ queryKey: queryKeys.cloudMe });
  const open = (url: string, path: string) =>
    void frameworkClient.openUrl(url || `${DOCS_SITE}${path}`).catch(() => {});

  const agree = async () => {
    const version = account.terms_version;
    if (version === "") {
      toastError("Couldn't record acceptance", { description: "Missing terms version — try again in a moment." });
      return;
    }
    setRunning("agree");
    try {
      await commandClient.cloudAcceptTerms(version);
      await refresh();
    } catch (err) {
      toastError("Couldn't record acceptance", { description: errorText(err) });
    } finally {
      setRunning(null);
    }
  };
  const signOut = async () => {
    setRunning("signout");
    try {
      await commandClient.cloudSignout();
      await refresh();
    } catch (err) {
      toastError("Sign out failed", { description: errorText(err) });
    } finally {
      setRunning(null);
    }
  };

  return (
    <div data-testid="terms-gate" className="flex flex-1 items-center justify-center p-8">
      <div className="flex max-w-md flex-col items-center gap-4 rounded-xl border bg-card p-8 text-center shadow-sm">
        <ShieldCheck className="size-8 text-primary" />
        <h2 className="text-lg font-semibold">Review our Terms &amp; Privacy</h2>
        <p className="text-sm text-muted-foreground">
          Before you continue, please review and accept our Terms of Service and Privacy Policy. You only need to do
          this once.
        </p>
        <div className="flex flex-col gap-2 self-stretch">
          <Button
            variant="outline"
            size="sm"
            data-testid="terms-gate-open-terms"
            onClick={() => open(account.terms_url, "/terms")}
          >
            Read the Terms of Service
          </Button>
          <Button
            variant="outline"
            size="sm"
            data-testid="terms-gate-open-privacy"
            onClick={() => open(account.privacy_url, "/privacy")}
          >
            Read the Privacy Policy
          </Button>
          <Button data-testid="terms-gate-agree" disabled={running !== null} onClick={() => void agree()}>
            {running === "agree" ? "Recording…" : "I Agree"}
          </Button>
          <Button
            variant="ghost"
            size="xs"
            data-testid="terms-gate-signout"
            disabled={running !== null}
            onClick={() => void signOut()}
          >
            Sign out
          </Button>
        </div>
      </div>
    </div>
  );
}
