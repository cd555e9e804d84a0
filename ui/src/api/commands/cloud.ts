import type { MeResponse } from "../types";
import { run, type Invoke } from "./run";

export const cloudCommands = (invoke: Invoke) => ({
  /** The sign-in address to open in the browser. */
  cloudSigninStart: () => invoke<string>("cloud_signin_start", {}),
  cloudSigninCancel: () => run(invoke, "cloud_signin_cancel", {}),
  cloudMe: () => invoke<MeResponse>("cloud_me", {}),
  cloudSignout: () => run(invoke, "cloud_signout", {}),
  cloudAcceptTerms: (version: string) => run(invoke, "cloud_accept_terms", { version }),
});
