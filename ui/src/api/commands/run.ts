import type { Invoke } from "../bridge";
import type { CommandArgs } from "../transport";

export type { Invoke };

/** For commands whose result the page drops: waits, and still rejects on failure. */
export async function run(invoke: Invoke, cmd: string, args: CommandArgs): Promise<void> {
  await invoke(cmd, args);
}
