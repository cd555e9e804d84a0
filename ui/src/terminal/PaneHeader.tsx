// The pane's header: the session's state and name, and its buttons.
import { Button } from "../components/ui/button";
import { useWidth } from "../components/useWidth";

// Below this a header keeps the session's name and its buttons on one line
// and leaves out the highlighting badge (the device's editor still shows it).
const BADGE_ROOM_PX = 400;

export function PaneHeader({
  label,
  ended,
  highlight,
  onBreak,
  onMoveOut,
  onDisconnect,
}: {
  label: string;
  ended: boolean;
  highlight: boolean;
  /** Sends a serial break; only a console that runs offers it. */
  onBreak?: () => void;
  onMoveOut?: () => void;
  onDisconnect(): void;
}) {
  const [ref, width] = useWidth<HTMLDivElement>();
  const badge = highlight && (width === null || width >= BADGE_ROOM_PX);
  return (
    <div ref={ref} data-testid="pane-header" className="flex h-7 shrink-0 items-center gap-2 border-b px-2 text-xs">
      <span className="min-w-0 truncate text-muted-foreground">
        {ended ? "ended:" : "connected:"} <span className="font-mono text-foreground">{label}</span>
      </span>
      {badge ? (
        <span
          title="Edit the device to disable"
          className="shrink-0 whitespace-nowrap rounded bg-muted px-1.5 text-[10px]"
        >
          syntax highlighting
        </span>
      ) : null}
      <span className="flex-1" />
      {onBreak ? (
        <Button
          size="sm"
          variant="ghost"
          className="h-6 shrink-0"
          title="Send a serial BREAK (interrupt boot / reach ROMMON)"
          onClick={onBreak}
        >
          Break
        </Button>
      ) : null}
      {onMoveOut ? (
        <Button
          size="sm"
          variant="ghost"
          className="h-6 shrink-0"
          title="Move this pane out into its own tab"
          onClick={onMoveOut}
        >
          Own tab
        </Button>
      ) : null}
      <Button size="sm" variant="ghost" className="h-6 shrink-0" data-testid="pane-disconnect" onClick={onDisconnect}>
        {ended ? "Close" : "Disconnect"}
      </Button>
    </div>
  );
}
