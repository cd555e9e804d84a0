// The check an auth profile can run from the device form: whether the agent
// answers, or whether the secret resolves.
import { Check } from "lucide-react";
import { useEffect, useState } from "react";
import { commandClient, type AuthProfileSummary } from "../api";
import { Button } from "../components/ui/button";
import { FormError } from "../components/ui/field";
import { rejectionText } from "../lib/errorText";

export function ProfileCheck({ profile }: { profile: AuthProfileSummary | undefined }) {
  const [state, setState] = useState<{ running: boolean; ok?: string; error?: string }>({ running: false });
  useEffect(() => setState({ running: false }), [profile?.name]);
  if (!profile) return null;
  if (profile.backend === "env") {
    return (
      <p className="text-xs text-muted-foreground">
        Set the env var before launching Velmora. Verify in a shell: <code>echo $VAR</code>.
      </p>
    );
  }
  if (profile.backend !== "ssh_agent" && profile.backend !== "op") return null;
  const test = () => {
    setState({ running: true });
    commandClient.testSecretResolve(profile.name).then(
      (r) =>
        setState({
          running: false,
          ok: profile.backend === "ssh_agent" ? " Agent reachable." : ` Resolved value (${r.length} bytes).`,
        }),
      (e) => setState({ running: false, error: rejectionText(e) }),
    );
  };
  return (
    <div className="flex flex-col gap-1.5">
      <Button type="button" variant="outline" size="xs" className="self-start" disabled={state.running} onClick={test}>
        {state.running ? "Testing..." : "Test connection"}
      </Button>
      {state.ok ? (
        <p className="text-xs text-green-600">
          <Check className="inline size-3.5" />
          {state.ok}
        </p>
      ) : null}
      <FormError message={state.error} />
    </div>
  );
}
