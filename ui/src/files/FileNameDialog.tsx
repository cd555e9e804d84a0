// The name of a new folder, or the new name of an entry, in a pane's folder.
import { useEffect, useState } from "react";
import type { FileEntry } from "../api";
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
import { validateEntryName } from "../lib/fileText";
import type { FilesSide } from "../stores/files";

export type NameDialogState =
  { kind: "none" } | { kind: "newFolder"; side: FilesSide } | { kind: "rename"; side: FilesSide; entry: FileEntry };

export function FileNameDialog({
  state,
  taken,
  onClose,
  onSubmit,
}: {
  state: NameDialogState;
  /** The names the folder's listing shows, refused before the backend is asked. */
  taken: readonly string[];
  onClose(): void;
  /** Rejects with the reason when the backend refuses. */
  onSubmit(name: string): Promise<void>;
}) {
  const [name, setName] = useState("");
  const [error, setError] = useState<string>();
  const [pending, setPending] = useState(false);
  useEffect(() => {
    setName(state.kind === "rename" ? state.entry.name : "");
    setError(undefined);
  }, [state]);

  const rename = state.kind === "rename";
  const submit = () => {
    const invalid = validateEntryName(name, taken, rename ? state.entry.name : undefined);
    if (invalid) {
      setError(invalid);
      return;
    }
    setPending(true);
    setError(undefined);
    onSubmit(name.trim()).then(
      () => {
        setPending(false);
        onClose();
      },
      (err) => {
        setPending(false);
        setError(rejectionText(err));
      },
    );
  };

  return (
    <Dialog open={state.kind !== "none"} onOpenChange={(o) => !o && !pending && onClose()}>
      <DialogContent data-testid="file-name-dialog">
        <DialogHeader>
          <DialogTitle>{rename ? "Rename" : "New folder"}</DialogTitle>
          <DialogDescription>
            {rename
              ? "Renaming happens in place, in the same directory."
              : "Creates the folder in the directory this pane is showing."}
          </DialogDescription>
        </DialogHeader>
        <Field label="Name" htmlFor="file-name-input" error={error}>
          <Input
            id="file-name-input"
            data-testid="file-name-input"
            autoFocus
            value={name}
            disabled={pending}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") submit();
            }}
          />
        </Field>
        <DialogFooter>
          <Button variant="outline" disabled={pending} onClick={onClose}>
            Cancel
          </Button>
          <Button data-testid="file-name-save" disabled={pending} onClick={submit}>
            {rename ? "Rename" : "Create"}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
