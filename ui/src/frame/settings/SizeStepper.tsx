import { Minus, Plus } from "lucide-react";
import type { SizeBounds } from "../../stores/preferences";
import { Button } from "../../components/ui/button";

/** Minus, the value in pixels, plus and Reset, for one font size preference. */
export function SizeStepper({
  value,
  bounds,
  set,
  testPrefix,
  what,
}: {
  value: number | null;
  bounds: SizeBounds;
  set(size: number | null): void;
  testPrefix: string;
  what: string;
}) {
  const size = value ?? bounds.fallback;
  return (
    <>
      <Button
        size="icon"
        variant="outline"
        aria-label={`Decrease ${what} font size`}
        data-testid={`${testPrefix}-shrink`}
        disabled={size <= bounds.min}
        onClick={() => set(size - 1)}
      >
        <Minus />
      </Button>
      <span
        data-testid={`${testPrefix}-value`}
        aria-live="polite"
        className="w-12 text-center font-mono text-sm tabular-nums"
      >
        {size} px
      </span>
      <Button
        size="icon"
        variant="outline"
        aria-label={`Increase ${what} font size`}
        data-testid={`${testPrefix}-grow`}
        disabled={size >= bounds.max}
        onClick={() => set(size + 1)}
      >
        <Plus />
      </Button>
      <Button
        size="sm"
        variant="ghost"
        data-testid={`${testPrefix}-reset`}
        disabled={size === bounds.fallback}
        onClick={() => set(null)}
      >
        Reset
      </Button>
    </>
  );
}
