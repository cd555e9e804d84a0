// Saved command collections, kept in the page's local storage as one JSON array.
import { newId } from "./preferences";
import { readKey, writeKey, type KeyValueStore } from "./storage";

export const COLLECTIONS_KEY = "velmora.collections";

export interface CommandCollection {
  id: string;
  name: string;
  commands: string[];
}

/** The stored list; anything that is not an array of well-formed entries reads as less, never as an error. */
export function parseCollections(text: string | null): CommandCollection[] {
  if (text === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const out: CommandCollection[] = [];
  for (const entry of value) {
    if (typeof entry !== "object" || entry === null || Array.isArray(entry)) continue;
    const { id, name, commands } = entry as Record<string, unknown>;
    if (typeof id !== "string" || typeof name !== "string" || !Array.isArray(commands)) continue;
    out.push({ id, name, commands: commands.filter((c): c is string => typeof c === "string") });
  }
  return out;
}

export const loadCollections = (storage?: KeyValueStore | null) => parseCollections(readKey(COLLECTIONS_KEY, storage));

export const storeCollections = (list: readonly CommandCollection[], storage?: KeyValueStore | null) =>
  writeKey(COLLECTIONS_KEY, JSON.stringify(list), storage);

/** The command box's lines, trimmed, without the blank ones. */
export const collectionCommands = (text: string) =>
  text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");

/** A new collection from the form, or null when the name or every command is blank. */
export function newCollection(name: string, commandText: string): CommandCollection | null {
  const trimmed = name.trim();
  const commands = collectionCommands(commandText);
  if (trimmed === "" || commands.length === 0) return null;
  return { id: newId(), name: trimmed, commands };
}
