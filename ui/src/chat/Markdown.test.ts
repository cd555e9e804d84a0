import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { Markdown } from "./Markdown";

const html = (text: string, canSave = false) => renderToStaticMarkup(createElement(Markdown, { text, canSave }));

describe("the agent's markdown", () => {
  it.each([
    ["a script tag", "before <script>alert(1)</script> after", "<script"],
    ["an element with a handler", 'see <img src=x onerror="alert(1)">', "<img"],
    ["a block of markup", "<div>\n<b>bold?</b>\n</div>", "<b"],
  ])("shows %s as text", (_, text, tag) => {
    const out = html(text);
    expect(out).not.toContain(tag);
    expect(out).toContain(tag.replace("<", "&lt;"));
  });

  it("never links a script address", () => {
    const out = html("[click](javascript:alert(1))");
    expect(out).not.toContain("javascript:");
  });

  it("opens links in a new window without opener or referrer", () => {
    const out = html("see https://example.net/docs and [the guide](https://example.net/g)");
    expect(out.match(/<a /g)).toHaveLength(2);
    expect(out).toContain('href="https://example.net/g" target="_blank" rel="noopener noreferrer"');
  });

  it("renders tables and highlights a tagged fence only", () => {
    const out = html("| a | b |\n|---|---|\n| 1 | 2 |\n\n```python\ndef f(): return 1\n```\n\n```\nplain <x>\n```");
    expect(out).toContain("<table");
    expect(out).toContain("<td>1</td>");
    expect(out).toContain('<span class="hljs-keyword">def</span>');
    expect(out.match(/data-testid="code-block"/g)).toHaveLength(1);
    // An untagged fence is drawn as inline code, its text escaped.
    expect(out).toContain('<code class="rounded bg-muted px-1 py-0.5 font-mono text-[0.9em]">plain &lt;x&gt;\n</code>');
  });

  it.each([
    [true, 1],
    [false, 0],
  ])("offers Save on code blocks only when saving is on (%s)", (canSave, saves) => {
    const out = html("```yaml\na: 1\n```", canSave);
    expect(out.match(/data-testid="code-block-save"/g) ?? []).toHaveLength(saves);
    expect(out).toContain('aria-label="Copy code"');
  });
});
