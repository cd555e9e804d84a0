// The one test for a signed-out user.
import { errorText } from "./errorText";

/** Whether the account query failed because nobody is signed in. */
export function isSignInError(error: unknown): boolean {
  const text = errorText(error);
  return text !== undefined && (text.startsWith("Not signed in") || text.startsWith("Authentication required"));
}
