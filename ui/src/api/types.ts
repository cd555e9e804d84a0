// The page's own types: what the generated records (./generated/records)
// do not declare. Replies and arguments of commands whose record has no field
// table, pairs and rows the page names, and the framework's dialog and update
// records. Keys are the backend's own snake_case field names; an absent
// optional value is null.

import type { SecretRef } from "./generated/records";

// ---- Inventory -------------------------------------------------------------

export type SecretBackend = SecretRef["backend"];

// ---- Packet capture --------------------------------------------------------

/** One row of the protocol hierarchy: protocol name, packets, bytes. */
export type ProtocolTreeRow = [string, number, number];

// ---- Controller API sessions -------------------------------------------------

/** A header as the user entered it: name, value. */
export type HeaderPair = [string, string];

/** A GET request of a controller's collections: request name, path. */
export type EndpointPair = [string, string];

export interface ApiResponse {
  status: number;
  body: string;
  truncated: boolean;
  headers: HeaderPair[];
}

// ---- The framework's dialogs and updater -------------------------------------

export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** The `options` of a file dialog (title, start path, filters, folder or several files). */
export interface DialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
  directory?: boolean;
  multiple?: boolean;
}

/** An update that the updater found; `rid` is the framework's handle for installing it. */
export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson: Record<string, unknown>;
}
