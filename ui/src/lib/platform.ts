// Which desktop the page runs on, for the few texts and keys that differ.

/** Whether the page runs on macOS, where the Command key takes Ctrl's place. */
export function isMacPlatform(): boolean {
  if (typeof navigator === "undefined") return false;
  const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
  return /mac/i.test(nav.userAgentData?.platform ?? nav.platform ?? "");
}

/** The desktop family the page runs on, for texts that differ between them. */
export function desktopPlatform(): "linux" | "mac" | "windows" {
  if (isMacPlatform()) return "mac";
  if (typeof navigator === "undefined") return "linux";
  const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
  return /win/i.test(nav.userAgentData?.platform ?? nav.platform ?? "") ? "windows" : "linux";
}
