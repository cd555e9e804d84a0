import { useQueryClient } from "@tanstack/react-query";
import { ExternalLink, Loader2, ShieldCheck } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { backendEvents, commandClient, frameworkClient, queryKeys, subscribe } from "../../api";
import { Button } from "../../components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../../components/ui/dialog";
import { signInErrorText } from "../../lib/account";
import { rejectionText } from "../../lib/errorText";
import { useAppStore } from "../../stores/appStore";

type SignInState = { kind: "starting" } | { kind: "waiting"; url: string } | { kind: "error"; reason: string };

export function SignInDialog() {
  const open = useAppStore((s) => s.signinDialogOpen);
  const close = useAppStore((s) => s.closeSigninDialog);
  const queryClient = useQueryClient();
  const [state, setState] = useState<SignInState>({ kind: "starting" });
  // Answers of an attempt that is no longer this number are dropped.
  const attempt = useRef(0);

  const start = () => {
    const mine = ++attempt.current;
    setState({ kind: "starting" });
    commandClient.cloudSigninStart().then(
      (url) => {
        if (attempt.current !== mine) return;
        setState({ kind: "waiting", url });
        frameworkClient.openUrl(url).catch((err: unknown) => {
          if (attempt.current === mine) {
            setState({ kind: "error", reason: `couldn't open browser: ${rejectionText(err)}` });
          }
        });
      },
      (err: unknown) => {
        if (attempt.current === mine) setState({ kind: "error", reason: rejectionText(err) });
      },
    );
  };

  useEffect(() => {
    if (!open) return undefined;
    start();
    const offSuccess = subscribe(backendEvents.cloudSigninSuccess, () => {
      void queryClient.invalidateQueries({ queryKey: queryKeys.cloudMe });
      attempt.current += 1;
      close();
    });
    const offError = subscribe(backendEvents.cloudSigninError, ({ payload }) => {
      setState({ kind: "error", reason: String(payload) });
    });
    return () => {
      attempt.current += 1;
      offSuccess();
      offError();
    };
    // One attempt per opening; Retry starts the others.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const dismiss = () => {
    attempt.current += 1;
    commandClient.cloudSigninCancel().catch(() => {});
    close();
  };

  return (
    <Dialog open={open} onOpenChange={(next) => (next ? undefined : dismiss())}>
      <DialogContent data-testid="signin-dialog" className="max-w-md">
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <ShieldCheck className="size-5" /> Sign in to Velmora Cloud
          </DialogTitle>
          <DialogDescription>
            Velmora opens your default browser to complete sign-in. Come back to this window when you're done.
          </DialogDescription>
        </DialogHeader>
        <div data-testid="signin-state" className="py-2 text-sm">
          {state.kind === "starting" ? (
            <p className="flex items-center gap-2 text-muted-foreground">
              <Loader2 className="size-4 animate-spin" /> Preparing the sign-in URL...
            </p>
          ) : state.kind === "waiting" ? (
            <div className="flex flex-col gap-2">
              <p className="flex items-center gap-2 text-muted-foreground">
                <Loader2 className="size-4 animate-spin" /> Waiting for browser sign-in...
              </p>
              <p className="flex items-center gap-1 text-xs text-muted-foreground">
                The browser tab didn't open?
                <Button
                  variant="link"
                  size="sm"
                  className="h-auto p-0 text-xs"
                  onClick={() => frameworkClient.openUrl(state.url).catch(() => {})}
                >
                  <ExternalLink className="size-3" /> Open it again
                </Button>
              </p>
            </div>
          ) : (
            <div
              role="alert"
              className="rounded-md border border-red-500/40 bg-red-500/10 px-3 py-2 text-red-700 dark:text-red-300"
            >
              <div className="font-medium">Sign-in failed</div>
              <div className="text-xs">{signInErrorText(state.reason)}</div>
            </div>
          )}
        </div>
        <DialogFooter>
          {state.kind === "error" ? (
            <>
              <Button variant="outline" size="sm" onClick={dismiss}>
                Close
              </Button>
              <Button size="sm" onClick={start}>
                Retry
              </Button>
            </>
          ) : (
            <Button variant="outline" size="sm" disabled={state.kind === "starting"} onClick={dismiss}>
              Cancel
            </Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
