/** "42s ago", "5m ago", "3h ago", "2d ago", else the UTC date; the text itself when it is no time. */
export function formatRelativeAge(time: string, now: Date = new Date()): string {
  const then = Date.parse(time);
  if (Number.isNaN(then)) return time;
  const s = Math.max(0, Math.floor((now.getTime() - then) / 1000));
  if (s < 60) return `${s}s ago`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  const d = Math.floor(h / 24);
  if (d < 7) return `${d}d ago`;
  return new Date(then).toISOString().slice(0, 10);
}
