// The two questions a send may ask: whether to write to a live controller,
// and whether to trust a certificate the system does not.
import { Button } from "../../components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../../components/ui/dialog";
import { certificateText } from "../requestText";

export function WriteConfirmDialog({
  open,
  method,
  base,
  onSend,
  onCancel,
  onClosed,
}: {
  open: boolean;
  method: string;
  base: string;
  onSend(): void;
  onCancel(): void;
  /** After the dialog closed by Escape or a click outside. */
  onClosed(): void;
}) {
  return (
    <Dialog
      open={open}
      onOpenChange={(o) => {
        if (!o) {
          onCancel();
          onClosed();
        }
      }}
    >
      <DialogContent role="alertdialog" data-testid="api-write-confirm" hideClose>
        <DialogHeader>
          <DialogTitle>{`Send a ${method} to your live controller?`}</DialogTitle>
          <DialogDescription>
            {`This is a write to ${base || "the controller"}. It changes real state (the AI agent can never do this — investigate-only). Continue?`}
          </DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" onClick={onCancel}>
            Cancel
          </Button>
          <Button variant="destructive" onClick={onSend}>
            {`Send ${method}`}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function CertificateTrustDialog({
  fingerprint,
  host,
  busy,
  onTrust,
  onCancel,
}: {
  fingerprint: string | null;
  host: string;
  busy: boolean;
  onTrust(): void;
  onCancel(): void;
}) {
  return (
    <Dialog open={fingerprint !== null} onOpenChange={(o) => !o && !busy && onCancel()}>
      <DialogContent data-testid="api-cert-dialog" role="alertdialog" hideClose>
        <DialogHeader>
          <DialogTitle>Untrusted certificate</DialogTitle>
          <DialogDescription>
            {host || "This controller"} presented a certificate your system doesn&apos;t trust — typically a self-signed
            controller cert.
          </DialogDescription>
        </DialogHeader>
        <div className="rounded-md border bg-muted px-3 py-2">
          <p className="text-xs font-medium">SHA-256 fingerprint</p>
          <p className="break-all font-mono text-xs" data-testid="api-cert-fingerprint">
            {fingerprint ? certificateText(fingerprint) : ""}
          </p>
        </div>
        <p className="text-xs text-muted-foreground">
          Verify this fingerprint out-of-band (from the controller itself) before trusting it. Trusting pins this exact
          certificate for this controller; if it ever changes, you&apos;ll be asked again.
        </p>
        <DialogFooter>
          <Button variant="outline" disabled={busy} onClick={onCancel}>
            Cancel
          </Button>
          <Button disabled={busy} onClick={onTrust}>
            {busy ? "Trusting…" : "Trust & connect"}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
