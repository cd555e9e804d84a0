// Rules of the Local models tab that hold without a view.
import type { LocalEndpointKind } from "../../api";

export const ENDPOINT_KIND_LABELS: Record<LocalEndpointKind, string> = {
  ollama: "Ollama (native)",
  openai_compat: "OpenAI-compatible",
};

export const CONTEXT_CHOICES = [4096, 8192, 16384, 32768, 65536, 131072, 262144] as const;
export const KEEP_ALIVE_CHOICES = ["5m", "15m", "30m", "1h"] as const;

const thousands = new Intl.NumberFormat("en-US");

export function withThousands(n: number): string {
  return thousands.format(n);
}

export function contextChoiceLabel(tokens: number): string {
  return `${withThousands(tokens)} tokens${tokens > 65536 ? " — heavy RAM/VRAM use" : ""}`;
}

/** The keep-alive choices, with a value set elsewhere kept as an extra one. */
export function keepAliveChoices(current: string): string[] {
  const choices: string[] = [...KEEP_ALIVE_CHOICES];
  if (current !== "" && !choices.includes(current)) choices.push(current);
  return choices;
}

/** The endpoint id a name suggests. */
export function endpointIdFromName(name: string): string {
  return name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 32);
}

/** The id after the name changed: it follows the name until edited by hand. */
export function followName(id: string, previousName: string, nextName: string): string {
  return id === "" || id === endpointIdFromName(previousName) ? endpointIdFromName(nextName) : id;
}

/** The context window typed in the form; text that is no number counts as 0. */
export function parseContextWindow(text: string): number {
  const n = Number(text.trim());
  return text.trim() !== "" && Number.isFinite(n) ? n : 0;
}

export function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? "" : "s"}`;
}

/** A model's size in gigabytes, or nothing when the server gave none. */
export function modelSize(bytes: number): string | null {
  return bytes > 0 ? `${(bytes / 1_000_000_000).toFixed(1)} GB` : null;
}
