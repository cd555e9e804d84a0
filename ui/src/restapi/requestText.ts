// Texts of the request tab that follow from data alone.
import type { AuthScheme } from "../api";
import type { ApiCollection, ApiFolder } from "../stores/apiCollections";

// Where the UniFi catalogue's requests give each variable.
const UNIFI_VARIABLE_HINTS: Readonly<Record<string, string>> = {
  consoleId: "Site Manager → List hosts (id)",
  siteId: "Network → List sites (id)",
  deviceId: "Network → List devices (id)",
  clientId: "Network → List clients (id)",
  networkId: "Network → List networks (id)",
  cameraId: "Protect → List cameras (id)",
  voucherId: "List vouchers (id)",
};

/**
 * Where a variable's value is found, in the controller's own catalogue: for
 * UniFi by its table, for the others the request that gives it ("List
 * devices (id → {{deviceId}})") named by its folders; for `id`, the path's
 * own resource; else none.
 */
export function variableHint(
  name: string,
  vendor: string | undefined,
  catalogue: ApiCollection | null,
): string | undefined {
  if (name === "id") return "the id of the resource in this path";
  if (vendor === "unifi") return UNIFI_VARIABLE_HINTS[name];
  if (catalogue === null) return undefined;
  const gives = `{{${name}}})`;
  const find = (folder: ApiFolder, path: readonly string[]): string | undefined => {
    const request = folder.requests.find((r) => r.name.includes("→") && r.name.endsWith(gives));
    if (request) return [...path, request.name].join(" → ");
    for (const sub of folder.folders) {
      const found = find(sub, [...path, sub.name]);
      if (found) return found;
    }
    return undefined;
  };
  return find(catalogue.root, []);
}

/** The error that stops a send with unfilled placeholders, or null when none is missing. */
export function missingValueError(referenced: readonly string[], inline: readonly string[]): string | null {
  const names = [...referenced.map((n) => `{{${n}}}`), ...inline.map((n) => `{${n}}`)];
  return names.length === 0 ? null : `Set a value for ${names.join(", ")} before sending.`;
}

/** A hex fingerprint upper-cased in colon-separated pairs. */
export function certificateText(hex: string): string {
  return (hex.toUpperCase().match(/.{1,2}/g) ?? []).join(":");
}

/** What the request tab says about the credential the backend adds, by the controller's auth scheme. */
export function authHint(auth: AuthScheme | undefined): string {
  switch (auth?.scheme) {
    case undefined:
      return "No custom headers.";
    case "none":
      return "No custom headers. This controller is called without authentication.";
    case "api_key":
      return `No custom headers. ${auth.header} is injected automatically.`;
    case "bearer":
      return "No custom headers. Authorization: Bearer is injected automatically.";
    case "basic":
      return "No custom headers. Authorization: Basic is injected automatically.";
    case "login_credentials":
      return "No custom headers. The token from “Log in first” is injected once captured.";
  }
}

/**
 * The header rows a send carries: those with a key, trimmed. A request
 * without a body leaves out Content-Type, which would describe a body that
 * is not there.
 */
export function headersToSend(
  headers: readonly { key: string; value: string }[],
  withBody: boolean,
): { key: string; value: string }[] {
  return headers
    .filter((h) => h.key.trim() !== "")
    .filter((h) => withBody || h.key.trim().toLowerCase() !== "content-type")
    .map((h) => ({ key: h.key.trim(), value: h.value }));
}
