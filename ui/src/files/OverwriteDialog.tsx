// The question when a transfer would replace existing entries: once for the whole transfer.
import type { OverwritePolicy } from "../api";
import { Button } from "../components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../components/ui/dialog";
import { baseName } from "../lib/fileText";
import { overwriteText, overwriteTitle, type TransferPlan } from "./transfers";

const SHOWN = 8;

export function OverwriteDialog({
  plan,
  destination,
  onCancel,
  onChoose,
}: {
  plan: TransferPlan | null;
  destination: string;
  onCancel(): void;
  onChoose(policy: OverwritePolicy): void;
}) {
  const conflicts = plan?.conflicts ?? [];
  return (
    <Dialog open={plan !== null} onOpenChange={(o) => !o && onCancel()}>
      <DialogContent data-testid="files-overwrite-dialog">
        <DialogHeader>
          <DialogTitle>{overwriteTitle(conflicts.length)}</DialogTitle>
          <DialogDescription>{overwriteText(conflicts.length, destination)}</DialogDescription>
        </DialogHeader>
        <ul className="max-h-48 overflow-auto font-mono text-xs">
          {conflicts.slice(0, SHOWN).map((path) => (
            <li key={path} title={path} className="truncate">
              {baseName(path)}
            </li>
          ))}
          {conflicts.length > SHOWN ? (
            <li className="text-muted-foreground">and {conflicts.length - SHOWN} more</li>
          ) : null}
        </ul>
        <DialogFooter>
          <Button variant="outline" data-testid="files-overwrite-cancel" onClick={onCancel}>
            Cancel
          </Button>
          <Button variant="outline" data-testid="files-overwrite-skip" onClick={() => onChoose("skip")}>
            Skip existing
          </Button>
          <Button variant="destructive" data-testid="files-overwrite-all" onClick={() => onChoose("overwrite")}>
            Overwrite all
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
