/**
 * The text of a failed call: the message of an error object, else the value
 * written as text. A command's rejection carries the backend's text as it
 * came, so this is what an error toast shows.
 */
export function rejectionText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === "string") return reason;
  if (typeof reason === "object" && reason !== null) {
    const message = (reason as { message?: unknown }).message;
    if (typeof message === "string") return message;
    try {
      const json = JSON.stringify(reason);
      if (json !== undefined) return json;
    } catch {
      // Cyclic or otherwise unwritable: fall through to String().
    }
  }
  return String(reason);
}
