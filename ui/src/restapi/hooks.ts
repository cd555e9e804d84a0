// The controller list and its mutations: each wraps one command, toasts its
// outcome and refetches the list.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { commandClient, queryKeys, type ApiSessionInput } from "../api";
import { rejectionText } from "../lib/errorText";
import { toastError, toastSuccess } from "../lib/toast";

export function useApiSessions() {
  return useQuery({ queryKey: queryKeys.apiSessions, queryFn: () => commandClient.listApiSessions() });
}

function useRefetchSessions() {
  const qc = useQueryClient();
  return () => qc.invalidateQueries({ queryKey: queryKeys.apiSessions });
}

export function useAddApiSession() {
  const refetch = useRefetchSessions();
  return useMutation({
    mutationFn: (input: ApiSessionInput) => commandClient.addApiSession(input),
    onSuccess: (_, input) => {
      toastSuccess(`API session "${input.name}" added`);
      return refetch();
    },
    onError: (e) => toastError(`Failed to add API session: ${rejectionText(e)}`),
  });
}

export function useUpdateApiSession() {
  const refetch = useRefetchSessions();
  return useMutation({
    mutationFn: ({ id, input }: { id: string; input: ApiSessionInput }) => commandClient.updateApiSession(id, input),
    onSuccess: (_, { id }) => {
      toastSuccess(`API session "${id}" updated`);
      return refetch();
    },
    onError: (e) => toastError(`Failed to update API session: ${rejectionText(e)}`),
  });
}

export function useDeleteApiSession() {
  const refetch = useRefetchSessions();
  return useMutation({
    mutationFn: (id: string) => commandClient.deleteApiSession(id),
    onSuccess: (_, id) => {
      toastSuccess(`API session "${id}" deleted`);
      return refetch();
    },
    onError: (e) => toastError(`Failed to delete API session: ${rejectionText(e)}`),
  });
}

export function useEnrollApiSessionSecret() {
  const refetch = useRefetchSessions();
  return useMutation({
    mutationFn: ({ apiSessionId, value }: { apiSessionId: string; value: string }) =>
      commandClient.enrollApiSessionSecret(apiSessionId, value),
    onSuccess: (_, { apiSessionId }) => {
      toastSuccess(`API key set for "${apiSessionId}"`);
      return refetch();
    },
    onError: (e) => toastError(`Failed to set API key: ${rejectionText(e)}`),
  });
}
