import { useMutation, useQueryClient } from "@tanstack/react-query";
import { LogIn, LogOut } from "lucide-react";
import { commandClient, queryKeys, useCloudMe } from "../../api";
import { Button } from "../../components/ui/button";
import { KEYCHAIN_UNAVAILABLE_TEXT, isKeychainError } from "../../lib/account";
import { errorText } from "../../lib/errorText";
import { useAppStore } from "../../stores/appStore";
import { toastError, toastSuccess } from "../../lib/toast";
import { InfoField } from "./SettingsRow";

export function AccountTab() {
  const account = useCloudMe();
  const queryClient = useQueryClient();
  const openSigninDialog = useAppStore((s) => s.openSigninDialog);
  const signOut = useMutation({
    mutationFn: () => commandClient.cloudSignout(),
    onSuccess: () => {
      void queryClient.invalidateQueries({ queryKey: queryKeys.cloudMe });
      toastSuccess("Signed out");
    },
    onError: (err) => toastError("Sign out failed", { description: errorText(err) }),
  });
  if (account.isError && isKeychainError(account.error)) {
    return (
      <div data-testid="account-tab" className="flex flex-col gap-2 text-sm">
        <p className="font-medium">Signing in to Velmora Cloud is unavailable</p>
        <p className="text-xs text-muted-foreground">{KEYCHAIN_UNAVAILABLE_TEXT}</p>
      </div>
    );
  }
  if (account.isError || !account.data) {
    return (
      <div data-testid="account-tab" className="flex flex-col items-start gap-3">
        <p className="text-sm text-muted-foreground">You are not signed in.</p>
        <Button size="sm" data-testid="account-tab-signin" onClick={openSigninDialog}>
          <LogIn /> Sign in
        </Button>
      </div>
    );
  }
  return (
    <div data-testid="account-tab" className="flex flex-col gap-3">
      <section className="rounded-lg border bg-card/60 p-4">
        <InfoField label="User ID" value={account.data.user_id} mono />
        <InfoField label="Organization" value={account.data.org_id} mono />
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
