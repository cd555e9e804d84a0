// commandClient: one wrapper per backend command, named after the command in
// lowerCamelCase. This is the only place that spells command names and
// argument keys.
import { invoke as pageInvoke } from "../bridge";
import { apiSessionCommands } from "./apis";
import { chatCommands, modelCommands } from "./chat";
import { cloudCommands } from "./cloud";
import { filesCommands } from "./files";
import { frameworkCommands } from "./framework";
import { credentialCommands, inventoryCommands } from "./inventory";
import { pcapCommands } from "./pcap";
import type { Invoke } from "./run";
import { settingsCommands, shellCommands } from "./settings";
import { localShellCommands, sessionCommands, sessionRecordCommands } from "./terminal";

export function createCommandClient(invoke: Invoke) {
  return {
    ...inventoryCommands(invoke),
    ...credentialCommands(invoke),
    ...settingsCommands(invoke),
    ...shellCommands(invoke),
    ...sessionCommands(invoke),
    ...localShellCommands(invoke),
    ...sessionRecordCommands(invoke),
    ...chatCommands(invoke),
    ...modelCommands(invoke),
    ...filesCommands(invoke),
    ...pcapCommands(invoke),
    ...apiSessionCommands(invoke),
    ...cloudCommands(invoke),
  };
}

export type CommandClient = ReturnType<typeof createCommandClient>;

export const commandClient: CommandClient = createCommandClient(pageInvoke);

/** The desktop framework's commands that the page may call, apart from the backend's own. */
export const frameworkClient = frameworkCommands(pageInvoke);
