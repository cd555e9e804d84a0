import { Check, Copy, Save } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { chooseSnippetPath, commandClient } from "../api";
import { Button } from "../components/ui/button";
import { errorText } from "../lib/errorText";
import { toastError, toastSuccess } from "../lib/toast";
import { snippetFileName } from "./chatText";

export function CodeBlock({
  language,
  raw,
  canSave,
  children,
}: {
  language: string;
  raw: string;
  canSave: boolean;
  children: ReactNode;
}) {
  const [copied, setCopied] = useState(false);
  const [saving, setSaving] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = () => {
    navigator.clipboard.writeText(raw).then(
      () => {
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), 1500);
      },
      () => {},
    );
  };
  const save = async () => {
    if (saving) return;
    setSaving(true);
    try {
      const name = snippetFileName(language);
      const destination = await chooseSnippetPath("Save code block", name);
      if (destination === null) return;
      const path = await commandClient.saveChatSnippet(raw, name, destination);
      if (path !== null) toastSuccess("Saved", { description: path });
    } catch (err) {
      toastError("Couldn't save the code block", { description: errorText(err) });
    } finally {
      setSaving(false);
    }
  };

  return (
    <div
      data-testid="code-block"
      className="my-2 overflow-hidden rounded-md border border-white/10 bg-[#0d1117] text-[#c9d1d9]"
    >
      <div className="flex items-center gap-1 border-b border-white/10 px-2 py-1">
        <span className="font-mono text-[11px] text-[#8b949e]">{language}</span>
        <span className="flex-1" />
        {canSave ? (
          <Button
            variant="ghost"
            size="xs"
            className="h-6 text-[#c9d1d9] hover:bg-white/10 hover:text-white"
            data-testid="code-block-save"
            aria-label={saving ? "Saving code to a file" : "Save code to a file"}
            disabled={saving}
            onClick={() => void save()}
          >
            <Save /> {saving ? "Saving…" : "Save"}
          </Button>
        ) : null}
        <Button
          variant="ghost"
          size="xs"
          className="h-6 text-[#c9d1d9] hover:bg-white/10 hover:text-white"
          aria-label={copied ? "Copied" : "Copy code"}
          onClick={copy}
        >
          {copied ? <Check /> : <Copy />} {copied ? "Copied" : "Copy"}
        </Button>
      </div>
      <pre className="overflow-x-auto p-3 font-mono text-[0.9em] leading-relaxed">
        <code className="hljs">{children}</code>
      </pre>
    </div>
  );
}
