/**
 * A capture viewer's reads never go stale and stay cached for the life of
 * the page, so that returning to a tab shows what it showed at once.
 */
export const keptQuery = { staleTime: Number.POSITIVE_INFINITY, gcTime: Number.POSITIVE_INFINITY } as const;
