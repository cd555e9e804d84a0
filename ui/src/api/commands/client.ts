// The type of the generated command client, in a module of its own so that
// the wrappers over it need not import the client the page makes.
import type { createCommandClient } from "../generated/commands";

export type CommandClient = ReturnType<typeof createCommandClient>;
