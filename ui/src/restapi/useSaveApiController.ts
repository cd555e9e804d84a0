// Saving an API controller: adding or updating it, then storing its key; a
// new controller whose key cannot be stored is taken back out.
import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { commandClient, queryKeys, type ApiSession } from "../api";
import { rejectionText } from "../lib/errorText";
import { toastSuccess } from "../lib/toast";
import { buildApiSessionInput, type ApiControllerForm } from "./controllerForm";
import { useAddApiSession, useEnrollApiSessionSecret, useUpdateApiSession } from "./hooks";

export function useSaveApiController(session: ApiSession | null | undefined, onSaved: () => void) {
  const queryClient = useQueryClient();
  const add = useAddApiSession();
  const update = useUpdateApiSession();
  const enrol = useEnrollApiSessionSecret();
  const [inlineError, setInlineError] = useState<string>();
  const [savedAs, setSavedAs] = useState<string | null>(null);
  const busy = add.isPending || update.isPending || enrol.isPending;

  const save = async (form: ApiControllerForm) => {
    setInlineError(undefined);
    const { input, enrolValue } = buildApiSessionInput(form, session);
    // A controller whose key failed and could not be taken back out is updated by the next Save.
    const updating = session ? session.id : savedAs;
    try {
      if (updating !== null) await update.mutateAsync({ id: updating, input });
      else if (enrolValue === null) await add.mutateAsync(input);
      else await commandClient.addApiSession(input);
    } catch (e) {
      setInlineError(rejectionText(e));
      return;
    }
    if (enrolValue !== null) {
      try {
        await enrol.mutateAsync({ apiSessionId: updating ?? form.id, value: enrolValue });
      } catch (e) {
        const cause = rejectionText(e);
        if (updating !== null) {
          setInlineError(`The changes were saved, but the key was not stored: ${cause}`);
          return;
        }
        // A new controller without its key is taken back out, so that nothing half-saved stays.
        const undone = await commandClient.deleteApiSession(form.id).then(
          () => true,
          () => false,
        );
        void queryClient.invalidateQueries({ queryKey: queryKeys.apiSessions });
        if (!undone) setSavedAs(form.id);
        setInlineError(
          undone
            ? `The API key could not be stored, so the controller was not saved: ${cause}`
            : `Controller saved, but setting the API key failed: ${cause}`,
        );
        return;
      }
      if (updating === null) toastSuccess(`API session "${input.name}" added`);
    }
    onSaved();
  };

  return {
    save,
    busy,
    /** Why the last Save failed, shown by the Save button. */
    inlineError,
    setInlineError,
    /** Starts afresh: a new opening of the dialog. */
    forget() {
      setInlineError(undefined);
      setSavedAs(null);
    },
  };
}
