// Texts of the request tab that follow from data alone.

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
