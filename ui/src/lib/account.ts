// The one test for a signed-out user.
import { errorText } from "./errorText";

/** Whether the account query failed because nobody is signed in. */
export function isSignInError(error: unknown): boolean {
  const text = errorText(error);
  return text !== undefined && (text.startsWith("Not signed in") || text.startsWith("Authentication required"));
}

/** Whether an account error is an untrusted server certificate. */
export function isCertificateError(error: unknown): boolean {
  return errorText(error)?.includes("tls_trust") === true;
}

/** Whether the account could not be read because the system keychain is not there. */
export function isKeychainError(error: unknown): boolean {
  return errorText(error)?.startsWith("Keychain error:") === true;
}

/** What to do when the system keychain is unavailable. */
export const KEYCHAIN_UNAVAILABLE_TEXT =
  "Velmora keeps your cloud sign-in in the system keychain, and no keychain service (Secret Service) is running on " +
  "this machine. Start one, such as gnome-keyring, unlock its login keyring, then restart Velmora. SSH sessions and " +
  "local models work without it.";

const SIGN_IN_REASONS = new Map<string, string>(
  Object.entries({
    missing_state: "The browser callback was missing the security state token.",
    missing_access: "The browser callback was missing an access token.",
    missing_refresh: "The browser callback was missing a refresh token.",
    state_mismatch: "The security state didn't match — the callback may have come from a stale browser tab.",
    token_store_failed: "Couldn't save the new tokens to the OS keychain. Check that the keychain is unlocked.",
  }),
);

/** The text of a failed sign-in's reason. */
export function signInErrorText(reason: string): string {
  return SIGN_IN_REASONS.get(reason) ?? `Sign-in failed: ${reason}`;
}
