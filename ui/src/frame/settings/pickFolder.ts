import { frameworkClient } from "../../api";
import { errorText } from "../../lib/errorText";
import { toastError } from "../../lib/toast";

/** Asks for a folder; a cancelled picker gives null, a failed one an error toast titled `failure`. */
export async function pickFolder(failure: string): Promise<string | null> {
  try {
    return await frameworkClient.openDialog({ directory: true });
  } catch (err) {
    toastError(failure, { description: errorText(err) });
    return null;
  }
}
