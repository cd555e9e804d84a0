// The question a settings bundle import asks when some of its connections
// use names the inventory already has: skip or replace each of them; the
// others are imported either way.
import { useState } from "react";
import { Button } from "../../components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../../components/ui/dialog";
import { cn } from "../../lib/cn";
import type { BundleCollision, ExistingChoice } from "./settingsBundle";

export interface CollisionQuestion {
  collisions: BundleCollision[];
  answer(choices: Record<string, ExistingChoice> | null): void;
}

export function BundleCollisionDialog({ question }: { question: CollisionQuestion | null }) {
  return (
    <Dialog open={question !== null} onOpenChange={(open) => !open && question?.answer(null)}>
      <DialogContent data-testid="bundle-collisions" className="max-w-xl">
        {/* A form of its own per question, so that each starts from skipping every connection. */}
        {question ? <CollisionForm key={question.collisions.map((c) => c.id).join("\n")} question={question} /> : null}
      </DialogContent>
    </Dialog>
  );
}

const CHOICES: readonly { value: ExistingChoice; label: string }[] = [
  { value: "skip", label: "Skip" },
  { value: "replace", label: "Replace" },
];

function CollisionForm({ question }: { question: CollisionQuestion }) {
  const { collisions } = question;
  const [choices, setChoices] = useState<Record<string, ExistingChoice>>(() =>
    Object.fromEntries(collisions.map((c) => [c.id, "skip" as ExistingChoice])),
  );
  const setAll = (choice: ExistingChoice) => setChoices(Object.fromEntries(collisions.map((c) => [c.id, choice])));
  const count = collisions.length;
  return (
    <>
      <DialogHeader>
        <DialogTitle>Connections already in this inventory</DialogTitle>
        <DialogDescription>
          {count === 1
            ? "1 connection of the bundle has a name this inventory already uses."
            : `${count} connections of the bundle have names this inventory already uses.`}{" "}
          Skip keeps the device you have; Replace takes the bundle&apos;s in its place. The other connections are
          imported either way.
        </DialogDescription>
      </DialogHeader>
      <div className="flex items-center gap-2 text-xs">
        <span className="text-muted-foreground">All:</span>
        <Button size="xs" variant="outline" onClick={() => setAll("skip")}>
          Skip all
        </Button>
        <Button size="xs" variant="outline" onClick={() => setAll("replace")}>
          Replace all
        </Button>
      </div>
      <ul className="max-h-72 overflow-auto rounded-md border">
        {collisions.map((c) => (
          <li
            key={c.id}
            data-testid={`bundle-collision-${c.id}`}
            data-choice={choices[c.id]}
            className="flex items-center gap-3 border-b px-3 py-2 text-sm last:border-b-0"
          >
            <span className="min-w-0 flex-1">
              <span className="block truncate font-mono">{c.id}</span>
              <span className="block truncate text-xs text-muted-foreground">
                here {c.existingHost} · bundle {c.host}
              </span>
            </span>
            <span role="group" aria-label={`What to do with ${c.id}`} className="flex gap-1">
              {CHOICES.map((o) => (
                <Button
                  key={o.value}
                  size="xs"
                  variant="outline"
                  aria-pressed={choices[c.id] === o.value}
                  className={cn(choices[c.id] === o.value && "border-primary bg-primary/10")}
                  onClick={() => setChoices((prev) => ({ ...prev, [c.id]: o.value }))}
                >
                  {o.label}
                </Button>
              ))}
            </span>
          </li>
        ))}
      </ul>
      <DialogFooter>
        <Button variant="outline" onClick={() => question.answer(null)}>
          Cancel
        </Button>
        <Button data-testid="bundle-collisions-import" onClick={() => question.answer(choices)}>
          Import
        </Button>
      </DialogFooter>
    </>
  );
}
