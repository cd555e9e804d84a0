// Finding text in the scrollback: the overlay's field, its count and buttons.
import { ChevronDown, ChevronUp, X } from "lucide-react";
import { useRef, useState, type RefObject } from "react";
import type { SearchResult, XtermHandle } from "../components/terminal/XtermView";
import { Button } from "../components/ui/button";
import { Input } from "../components/ui/input";

export function useTerminalSearch(term: RefObject<XtermHandle>) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const [result, setResult] = useState<SearchResult | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const toggle = () => {
    setOpen((wasOpen) => {
      if (wasOpen) {
        term.current?.clearSearch();
        setResult(null);
        requestAnimationFrame(() => term.current?.focus());
      } else {
        requestAnimationFrame(() => {
          input.current?.focus();
          input.current?.select();
        });
      }
      return !wasOpen;
    });
  };
  return { term, open, toggle, text, setText, result, setResult, input };
}

export type TerminalSearchState = ReturnType<typeof useTerminalSearch>;

function countText(text: string, result: SearchResult | null): string {
  if (text === "" || result === null) return "";
  if (result.count === 0) return "0/0";
  return `${result.index + 1}/${result.count ?? "…"}`;
}

export function TerminalSearchBox({ search }: { search: TerminalSearchState }) {
  const { term, text, setText, result, setResult, toggle, input } = search;
  if (!search.open) return null;
  return (
    <div
      data-testid="search-overlay"
      className="absolute bottom-2 right-2 z-10 flex max-w-[calc(100%-1rem)] items-center gap-1 rounded-md border bg-popover p-1 shadow-lg"
    >
      <Input
        ref={input}
        data-testid="search-input"
        placeholder="Search scrollback…"
        className="h-7 w-56 min-w-0 shrink"
        value={text}
        onChange={(e) => {
          const t = e.target.value;
          setText(t);
          if (t === "") {
            term.current?.clearSearch();
            setResult(null);
          } else term.current?.findNext(t, true);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            if (text === "") return;
            if ((e.key === "Enter" && e.shiftKey) || e.key === "ArrowUp") term.current?.findPrevious(text);
            else term.current?.findNext(text);
          } else if (e.key === "Escape") {
            e.preventDefault();
            toggle();
          }
        }}
      />
      <span data-testid="search-count" className="w-14 shrink-0 text-center text-xs text-muted-foreground">
        {countText(text, result)}
      </span>
      <Button
        size="sm"
        variant="ghost"
        className="h-7 px-1.5"
        data-testid="search-prev"
        title="Find previous (⇧↵ / ↑)"
        disabled={text === ""}
        onClick={() => term.current?.findPrevious(text)}
      >
        <ChevronUp />
      </Button>
      <Button
        size="sm"
        variant="ghost"
        className="h-7 px-1.5"
        data-testid="search-next"
        title="Find next (↵ / ↓)"
        disabled={text === ""}
        onClick={() => term.current?.findNext(text)}
      >
        <ChevronDown />
      </Button>
      <Button
        size="sm"
        variant="ghost"
        className="h-7 px-1.5"
        data-testid="search-close"
        title="Close (Esc)"
        onClick={toggle}
      >
        <X />
      </Button>
    </div>
  );
}
