// Getting a session's text onto disk: the scrollback export dialog and the
// name of a new session log.
import { ShieldCheck } from "lucide-react";
import { useEffect, useState } from "react";
import { chooseSavePath, commandClient } from "../api";
import { Button } from "../components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../components/ui/dialog";
import { Field } from "../components/ui/field";
import { Input } from "../components/ui/input";
import { rejectionText } from "../lib/errorText";
import { canExport, exportFileName, logFileName, passphraseProblem, passphrasesMismatch } from "../lib/recordNames";
import { toastError, toastSuccess } from "../lib/toast";
import type { WorkspaceTab } from "../stores/appStore";

export const startLogName = (tab: WorkspaceTab) => logFileName(tab.customLabel || tab.deviceId || "session");

export function ExportScrollbackDialog({
  open,
  onOpenChange,
  sessionId,
  label,
}: {
  open: boolean;
  onOpenChange(open: boolean): void;
  sessionId: string;
  label: string;
}) {
  const [encrypt, setEncrypt] = useState(false);
  const [passphrase, setPassphrase] = useState("");
  const [confirm, setConfirm] = useState("");
  const [exporting, setExporting] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!open) return;
    setEncrypt(false);
    setPassphrase("");
    setConfirm("");
    setExporting(false);
    setError(null);
  }, [open]);

  const run = async () => {
    setError(null);
    setExporting(true);
    try {
      const destination = await chooseSavePath(
        encrypt
          ? {
              title: "Save encrypted scrollback",
              defaultPath: exportFileName(label, true),
              filters: [{ name: "Age-encrypted file", extensions: ["age"] }],
            }
          : {
              title: "Save scrollback",
              defaultPath: exportFileName(label, false),
              filters: [{ name: "Text file", extensions: ["txt"] }],
            },
      );
      if (!destination) return;
      const result = await commandClient.exportSession({
        session_id: sessionId,
        destination,
        encryption: encrypt ? { kind: "age_passphrase", passphrase } : { kind: "none" },
      });
      toastSuccess("Scrollback exported", {
        description: `${result.bytes_written.toLocaleString()} bytes written to ${result.path}`,
      });
      onOpenChange(false);
    } catch (err) {
      const text = rejectionText(err);
      setError(text);
      toastError("Export failed", { description: text });
    } finally {
      setExporting(false);
    }
  };

  const mismatch = passphrasesMismatch({ encrypt, passphrase, confirm });
  const problem = passphraseProblem({ encrypt, passphrase, confirm });
  return (
    <Dialog open={open} onOpenChange={(o) => !exporting && onOpenChange(o)}>
      <DialogContent data-testid="export-scrollback-dialog">
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <ShieldCheck className="size-4" /> Export scrollback
          </DialogTitle>
          <DialogDescription>
            Saves this session's scrollback to disk. The redaction filter runs again on the bytes before writing — PEM
            blocks, passwords, and cloud credentials are stripped.
          </DialogDescription>
        </DialogHeader>
        <div className="rounded-md border bg-muted/40 px-3 py-2 text-xs">
          Session: <span className="font-mono">{label}</span>
        </div>
        <label className="flex items-start gap-2 text-sm">
          <input
            type="checkbox"
            data-testid="export-encrypt"
            checked={encrypt}
            onChange={(e) => setEncrypt(e.target.checked)}
          />
          <span>
            Encrypt with a passphrase (age)
            <span className="block text-xs text-muted-foreground">
              Decrypt later with <code>age -d file.age</code> from the CLI.
            </span>
          </span>
        </label>
        {encrypt ? (
          <div className="flex flex-col gap-2">
            <p className="text-xs text-amber-600 dark:text-amber-400">
              Velmora cannot recover this file if you lose the passphrase. Store it somewhere safe.
            </p>
            <Field label="Passphrase" htmlFor="export-passphrase">
              <Input
                id="export-passphrase"
                data-testid="export-passphrase"
                type="password"
                autoComplete="new-password"
                value={passphrase}
                onChange={(e) => setPassphrase(e.target.value)}
              />
            </Field>
            <Field label="Confirm passphrase" htmlFor="export-passphrase-confirm">
              <Input
                id="export-passphrase-confirm"
                data-testid="export-passphrase-confirm"
                type="password"
                autoComplete="new-password"
                value={confirm}
                onChange={(e) => setConfirm(e.target.value)}
              />
            </Field>
            {problem !== null ? (
              <p
                data-testid="export-passphrase-problem"
                role={mismatch ? "alert" : "status"}
                className={mismatch ? "text-xs text-red-600" : "text-xs text-muted-foreground"}
              >
                {problem}
              </p>
            ) : null}
          </div>
        ) : null}
        {error ? (
          <p role="alert" className="text-xs text-red-600">
            {error}
          </p>
        ) : null}
        <DialogFooter>
          <Button variant="outline" disabled={exporting} onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button
            data-testid="export-confirm"
            disabled={!canExport({ exporting, encrypt, passphrase, confirm })}
            onClick={() => void run()}
          >
            {exporting ? "Exporting..." : "Export"}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
