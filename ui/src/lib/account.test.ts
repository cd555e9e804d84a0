import { describe, expect, it } from "vitest";
import { isCertificateError, isKeychainError, isSignInError, signInErrorText } from "./account";

describe("account error texts", () => {
  it.each([
    ["Not signed in — complete the sign-in flow first", true, false],
    ["Authentication required — please sign in again", true, false],
    ["TLS certificate not trusted (tls_trust)", false, true],
    ["Velmora Cloud is unreachable", false, false],
    [
      "Keychain error: Platform secure storage failure: Cannot autolaunch D-Bus without X11 $DISPLAY",
      false,
      false,
      true,
    ],
  ])("%s: sign-in %s, certificate %s", (text, signIn, certificate, keychain = false) => {
    const error = new Error(text);
    expect(isSignInError(error)).toBe(signIn);
    expect(isCertificateError(error)).toBe(certificate);
    expect(isKeychainError(error)).toBe(keychain);
  });

  it.each([
    ["state_mismatch", "The security state didn't match — the callback may have come from a stale browser tab."],
    ["missing_refresh", "The browser callback was missing a refresh token."],
    ["token_store_failed", "Couldn't save the new tokens to the OS keychain. Check that the keychain is unlocked."],
    ["constructor", "Sign-in failed: constructor"],
    ["couldn't open browser: no opener", "Sign-in failed: couldn't open browser: no opener"],
  ])("the reason %s reads %s", (reason, text) => {
    expect(signInErrorText(reason)).toBe(text);
  });
});
