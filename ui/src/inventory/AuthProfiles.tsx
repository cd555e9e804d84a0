// The auth-profile manager: the profiles, what uses each, and their removal.
import { useQuery } from "@tanstack/react-query";
import { KeyRound, Pencil, Plus, Trash2 } from "lucide-react";
import { useState } from "react";
import { type AuthProfileSummary, commandClient, queryKeys, useDevices } from "../api";
import { Button } from "../components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../components/ui/dialog";
import { FormError } from "../components/ui/field";
import { rejectionText } from "../lib/errorText";
import { AuthProfileEditor } from "./AuthProfileEditor";
import { useAuthProfiles, useDeleteAuthProfile } from "./hooks";
import { plural } from "./tree";

function EnrolmentBadge({ profile, onSetValue }: { profile: AuthProfileSummary; onSetValue(): void }) {
  const enrolled = useQuery({
    queryKey: queryKeys.authProfileEnrolled(profile.name),
    queryFn: () => commandClient.testSecretResolve(profile.name),
    retry: false,
    staleTime: 30_000,
    enabled: profile.backend === "keyring",
  });
  if (profile.backend !== "keyring" || !enrolled.isError) return null;
  return (
    <button
      type="button"
      data-testid={`auth-profile-not-enrolled-${profile.name}`}
      title="Click to set the secret value"
      onClick={onSetValue}
      className="rounded border border-amber-500/50 bg-amber-500/10 px-1.5 py-0.5 text-[11px] text-amber-700 dark:text-amber-300"
    >
      Secret not enrolled · Set value
    </button>
  );
}

export function AuthProfileRow({
  profile,
  usingDevices,
  onEdit,
  onDelete,
  onSetValue,
}: {
  profile: AuthProfileSummary;
  usingDevices: readonly string[];
  onEdit(): void;
  onDelete(): void;
  onSetValue(): void;
}) {
  const [showUsage, setShowUsage] = useState(false);
  const n = profile.name;
  return (
    <li data-testid={`auth-profile-row-${n}`} className="flex flex-col gap-1 border-b px-3 py-2 last:border-b-0">
      <div className="flex items-center gap-2">
        <span className="font-mono text-sm font-medium">{n}</span>
        <span className="rounded bg-muted px-1.5 py-0.5 text-[11px]">{profile.backend}</span>
        <EnrolmentBadge profile={profile} onSetValue={onSetValue} />
        {usingDevices.length > 0 ? (
          <button
            type="button"
            className="text-xs text-primary underline-offset-2 hover:underline"
            data-testid={`auth-profile-usage-${n}`}
            onClick={() => setShowUsage((s) => !s)}
          >
            Used by {usingDevices.length}
          </button>
        ) : (
          <span className="text-xs text-muted-foreground">Unused</span>
        )}
        <span className="ml-auto flex gap-1">
          <Button
            variant="ghost"
            size="icon"
            aria-label={`Edit ${n}`}
            data-testid={`auth-profile-edit-${n}`}
            onClick={onEdit}
          >
            <Pencil />
          </Button>
          <Button
            variant="ghost"
            size="icon"
            aria-label={`Delete ${n}`}
            data-testid={`auth-profile-delete-${n}`}
            onClick={onDelete}
          >
            <Trash2 />
          </Button>
        </span>
      </div>
      <span className="text-xs text-muted-foreground">{profile.username}</span>
      {showUsage ? (
        <span data-testid={`auth-profile-usage-list-${n}`} className="font-mono text-xs">
          {usingDevices.join(", ")}
        </span>
      ) : null}
    </li>
  );
}

type EditorState =
  { mode: "closed" } | { mode: "add" } | { mode: "edit"; profile: AuthProfileSummary; focusSecret: boolean };

