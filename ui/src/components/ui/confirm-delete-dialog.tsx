// The question before something is deleted for good; its error stays in the dialog.
import { useState } from "react";
import { rejectionText } from "../../lib/errorText";
import { Button } from "./button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "./dialog";
import { FormError } from "./field";

export function ConfirmDeleteDialog({
  open,
  onOpenChange,
  title,
  description,
  onConfirm,
}: {
  open: boolean;
  onOpenChange(o: boolean): void;
  title: string;
  description: string;
  onConfirm(): Promise<unknown>;
}) {
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string>();
  // Each opening asks afresh: a failure belongs to the opening that met it.
  const [shownOpen, setShownOpen] = useState(open);
  if (open !== shownOpen) {
    setShownOpen(open);
    if (open) setError(undefined);
  }
  const confirm = () => {
    setRunning(true);
    setError(undefined);
    onConfirm().then(
      () => {
        setRunning(false);
        onOpenChange(false);
      },
      (e) => {
        setRunning(false);
        setError(rejectionText(e));
      },
    );
  };
  return (
    <Dialog open={open} onOpenChange={(o) => !running && onOpenChange(o)}>
      <DialogContent data-testid="confirm-delete-dialog" role="alertdialog" hideClose>
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>{description}</DialogDescription>
        </DialogHeader>
        <FormError message={error} />
        <DialogFooter>
          <Button variant="outline" disabled={running} onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button variant="destructive" data-testid="confirm-delete" disabled={running} onClick={confirm}>
            {running ? "Deleting..." : "Delete"}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
