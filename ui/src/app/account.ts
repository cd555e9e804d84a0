// The cloud account as the frame needs it: the shared account query and the
// one test for a signed-out user.
import { useQuery } from "@tanstack/react-query";
import { commandClient, queryKeys } from "../api";
import { errorText } from "./errorText";

export function useCloudMe() {
  return useQuery({
    queryKey: queryKeys.cloudMe,
    queryFn: () => commandClient.cloudMe(),
    retry: false,
  });
}

/** Whether the account query failed because nobody is signed in. */
export function isSignInError(error: unknown): boolean {
  const text = errorText(error);
  return text !== undefined && (text.startsWith("Not signed in") || text.startsWith("Authentication required"));
}
