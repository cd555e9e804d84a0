/** The message of an error object, the value itself when it is text, otherwise nothing. */
export function errorText(error: unknown): string | undefined {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string") return message;
  }
  return undefined;
}

/**
 * The text of a failed call: its `errorText`, else the value written as text.
 * A command's rejection carries the backend's text as it came, so this is
 * what an error toast shows.
 */
export function rejectionText(reason: unknown): string {
  const text = errorText(reason);
  if (text !== undefined) return text;
  if (typeof reason === "object" && reason !== null) {
    try {
      const json = JSON.stringify(reason);
      if (json !== undefined) return json;
    } catch {
      // Cyclic or otherwise unwritable: fall through to String().
    }
  }
  return String(reason);
}