function DeleteProfileAlert({
  profile,
  users,
  onClose,
}: {
  profile: AuthProfileSummary;
  users: readonly string[];
  onClose(): void;
}) {
  const del = useDeleteAuthProfile();
  const inUse = users.length > 0;
  return (
    <Dialog open onOpenChange={(o) => !o && !del.isPending && onClose()}>
      <DialogContent data-testid="auth-profile-delete-alert" role="alertdialog" hideClose>
        <DialogHeader>
          <DialogTitle>{inUse ? `Can't delete ${profile.name}` : `Delete ${profile.name}?`}</DialogTitle>
          <DialogDescription asChild>
            {inUse ? (
              <div>
                <p>
                  {users.length === 1
                    ? "1 device references this profile:"
                    : `${users.length} devices reference this profile:`}
                </p>
                <ul className="my-2 font-mono text-xs">
                  {users.map((u) => (
                    <li key={u}>{u}</li>
                  ))}
                </ul>
                <p>
                  {users.length === 1
                    ? "Reassign that device to a different profile before deleting."
                    : "Reassign those devices to a different profile before deleting."}
                </p>
              </div>
            ) : (
              <p>
                The profile will be removed from the inventory. The secret itself (keychain entry, agent key, …) stays
                where it is.
              </p>
            )}
          </DialogDescription>
        </DialogHeader>
        <FormError message={del.error ? rejectionText(del.error) : undefined} />
        <DialogFooter>
          {inUse ? (
            <Button variant="outline" onClick={onClose}>
              Close
            </Button>
          ) : (
            <>
              <Button variant="outline" disabled={del.isPending} onClick={onClose}>
                Cancel
              </Button>
              <Button
                variant="destructive"
                data-testid="auth-profile-delete-confirm"
                disabled={del.isPending}
                onClick={() => del.mutate(profile.name, { onSuccess: onClose })}
              >
                {del.isPending ? "Deleting..." : "Delete"}
              </Button>
            </>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function AuthProfileManager({ open, onOpenChange }: { open: boolean; onOpenChange(o: boolean): void }) {
  const profiles = useAuthProfiles(open);
  const devices = useDevices();
  const [editor, setEditor] = useState<EditorState>({ mode: "closed" });
  const [deleting, setDeleting] = useState<AuthProfileSummary | null>(null);
  const usage = (name: string) => (devices.data ?? []).filter((d) => d.auth === name).map((d) => d.id);
  const list = profiles.data ?? [];
  const newButton = (
    <Button size="sm" data-testid="auth-profile-add" onClick={() => setEditor({ mode: "add" })}>
      <Plus /> New profile
    </Button>
  );
  return (
    <>
      <Dialog open={open} onOpenChange={onOpenChange}>
        <DialogContent data-testid="auth-profile-manager" className="max-w-xl">
          <DialogHeader>
            <DialogTitle className="flex items-center gap-2">
              <KeyRound className="size-4" /> Auth profiles
            </DialogTitle>
            <DialogDescription>
              A profile names where a credential is kept (OS keychain, SSH agent, 1Password, …); the secret itself never
              enters the inventory file.
            </DialogDescription>
          </DialogHeader>
          <div className="flex items-center justify-between">
            <span className="text-xs text-muted-foreground">{plural(list.length, "profile", "profiles")}</span>
            {newButton}
          </div>
          {profiles.isPending ? (
            <p className="text-sm text-muted-foreground">Loading profiles...</p>
          ) : list.length === 0 ? (
            <div className="flex flex-col items-center gap-2 py-6 text-center text-sm">
              <p className="font-medium">No auth profiles yet</p>
              <p className="text-muted-foreground">Create a profile so devices can reference it for SSH credentials.</p>
              <Button size="sm" onClick={() => setEditor({ mode: "add" })}>
                <Plus /> New profile
              </Button>
            </div>
          ) : (
            <ul data-testid="auth-profile-list" className="max-h-[60vh] overflow-y-auto rounded-md border">
              {list.map((p) => (
                <AuthProfileRow
                  key={p.name}
                  profile={p}
                  usingDevices={usage(p.name)}
                  onEdit={() => setEditor({ mode: "edit", profile: p, focusSecret: false })}
                  onSetValue={() => setEditor({ mode: "edit", profile: p, focusSecret: true })}
                  onDelete={() => setDeleting(p)}
                />
              ))}
            </ul>
          )}
        </DialogContent>
      </Dialog>
      <AuthProfileEditor
        open={editor.mode !== "closed"}
        onOpenChange={(o) => !o && setEditor({ mode: "closed" })}
        mode={editor.mode === "edit" ? "edit" : "add"}
        {...(editor.mode === "edit"
          ? {
              existingName: editor.profile.name,
              existingMeta: editor.profile,
              focusSecretValueOnOpen: editor.focusSecret,
            }
          : {})}
      />
      {deleting ? (
        <DeleteProfileAlert profile={deleting} users={usage(deleting.name)} onClose={() => setDeleting(null)} />
      ) : null}
    </>
  );
}
