// The agent's text as GitHub Flavored Markdown. Raw HTML in the text is never
// interpreted (it shows as text), fenced blocks with a language are
// highlighted, and links open in a new window without opener or referrer.
import { Children, isValidElement, memo, type ReactNode } from "react";
import ReactMarkdown, { type Components, type Options } from "react-markdown";
import rehypeHighlight from "rehype-highlight";
import remarkGfm from "remark-gfm";
import { CodeBlock } from "./CodeBlock";

/** The visible text of rendered pieces, nested ones included, in order. */
export function textOf(node: ReactNode): string {
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(textOf).join("");
  if (isValidElement<{ children?: ReactNode }>(node)) return textOf(node.props.children);
  return Children.toArray(node).map(textOf).join("");
}

function components(canSave: boolean): Components {
  return {
    code({ className, children }) {
      const language = /(?:^|\s)language-(\S+)/.exec(className ?? "")?.[1];
      if (language)
        return (
          <CodeBlock language={language} raw={textOf(children)} canSave={canSave}>
            {children}
          </CodeBlock>
        );
      return <code className="rounded bg-muted px-1 py-0.5 font-mono text-[0.9em]">{children}</code>;
    },
    pre: ({ children }) => <>{children}</>,
    a: ({ href, children }) => (
      <a href={href} target="_blank" rel="noopener noreferrer" className="text-primary underline underline-offset-2">
        {children}
      </a>
    ),
    p: ({ children }) => <p className="my-1.5">{children}</p>,
    ul: ({ children }) => <ul className="my-1.5 list-disc pl-5">{children}</ul>,
    ol: ({ children }) => <ol className="my-1.5 list-decimal pl-5">{children}</ol>,
    li: ({ children }) => <li className="my-0.5">{children}</li>,
    h1: ({ children }) => <h1 className="mb-1 mt-2 text-[1.3em] font-semibold">{children}</h1>,
    h2: ({ children }) => <h2 className="mb-1 mt-2 text-[1.15em] font-semibold">{children}</h2>,
    h3: ({ children }) => <h3 className="mb-1 mt-2 text-[1em] font-semibold">{children}</h3>,
    table: ({ children }) => (
      <div className="my-2 overflow-x-auto">
        <table className="border-collapse text-[0.95em] [&_td]:border [&_td]:px-2 [&_td]:py-1 [&_th]:border [&_th]:px-2 [&_th]:py-1">
          {children}
        </table>
      </div>
    ),
  };
}

const REMARK: Options["remarkPlugins"] = [remarkGfm];
// No language guessing: only a tagged fence is highlighted.
const REHYPE: Options["rehypePlugins"] = [[rehypeHighlight, { detect: false }]];

export const Markdown = memo(function Markdown({ text, canSave }: { text: string; canSave: boolean }) {
  return (
    <ReactMarkdown remarkPlugins={REMARK} rehypePlugins={REHYPE} components={components(canSave)} skipHtml={false}>
      {text}
    </ReactMarkdown>
  );
});
