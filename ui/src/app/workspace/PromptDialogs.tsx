// The questions that connections and the window ask: host keys, keyboard-
// interactive sign-in, weak algorithms and quitting with live sessions.
import { AlertTriangle, KeyRound, ShieldAlert } from "lucide-react";
import { useState } from "react";
import {
  backendEvents,
  commandClient,
  useBackendEvent,
  type HostKeyPrompt,
  type KbiRequest,
  type WeakCryptoPrompt,
} from "../../api";
import { Button } from "../../components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../../components/ui/dialog";
import { Input } from "../../components/ui/input";
import { rejectionText } from "../../lib/errorText";
import { answerPrompt, enqueuePrompt } from "../../lib/promptQueue";
import { toastError, toastInfo } from "../../lib/toast";
import { appStore } from "../../stores/appStore";
import { isLive } from "./tabKinds";

const blockDismiss = {
  onEscapeKeyDown: (e: Event) => e.preventDefault(),
  onPointerDownOutside: (e: Event) => e.preventDefault(),
  onInteractOutside: (e: Event) => e.preventDefault(),
};

function HostKeyDialog() {
  const [queue, setQueue] = useState<HostKeyPrompt[]>([]);
  const [busy, setBusy] = useState(false);
  // The tick belongs to the prompt it was set on: a newer prompt for the same host and port starts unticked.
  const [verifiedFor, setVerifiedFor] = useState<HostKeyPrompt | null>(null);
  useBackendEvent(backendEvents.hostKeyConfirm, (e) => setQueue((q) => enqueuePrompt(q, e.payload)));
  const prompt = queue[0];
  const verified = prompt !== undefined && verifiedFor === prompt;
  const answer = async (trust: boolean) => {
    if (!prompt) return;
    setBusy(true);
    await commandClient.verifyHostKey({ host: prompt.host, port: prompt.port, trust }).catch(() => undefined);
    setQueue((q) => answerPrompt(q, prompt));
    setBusy(false);
    setVerifiedFor(null);
  };
  if (!prompt) return null;
  const changed = prompt.previous_fingerprint !== null;
  return (
    <Dialog open onOpenChange={(o) => !o && void answer(false)}>
      <DialogContent hideClose data-testid="host-key-dialog" {...blockDismiss} className="max-w-xl">
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            {changed ? (
              <ShieldAlert className="size-5 text-destructive" />
            ) : (
              <KeyRound className="size-5 text-amber-500" />
            )}
            {changed ? "Warning: host key changed!" : "Verify host key"}
          </DialogTitle>
          <DialogDescription>
            {changed
              ? "This device presented a different SSH host key than the one Velmora pinned when you first connected. Review carefully! A key changes legitimately when a device is re-imaged, replaced, or re-keys during an upgrade — but it can also mean the connection is being intercepted. Verify the new fingerprint with whoever manages the device before replacing the pin."
              : "Velmora hasn't connected to this host before. Confirm the SSH host-key fingerprint with someone who manages the device, then click Trust to record it. Velmora will warn loudly if this host's key ever changes."}
          </DialogDescription>
        </DialogHeader>
        <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 break-all rounded-md border bg-muted/40 p-3 font-mono text-xs">
          {prompt.device_id ? (
            <>
              <dt>Device:</dt>
              <dd data-testid="host-key-device">
                {prompt.device_id}
                {prompt.hop ? <span className="text-muted-foreground"> — {prompt.hop}</span> : null}
              </dd>
            </>
          ) : null}
          <dt>Host:</dt>
          <dd data-testid="host-key-host">
            {prompt.host}:{prompt.port}
          </dd>
          <dt>Algorithm:</dt>
          <dd>{prompt.algorithm}</dd>
          {changed ? (
            <>
              <dt>Pinned fingerprint:</dt>
              <dd className="text-muted-foreground">{prompt.previous_fingerprint}</dd>
              <dt>New fingerprint:</dt>
              <dd>{prompt.fingerprint}</dd>
            </>
          ) : (
            <>
              <dt>Fingerprint:</dt>
              <dd data-testid="host-key-fingerprint">{prompt.fingerprint}</dd>
            </>
          )}
        </dl>
        {changed ? (
          <label className="flex items-start gap-2 text-xs">
            <input
              type="checkbox"
              data-testid="host-key-verified"
              checked={verified}
              disabled={busy}
              onChange={(e) => setVerifiedFor(e.target.checked ? prompt : null)}
            />
            I've verified this key change is legitimate — I checked the new fingerprint on the device itself or with
            whoever re-keyed it.
          </label>
        ) : null}
        <DialogFooter>
          <Button variant="outline" disabled={busy} onClick={() => void answer(false)}>
            {changed ? "Don’t connect" : "Cancel"}
          </Button>
          {changed ? (
            <Button
              variant="destructive"
              data-testid="host-key-replace"
              disabled={busy || !verified}
              onClick={() => void answer(true)}
            >
              Replace & connect
            </Button>
          ) : (
            <Button data-testid="host-key-trust" disabled={busy} onClick={() => void answer(true)}>
              Trust
            </Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function KbiDialog() {
  const [queue, setQueue] = useState<KbiRequest[]>([]);
  const [answers, setAnswers] = useState<string[]>([]);
  const [submitting, setSubmitting] = useState(false);
  useBackendEvent(backendEvents.authKbiRequest, (e) => setQueue((q) => [...q, e.payload]));
  const request = queue[0];
  const next = () => {
    setQueue((q) => q.slice(1));
    setAnswers([]);
  };
  const submit = async () => {
    if (!request || submitting) return;
    setSubmitting(true);
    try {
      await commandClient.submitKbiAnswers({
        host: request.host,
        port: request.port,
        answers: request.prompts.map((_, i) => answers[i] ?? ""),
      });
    } catch (err) {
      toastError("Authentication failed", { description: rejectionText(err) });
    }
    setSubmitting(false);
    next();
  };
  const cancel = () => {
    if (!request) return;
    next();
    commandClient.cancelKbi({ host: request.host, port: request.port }).catch(() => undefined);
  };
  if (!request) return null;
  return (
    <Dialog open onOpenChange={(o) => !o && cancel()}>
      <DialogContent
        hideClose
        data-testid="kbi-dialog"
        onPointerDownOutside={(e) => e.preventDefault()}
        onInteractOutside={(e) => e.preventDefault()}
      >
        <form
          className="grid gap-4"
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          <DialogHeader>
            <DialogTitle className="flex items-center gap-2">
              <KeyRound className="size-4" /> Sign in to {request.host}
            </DialogTitle>
            <DialogDescription>
              <span className="font-mono">
                {request.username}@{request.host}:{request.port}
              </span>{" "}
              is asking for credentials. Velmora does not store what you type here — it is used once for this
              connection.
            </DialogDescription>
          </DialogHeader>
          {request.name || request.instruction ? (
            <div className="rounded-md border bg-muted/40 p-2 text-xs">
              <div className="mb-1 font-medium">Message from the server</div>
              <div className="whitespace-pre-wrap font-semibold">{request.name}</div>
              <div className="whitespace-pre-wrap">{request.instruction}</div>
            </div>
          ) : null}
          {request.prompts.map((p, i) => (
            <label key={i} className="grid gap-1 text-xs">
              “{p.text}”
              <Input
                id={`kbi-${i}`}
                data-testid={`kbi-${i}`}
                type={p.echo ? "text" : "password"}
                autoComplete="off"
                autoCorrect="off"
                autoCapitalize="off"
                spellCheck={false}
                autoFocus={i === 0}
                value={answers[i] ?? ""}
                onChange={(e) =>
                  setAnswers((a) => {
                    const copy = [...a];
                    copy[i] = e.target.value;
                    return copy;
                  })
                }
              />
            </label>
          ))}
          <DialogFooter>
            <Button type="button" variant="outline" disabled={submitting} onClick={cancel}>
              Cancel
            </Button>
            <Button type="submit" disabled={submitting}>
              {submitting ? "Signing in…" : "Sign in"}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

function WeakCryptoDialog() {
  const [queue, setQueue] = useState<WeakCryptoPrompt[]>([]);
  const [rememberFor, setRememberFor] = useState<WeakCryptoPrompt | null>(null);
  const [busy, setBusy] = useState(false);
  useBackendEvent(backendEvents.weakCryptoConfirm, (e) => setQueue((q) => enqueuePrompt(q, e.payload)));
  const prompt = queue[0];
  const remember = prompt !== undefined && rememberFor === prompt;
  const answer = async (accept: boolean) => {
    if (!prompt) return;
    setBusy(true);
    const keep = accept && remember;
    try {
      await commandClient.weakCryptoDecision({ host: prompt.host, port: prompt.port, accept, remember: keep });
      if (keep) {
        toastInfo("Weak crypto remembered for this device", {
          description: `${prompt.host}:${prompt.port} will skip the prompt on future connects.`,
        });
      }
    } catch {
      // The connection reports its own failure.
    }
    setQueue((q) => answerPrompt(q, prompt));
    setBusy(false);
    setRememberFor(null);
  };
  if (!prompt) return null;
  return (
    <Dialog open onOpenChange={(o) => !o && void answer(false)}>
      <DialogContent hideClose data-testid="weak-crypto-dialog" {...blockDismiss}>
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <AlertTriangle className="size-5 text-amber-500" /> Weak crypto required
          </DialogTitle>
          <DialogDescription>
            The server below requires SSH algorithms Velmora considers weak — or it closed the handshake before agreeing
            on modern ones (common on legacy switches). Connecting means negotiating with SHA-1, CBC ciphers, or ssh-rsa
            signatures, which a sufficiently capable attacker on the network path could exploit. Continue only if you
            trust the path between your machine and this device.
          </DialogDescription>
        </DialogHeader>
        <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 break-all rounded-md border bg-muted/40 p-3 font-mono text-xs">
          <dt>Host:</dt>
          <dd>
            {prompt.host}:{prompt.port}
          </dd>
          <dt>Slot:</dt>
          <dd>{prompt.kind}</dd>
          <dt>Offered:</dt>
          <dd data-testid="weak-crypto-offered">
            {prompt.offered.length > 0
              ? prompt.offered.join(", ")
              : "(server closed the handshake before advertising its algorithms)"}
          </dd>
        </dl>
        <label className="flex items-start gap-2 text-xs">
          <input
            type="checkbox"
            data-testid="weak-crypto-remember"
            checked={remember}
            disabled={busy}
            onChange={(e) => setRememberFor(e.target.checked ? prompt : null)}
          />
          <span>
            Remember for this device. Future connects to{" "}
            <span className="font-mono">
              {prompt.host}:{prompt.port}
            </span>{" "}
            will skip this prompt and negotiate weak crypto directly.
          </span>
        </label>
        <DialogFooter>
          <Button variant="outline" disabled={busy} onClick={() => void answer(false)}>
            Cancel
          </Button>
          <Button
            variant="destructive"
            data-testid="weak-crypto-accept"
            disabled={busy}
            onClick={() => void answer(true)}
          >
            Connect anyway
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function QuitDialog() {
  const [count, setCount] = useState<number | null>(null);
  useBackendEvent(backendEvents.appConfirmQuit, () => {
    const live = appStore.getState().sessions.filter(isLive).length;
    if (live === 0) void commandClient.confirmQuit().catch(() => undefined);
    else setCount(live);
  });
  if (count === null) return null;
  return (
    <Dialog open onOpenChange={(o) => !o && setCount(null)}>
      <DialogContent hideClose>
        <DialogHeader>
          <DialogTitle>Quit Velmora?</DialogTitle>
          <DialogDescription>
            {count === 1
              ? "1 active session is still open. Quitting disconnects it."
              : `${count} active sessions are still open. Quitting disconnects them.`}
          </DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" onClick={() => setCount(null)}>
            Keep working
          </Button>
          <Button
            variant="destructive"
            onClick={() => {
              setCount(null);
              void commandClient.confirmQuit().catch(() => undefined);
            }}
          >
            Quit anyway
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/** Mounted once by the frame; each dialog listens for its question for the life of the page. */
export function SessionPromptDialogs() {
  return (
    <>
      <HostKeyDialog />
      <KbiDialog />
      <WeakCryptoDialog />
      <QuitDialog />
    </>
  );
}
