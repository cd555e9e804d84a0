import { errorText } from "../../lib/errorText";
import { chooseFolder } from "../../api";
import { toastError } from "../../lib/toast";

/** Asks for a folder; a cancelled picker gives null, a failed one an error toast titled `failure`. */
export async function pickFolder(failure: string): Promise<string | null> {
  try {
    return await chooseFolder("Choose a folder");
  } catch (err) {
    toastError(failure, { description: errorText(err) });
    return null;
  }
}
