// The page's own path field, asked in place of the system's file chooser when
// the program runs without its window (api/fileChooser).
import { useRef, useState, type RefObject } from "react";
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
import { typedPathProblem } from "../lib/typedPath";
import { answerPath, usePathRequest, type PathRequest } from "../stores/pathPrompt";

export function PathPromptDialog() {
  const request = usePathRequest();
  const input = useRef<HTMLInputElement>(null);
  const focusField = (e: Event) => {
    if (!input.current) return;
    e.preventDefault();
    input.current.focus();
  };
  return (
    <Dialog open={request !== null} onOpenChange={(open) => !open && answerPath(null)}>
      <DialogContent data-testid="path-prompt" className="max-w-2xl" onOpenAutoFocus={focusField}>
        {/* A form of its own per question, so that each starts from its default path. */}
        {request ? <PathForm key={request.id} request={request} input={input} /> : null}
      </DialogContent>
    </Dialog>
  );
}

function PathForm({ request, input }: { request: PathRequest; input: RefObject<HTMLInputElement> }) {
  const [path, setPath] = useState(request.defaultPath);
  const [problem, setProblem] = useState<string | null>(null);
  const saving = request.kind === "save";
  const folder = request.kind === "folder";
  // Until the user types or clicks in the field, each time it gets the focus
  // the file's name is selected, as in a save dialog, which also scrolls it
  // into view at the end of a long path. Later, so that it wins over the
  // select-all of a dialog that takes the focus back.
  const untouched = useRef(true);
  const selectName = (field: HTMLInputElement) =>
    setTimeout(() => {
      if (untouched.current && document.activeElement === field) field.setSelectionRange(...fileNameRange(field.value));
    }, 0);

  return (
    <>
      <DialogHeader>
        <DialogTitle>{request.title}</DialogTitle>
        <DialogDescription>
          {saving
            ? "Velmora runs without its own window here, so type where to save the file on the computer running Velmora."
            : folder
              ? "Velmora runs without its own window here, so type the path of the folder on the computer running Velmora."
              : "Velmora runs without its own window here, so type the path of the file on the computer running Velmora."}
        </DialogDescription>
      </DialogHeader>
      <form
        className="flex flex-col gap-4"
        onSubmit={(e) => {
          e.preventDefault();
          const why = typedPathProblem(path, { folder });
          setProblem(why);
          if (why === null) answerPath(path);
        }}
      >
        <Field
          label={saving ? "Save to" : folder ? "Folder" : "File"}
          htmlFor="path-prompt-input"
          error={problem ?? undefined}
        >
          <Input
            id="path-prompt-input"
            data-testid="path-prompt-input"
            className="font-mono"
            ref={input}
            spellCheck={false}
            autoComplete="off"
            value={path}
            onFocus={(e) => (folder ? undefined : selectName(e.currentTarget))}
            onPointerDown={() => (untouched.current = false)}
            onChange={(e) => {
              untouched.current = false;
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
    </>
  );
}

/** The name of the file at the end of `path`, without its extension. */
function fileNameRange(path: string): [number, number] {
  const start = path.lastIndexOf("/") + 1;
  const dot = path.lastIndexOf(".");
  return [start, dot > start ? dot : path.length];
}
