import { useMutation, useQueryClient } from "@tanstack/react-query";
import { LogOut } from "lucide-react";
import { commandClient, queryKeys, useCloudMe } from "../../api";
import { Button } from "../../components/ui/button";
import { errorText } from "../../lib/errorText";
import { toastError, toastSuccess } from "../../lib/toast";
import { InfoField } from "./SettingsRow";

export function AccountTab() {
  const account = useCloudMe();
  const queryClient = useQueryClient();
  const signOut = useMutation({
    mutationFn: () => commandClient.cloudSignout(),
    onSuccess: () => {
      void queryClient.invalidateQueries({ queryKey: queryKeys.cloudMe });
      toastSuccess("Signed out");
    },
    onError: (err) => toastError("Sign out failed", { description: errorText(err) }),
  });
  if (account.isError || !account.data) {
    return (
      <p data-testid="account-tab" className="text-sm text-muted-foreground">
        You are not signed in. Use the account chip in the sidebar footer to sign in.
      </p>
    );
  }
  return (
    <div data-testid="account-tab" className="flex flex-col gap-3">
      <section className="rounded-lg border bg-card/60 p-4">
        <InfoField label="User ID" value={account.data.user_id} mono />
        <InfoField label="Organization" value={account.data.org_id ?? ""} mono />
      </section>
      <div>
        <Button
          variant="outline"
          size="sm"
          data-testid="account-signout-button"
          disabled={signOut.isPending}
          onClick={() => signOut.mutate()}
        >
          <LogOut /> {signOut.isPending ? "Signing out..." : "Sign out"}
        </Button>
      </div>
    </div>
  );
}
