// commandClient: the generated function of each backend command
// (generated/commands.ts, from the command table), named after the command
// in lowerCamelCase. Nothing else spells command names or argument keys.
import { invoke as pageInvoke } from "../bridge";
import { createCommandClient } from "../generated/commands";
import type { CommandClient } from "./client";
import { frameworkCommands } from "./framework";

export { createCommandClient, type CommandClient };
export const commandClient: CommandClient = createCommandClient(pageInvoke);
/** The desktop framework's commands that the page may call, apart from the backend's own. */
export const frameworkClient = frameworkCommands(commandClient);
