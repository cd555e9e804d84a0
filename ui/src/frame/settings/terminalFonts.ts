// The families the terminal font picker offers: the installed monospace
// families that the renderer can really draw, behind the two embedded fonts.
import { useQuery } from "@tanstack/react-query";
import { commandClient, queryKeys } from "../../api";

export const EMBEDDED_FONTS = ["JetBrains Mono", "Cascadia Mono"] as const;
const SAMPLE = "mmmMMMwwwiiilll|||@#%WW10O";

/** The width of the sample in a font stack, or null where nothing can be measured. */
export type MeasureWidth = (fontStack: string) => number | null;

export function usableFamilies(families: readonly string[], measure: MeasureWidth): string[] {
  const kept = families.filter((family) => {
    const name = `"${family.replaceAll('"', "")}"`;
    const mono = measure("16px monospace");
    const serif = measure("16px serif");
    if (mono === null || serif === null) return true;
    return measure(`16px ${name}, monospace`) !== mono || measure(`16px ${name}, serif`) !== serif;
  });
  const usable = kept.length > 0 ? kept : [...families];
  const front = EMBEDDED_FONTS.filter((f) => !usable.includes(f));
  return [...front, ...usable];
}

function canvasMeasure(): MeasureWidth {
  let context: CanvasRenderingContext2D | null = null;
  try {
    context = document.createElement("canvas").getContext("2d");
  } catch {
    context = null;
  }
  return (font) => {
    if (!context) return null;
    context.font = font;
    return context.measureText(SAMPLE).width;
  };
}

export async function listTerminalFonts(): Promise<string[]> {
  const families = await commandClient.listMonospaceFonts();
  try {
    await document.fonts?.ready;
  } catch {
    // Measure with what has loaded.
  }
  return usableFamilies(families, canvasMeasure());
}

export function useTerminalFonts() {
  return useQuery({
    queryKey: queryKeys.terminalFonts,
    queryFn: listTerminalFonts,
    staleTime: Number.POSITIVE_INFINITY,
  });
}
