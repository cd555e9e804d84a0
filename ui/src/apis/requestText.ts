// Texts of the request tab that follow from data alone.
import type { AuthScheme } from "../api";

export const API_VARIABLE_HINTS: Readonly<Record<string, string>> = {
  consoleId: "Site Manager → List hosts (id)",
  id: "the id of the resource in this path",
  siteId: "Network → List sites (id)",
  deviceId: "Network → List devices (id)",
  clientId: "Network → List clients (id)",
  networkId: "Network → List networks (id)",
  cameraId: "Protect → List cameras (id)",
  voucherId: "List vouchers (id)",
};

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
