import { useQueryClient } from "@tanstack/react-query";
import { AlertTriangle, CloudOff, KeyRound, LogIn, UserRound } from "lucide-react";
import { useEffect, useState } from "react";
import { commandClient, queryKeys, useCloudMe, useNetworkState } from "../../api";
import { Button } from "../../components/ui/button";
import { Popover, PopoverContent, PopoverTrigger } from "../../components/ui/popover";
import { KEYCHAIN_UNAVAILABLE_TEXT, isCertificateError, isKeychainError, isSignInError } from "../../lib/account";
import { rejectionText } from "../../lib/errorText";
import { useAppStore } from "../../stores/appStore";

export function AccountChip() {
  const account = useCloudMe();
  const network = useNetworkState();
  const openSigninDialog = useAppStore((s) => s.openSigninDialog);
  const openSettingsDialog = useAppStore((s) => s.openSettingsDialog);

  if (network === "disconnected") {
    return (
      <span
        role="status"
        data-testid="account-chip-offline"
        aria-label="Velmora Cloud unreachable"
        className="flex items-center gap-1.5 rounded-full border border-amber-500/40 bg-amber-500/10 px-2 py-0.5 text-xs text-amber-700 dark:text-amber-300"
      >
        <CloudOff className="size-3.5" /> Offline
      </span>
    );
  }
  if (account.isPending) {
    return <span data-testid="account-chip-loading" className="h-5 w-20 animate-pulse rounded bg-muted" />;
  }
  if (account.isError) {
    if (isSignInError(account.error)) {
      return (
        <Button variant="outline" size="xs" data-testid="account-chip-signin" onClick={openSigninDialog}>
          <LogIn /> Sign in
        </Button>
      );
    }
    if (isKeychainError(account.error)) return <KeychainChip detail={rejectionText(account.error)} />;
    if (isCertificateError(account.error)) {
      return (
        <div
          data-testid="account-chip-certificate"
          className="min-w-0 flex-1 rounded-md border border-amber-500/40 bg-amber-500/10 p-2 text-[11px] text-amber-800 dark:text-amber-200"
        >
          <div className="flex items-center gap-1 font-medium">
            <AlertTriangle className="size-3.5" /> Couldn't verify the server certificate
          </div>
          <p>If you're on a network that inspects TLS traffic, disable Strict TLS or add your organization's CA.</p>
          <Button variant="link" size="xs" className="text-[11px]" onClick={() => openSettingsDialog("network")}>
            Open Network settings
          </Button>
        </div>
      );
    }
    return (
      <div
        data-testid="account-chip-error"
        title={rejectionText(account.error)}
        className="min-w-0 flex-1 truncate rounded-md border border-red-500/40 bg-red-500/10 px-2 py-1 text-[11px] text-red-700 dark:text-red-300"
      >
        {rejectionText(account.error)}
      </div>
    );
  }
  return <SignedInChip userId={account.data.user_id} orgId={account.data.org_id} />;
}

/** The keychain the sign-in lives in is unavailable: what that means, and what to do. */
function KeychainChip({ detail }: { detail: string }) {
  return (
    <Popover>
      <PopoverTrigger asChild>
        <Button
          variant="outline"
          size="xs"
          data-testid="account-chip-keychain"
          title="Keychain unavailable"
          className="min-w-0 max-w-full border-amber-500/40 bg-amber-500/10 text-amber-700 dark:text-amber-300"
        >
          <KeyRound /> <span className="truncate">Keychain unavailable</span>
        </Button>
      </PopoverTrigger>
      <PopoverContent side="top" align="start" className="w-80 text-xs" data-testid="account-keychain-popover">
        <p className="font-medium">Signing in to Velmora Cloud is unavailable</p>
        <p className="mt-1 text-muted-foreground">{KEYCHAIN_UNAVAILABLE_TEXT}</p>
        <p className="mt-2 break-words font-mono text-[11px] text-muted-foreground">{detail}</p>
      </PopoverContent>
    </Popover>
  );
}

function SignedInChip({ userId, orgId }: { userId: string; orgId: string }) {
  const queryClient = useQueryClient();
  // The store holds the menu's state so that the palette's "Sign out" can open it.
  const open = useAppStore((s) => s.accountMenuOpen);
  const setOpen = useAppStore((s) => s.setAccountMenuOpen);
  useEffect(() => () => setOpen(false), [setOpen]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const signOut = async () => {
    setBusy(true);
    setError(null);
    try {
      await commandClient.cloudSignout();
      await queryClient.invalidateQueries({ queryKey: queryKeys.cloudMe });
      setOpen(false);
    } catch (err) {
      setError(rejectionText(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <Button variant="ghost" size="xs" aria-label="Account" data-testid="account-chip">
          <UserRound /> Signed in
        </Button>
      </PopoverTrigger>
      <PopoverContent side="top" align="start" className="w-72" data-testid="account-popover">
        <dl className="grid grid-cols-[3rem_1fr] gap-x-2 gap-y-1 text-xs">
          <dt className="text-muted-foreground">User</dt>
          <dd className="break-all font-mono">{userId}</dd>
          <dt className="text-muted-foreground">Org</dt>
          <dd className="break-all font-mono">{orgId}</dd>
        </dl>
        {error ? (
          <p role="alert" className="mt-2 text-xs text-red-600 dark:text-red-400">
            {error}
          </p>
        ) : null}
        <Button size="sm" variant="outline" className="mt-3 w-full" disabled={busy} onClick={() => void signOut()}>
          {busy ? "Signing out..." : "Sign out"}
        </Button>
      </PopoverContent>
    </Popover>
  );
}
