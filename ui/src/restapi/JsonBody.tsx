// A response body: JSON re-indented and coloured, anything else as it came.

// Past this length colouring costs more than it helps; the text stays plain.
export const COLOUR_LIMIT = 200_000;

/** The shown text: JSON re-indented with two spaces, other bodies unchanged. */
export function responseBodyText(body: string): string {
  try {
    return JSON.stringify(JSON.parse(body), null, 2);
  } catch {
    return body;
  }
}

const TOKEN = /("(?:[^"\\]|\\.)*")(\s*:)?|\b(true|false|null)\b|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)/g;

export type JsonPiece = { text: string; kind: "key" | "string" | "literal" | "number" | "plain" };

/** The pretty text cut into coloured pieces. */
export function jsonPieces(pretty: string): JsonPiece[] {
  const pieces: JsonPiece[] = [];
  let last = 0;
  for (const m of pretty.matchAll(TOKEN)) {
    if (m.index > last) pieces.push({ text: pretty.slice(last, m.index), kind: "plain" });
    if (m[1] !== undefined) {
      pieces.push({ text: m[1], kind: m[2] !== undefined ? "key" : "string" });
      if (m[2] !== undefined) pieces.push({ text: m[2], kind: "plain" });
    } else if (m[3] !== undefined) pieces.push({ text: m[3], kind: "literal" });
    else pieces.push({ text: m[0], kind: "number" });
    last = m.index + m[0].length;
  }
  if (last < pretty.length) pieces.push({ text: pretty.slice(last), kind: "plain" });
  return pieces;
}

const COLOURS: Record<JsonPiece["kind"], string | undefined> = {
  key: "text-sky-700 dark:text-sky-300",
  string: "text-green-700 dark:text-green-400",
  literal: "text-purple-700 dark:text-purple-400",
  number: "text-amber-700 dark:text-amber-400",
  plain: undefined,
};

export function JsonBody({ body }: { body: string }) {
  let parsed = true;
  try {
    JSON.parse(body);
  } catch {
    parsed = false;
  }
  const text = responseBodyText(body);
  if (!parsed || text.length > COLOUR_LIMIT)
    return (
      <pre className="whitespace-pre-wrap break-all" data-testid="api-body-plain">
        {text}
      </pre>
    );
  return (
    <pre className="whitespace-pre-wrap break-all" data-testid="api-body-json">
      {jsonPieces(text).map((p, i) =>
        p.kind === "plain" ? (
          p.text
        ) : (
          <span key={i} className={COLOURS[p.kind]}>
            {p.text}
          </span>
        ),
      )}
    </pre>
  );
}
