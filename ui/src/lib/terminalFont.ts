/** The device's size when it is set and at least 8 (capped at 32), else the preference, else 13. */
export function effectiveFontSize(deviceSize: number | null | undefined, preference: number | null): number {
  if (typeof deviceSize === "number" && deviceSize >= 8) return Math.min(deviceSize, 32);
  return preference ?? 13;
}
