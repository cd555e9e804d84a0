// The console connection form: its line settings, the rule on the baud rate,
// and the connection it asks for.
import { z } from "zod";
import type { ConnectParams, DataBits, FlowControl, Parity, StopBits } from "../api";

export const BAUD_MIN = 300;
export const BAUD_MAX = 4_000_000;

export const consoleFormSchema = z.object({
  vendor: z.string(),
  baud: z.string().refine((text) => {
    const n = Number(text);
    return text.trim() !== "" && Number.isFinite(n) && n >= BAUD_MIN && n <= BAUD_MAX;
  }, `Baud must be between ${BAUD_MIN} and ${BAUD_MAX}`),
  data_bits: z.enum(["five", "six", "seven", "eight"] satisfies DataBits[]),
  parity: z.enum(["none", "odd", "even"] satisfies Parity[]),
  stop_bits: z.enum(["one", "two"] satisfies StopBits[]),
  flow_control: z.enum(["none", "software", "hardware"] satisfies FlowControl[]),
});

export type ConsoleForm = z.infer<typeof consoleFormSchema>;

export const consoleFormDefaults: ConsoleForm = {
  vendor: "junos",
  baud: "9600",
  data_bits: "eight",
  parity: "none",
  stop_bits: "one",
  flow_control: "none",
};

/** The connection a filled form asks for on the cable at `portPath`. */
export const consoleConnectParams = (portPath: string, f: ConsoleForm): ConnectParams => ({
  port_path: portPath,
  baud: Number(f.baud),
  vendor: f.vendor,
  data_bits: f.data_bits,
  parity: f.parity,
  stop_bits: f.stop_bits,
  flow_control: f.flow_control,
});
