// The page's own path field, asked in place of the system's file chooser when
// the program runs without its window (stores/fileChooser).
import { useEffect, useState } from "react";
import { Button } from "../../components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../components/ui/dialog";
import { Field } from "../../components/ui/field";
import { Input } from "../../components/ui/input";
import { typedPathProblem } from "../../lib/typedPath";
import { answerPath, usePathRequest } from "../../stores/fileChooser";

export function PathPromptDialog() {
  const request = usePathRequest();
  const [path, setPath] = useState("");
  const [problem, setProblem] = useState<string | null>(null);

  useEffect(() => {
    setPath(request?.defaultPath ?? "");
    setProblem(null);
  }, [request?.id, request?.defaultPath]);

  const submit = () => {
    const why = typedPathProblem(path);
    setProblem(why);
    if (why === null) answerPath(path);
  };
  const saving = request?.kind !== "open";

  return (
    <Dialog open={request !== null} onOpenChange={(open) => !open && answerPath(null)}>
      <DialogContent data-testid="path-prompt" className="max-w-xl">
        <DialogHeader>
          <DialogTitle>{request?.title}</DialogTitle>
          <DialogDescription>
            {saving
              ? "Velmora runs without its own window here, so type where to save the file on the computer running Velmora."
              : "Velmora runs without its own window here, so type the path of the file on the computer running Velmora."}
          </DialogDescription>
        </DialogHeader>
        <form
          className="flex flex-col gap-4"
          onSubmit={(e) => {
            e.preventDefault();
            submit();
          }}
        >
          <Field label={saving ? "Save to" : "File"} htmlFor="path-prompt-input" error={problem ?? undefined}>
            <Input
              id="path-prompt-input"
              data-testid="path-prompt-input"
              className="font-mono"
              autoFocus
              spellCheck={false}
              autoComplete="off"
              value={path}
              onChange={(e) => {
                setPath(e.target.value);
                setProblem(null);
              }}
            />
          </Field>
          <DialogFooter>
            <Button type="button" variant="outline" onClick={() => answerPath(null)}>
              Cancel
            </Button>
            <Button type="submit" data-testid="path-prompt-confirm">
              {saving ? "Save" : "Choose"}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
