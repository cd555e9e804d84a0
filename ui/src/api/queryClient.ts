import { QueryClient } from "@tanstack/react-query";

/**
 * The page's defaults: no refetch when the window regains focus, data fresh
 * for 30 s, one retry of a failed fetch. Views override them per query.
 */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        refetchOnWindowFocus: false,
        staleTime: 30_000,
        retry: 1,
      },
    },
  });
}

/** The one query cache of the page, made when the script loads. */
export const queryClient = createQueryClient();
