// What closing a files tab says it cancels.
/** What closing a files tab cancels; `count` null while the transfer listener is not ready. */
export function FilesCloseText({ deviceId, count }: { deviceId: string; count: number | null }) {
  if (count === null) {
    return (
      <>
        Transfers to <span className="font-mono">{deviceId}</span> may still be in progress. Closing this tab cancels
        any that are; partly copied files are cleaned up.
      </>
    );
  }
  return (
    <>
      <strong>{count}</strong> {count === 1 ? "transfer is" : "transfers are"} still in progress to{" "}
      <span className="font-mono">{deviceId}</span>. Closing this tab cancels {count === 1 ? "it" : "them"}; partly
      copied files are cleaned up.
    </>
  );
}
