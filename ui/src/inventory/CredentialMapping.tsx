// The import view's second step: every login of the parsed file points at an
// auth profile; key and agent logins become profiles with one click.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { KeyRound, Plus } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { commandClient, queryKeys, type AuthProfileSummary, type KeyProbe, type SshKeyStatus } from "../api";
import { Button } from "../components/ui/button";
import { Input } from "../components/ui/input";
import { cn } from "../lib/cn";
import { rejectionText } from "../lib/errorText";
import { toastError, toastSuccess } from "../lib/toast";
import { AuthProfileEditor } from "./AuthProfileEditor";
import {
  namesUser,
  needsPassphrase,
  profilesToCreate,
  readyForCreation,
  reuseChoices,
  userNameFor,
  type KeyVerdict,
} from "./importState";
import { plural } from "./tree";

export const selectClass =
  "h-8 rounded-md border border-input bg-background px-2 text-sm shadow-sm focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50";

function Badge({
  tone,
  title,
  children,
}: {
  tone: "muted" | "green" | "amber" | "red";
  title?: string;
  children: string;
}) {
  const tones = {
    muted: "bg-muted text-muted-foreground",
    green: "bg-green-500/15 text-green-700 dark:text-green-400",
    amber: "bg-amber-500/15 text-amber-700 dark:text-amber-400",
    red: "bg-red-500/15 text-red-700 dark:text-red-400",
  };
  return (
    <span title={title} className={cn("rounded px-1.5 py-0.5 text-[11px] font-medium", tones[tone])}>
      {children}
    </span>
  );
}

function KeyBadge({ identity, status, checking }: { identity: KeyProbe; status?: SshKeyStatus; checking: boolean }) {
  if (identity.suggested_backend === "ssh_agent") return <Badge tone="muted">agent</Badge>;
  if (identity.suggested_backend !== "ssh_key") return null;
  if (!status) return checking ? <Badge tone="muted">checking…</Badge> : null;
  switch (status.status) {
    case "unencrypted":
      return <Badge tone="green">key ready</Badge>;
    case "encrypted":
      return <Badge tone="amber">encrypted</Badge>;
    case "unparseable":
      return (
        <Badge tone="red" title={status.hint}>
          can’t read key
        </Badge>
      );
    case "unreadable":
      return (
        <Badge tone="amber" title={status.detail}>
          not on this machine
        </Badge>
      );
  }
}

function explanation(i: KeyProbe): string {
  if (i.suggested_backend === "ssh_key") return i.key_path ? `SSH key — ${i.key_path}` : "SSH key";
  if (i.suggested_backend === "ssh_agent") return "Public-key / SSH agent — no secret to enter";
  return "Password — you'll enroll it once";
}

export function CredentialMappingStep({
  identities,
  rowCount,
  choices,
  onChoose,
  profiles,
}: {
  identities: readonly KeyProbe[];
  rowCount: number;
  choices: Readonly<Record<string, string>>;
  onChoose(identityKey: string, profileName: string): void;
  profiles: readonly AuthProfileSummary[];
}) {
  const qc = useQueryClient();
  const [passphrases, setPassphrases] = useState<Record<string, string>>({});
  const [userNames, setUserNames] = useState<Record<string, string>>({});
  const [creating, setCreating] = useState(false);
  const [editorFor, setEditorFor] = useState<KeyProbe | null>(null);

  useEffect(() => {
    for (const [key, name] of Object.entries(reuseChoices(identities, profiles, choices))) onChoose(key, name);
  }, [identities, profiles, choices, onChoose]);

  const keyPaths = useMemo(
    () =>
      [
        ...new Set(
          identities.filter((i) => i.suggested_backend === "ssh_key" && i.key_path).map((i) => i.key_path as string),
        ),
      ].sort(),
    [identities],
  );
  const probe = useQuery({
    queryKey: queryKeys.sshKeyProbe(keyPaths),
    queryFn: () => commandClient.probeSshKeys(keyPaths),
    enabled: keyPaths.length > 0,
    staleTime: 0,
  });
  const statuses = useMemo(() => new Map(probe.data?.map((v) => [v.path, v.verdict])), [probe.data]);
  const verdicts = useMemo(() => new Map([...statuses].map(([path, v]) => [path, v.status as KeyVerdict])), [statuses]);
  const verdictOf = (i: KeyProbe) => (i.key_path ? verdicts.get(i.key_path) : undefined);
  const typed = (i: KeyProbe) => passphrases[i.key] ?? "";

  const ready = identities.filter((i) => readyForCreation(i, choices[i.key], verdictOf(i), typed(i), userNames[i.key]));
  const waiting = identities.filter((i) => needsPassphrase(i, choices[i.key], verdictOf(i), typed(i))).length;
  const k = ready.length;

  const createReady = async () => {
    setCreating(true);
    try {
      const plan = profilesToCreate(
        ready,
        verdicts,
        passphrases,
        profiles.map((p) => p.name),
        userNames,
      );
      const failures: string[] = [];
      const failed = new Set<string>();
      let created = 0;
      for (const p of plan) {
        try {
          if (p.shared) {
            if (!failed.has(p.name)) onChoose(p.identityKey, p.name);
            continue;
          }
          await commandClient.addAuthProfile(p.name, p.profile);
          if (p.passphrase !== undefined) await commandClient.enrollSecret(p.name, p.passphrase);
          onChoose(p.identityKey, p.name);
          created += 1;
        } catch (e) {
          failed.add(p.name);
          failures.push(`${p.login}: ${rejectionText(e)}`);
        }
      }
      await qc.invalidateQueries({ queryKey: queryKeys.authProfiles });
      if (created > 0) toastSuccess(`Created ${plural(created, "key profile", "key profiles")}`);
      if (failures.length > 0) {
        toastError(`${plural(failures.length, "profile", "profiles")} couldn't be created`, {
          description: failures.join(" · "),
        });
      }
    } catch (e) {
      toastError(`Couldn't create profiles: ${rejectionText(e)}`);
    } finally {
      setCreating(false);
    }
  };

  return (
    <div data-testid="cred-step" className="mx-auto flex w-full max-w-3xl flex-col gap-4 p-6">
      <div>
        <h2 className="text-lg font-semibold">Map credentials</h2>
        <p className="mt-1 text-sm text-muted-foreground">
          {plural(identities.length, "distinct login", "distinct logins")} across {rowCount} connections. Key- and
          agent-based logins can be created for you in one click; point password logins at a profile (reuse one, or
          create a new one — you enter the secret once and it goes straight to your OS keychain).
        </p>
      </div>
      {k > 0 || waiting > 0 ? (
        <div
          data-testid="cred-batch-bar"
          className="flex items-center justify-between gap-3 rounded-md border bg-muted/40 px-3 py-2 text-sm"
        >
          <span>
            {k > 0
              ? `${k} key / agent ${k === 1 ? "login is" : "logins are"} ready to create automatically.`
              : "Enter the passphrases below to create your encrypted-key profiles."}
            {waiting > 0
              ? ` ${waiting} encrypted ${waiting === 1 ? "key needs" : "keys need"} a passphrase below.`
              : null}
          </span>
          <Button size="sm" data-testid="cred-batch-create" disabled={creating || k === 0} onClick={createReady}>
            {creating ? "Creating…" : `Create ${plural(k, "key profile", "key profiles")}`}
          </Button>
        </div>
      ) : null}
      {probe.isError ? (
        <p className="text-sm text-amber-700 dark:text-amber-400">
          Couldn't check your key files — you can still create profiles manually with “+ New”.
        </p>
      ) : null}
      <ul className="flex flex-col divide-y rounded-md border">
        {identities.map((i) => {
          const choice = choices[i.key] ?? "";
          const encryptedWaiting = !choice && i.suggested_backend === "ssh_key" && verdictOf(i) === "encrypted";
          const chosenProfile = profiles.find((p) => p.name === choice);
          const chosenWithoutUser = chosenProfile !== undefined && chosenProfile.username.trim() === "";
          return (
            <li key={i.key} data-testid={`cred-row-${i.key}`} className="flex flex-col gap-2 px-3 py-2.5">
              <div className="flex items-center gap-3">
                <KeyRound className="size-4 shrink-0 text-muted-foreground" />
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-2">
                    <span className="font-mono text-sm">{i.login}</span>
                    <span className="text-xs text-muted-foreground">{plural(i.count, "device", "devices")}</span>
                    <KeyBadge
                      identity={i}
                      checking={probe.isFetching}
                      {...(i.key_path && statuses.get(i.key_path) ? { status: statuses.get(i.key_path) } : {})}
                    />
                  </div>
                  <p className="truncate text-xs text-muted-foreground">{explanation(i)}</p>
                  {chosenWithoutUser ? (
                    <p data-testid={`cred-no-user-${i.key}`} className="text-xs text-red-600 dark:text-red-400">
                      Profile “{choice}” has no user name: these connections won’t be imported until it has one.
                    </p>
                  ) : null}
                </div>
                {profiles.length === 0 ? (
                  <span className="text-xs text-muted-foreground">No profiles yet — create one with “+ New”.</span>
                ) : (
                  <select
                    aria-label={`Profile for ${i.login}`}
                    data-testid={`cred-select-${i.key}`}
                    className={cn(selectClass, "w-60")}
                    value={choice}
                    onChange={(e) => onChoose(i.key, e.target.value)}
                  >
                    <option value="" disabled>
                      Reuse existing profile…
                    </option>
                    {profiles.map((p) => (
                      <option key={p.name} value={p.name}>
                        {p.name} ({p.username || "no user"} · {p.backend})
                      </option>
                    ))}
                  </select>
                )}
                <Button variant="outline" size="sm" data-testid={`cred-new-${i.key}`} onClick={() => setEditorFor(i)}>
                  <Plus /> New
                </Button>
              </div>
              {!namesUser(i) && !choice ? (
                <div className="flex items-center gap-3 pl-7">
                  <Input
                    aria-label={`User name for ${plural(i.count, "device", "devices")} without one`}
                    placeholder="User name"
                    data-testid={`cred-user-${i.key}`}
                    className="h-8 w-60"
                    value={userNames[i.key] ?? ""}
                    onChange={(e) => setUserNames((u) => ({ ...u, [i.key]: e.target.value }))}
                  />
                  <span className="text-xs text-muted-foreground">
                    These hosts name no user: enter the one to log in with.
                  </span>
                </div>
              ) : null}
              {encryptedWaiting ? (
                <div className="flex items-center gap-3 pl-7">
                  <Input
                    type="password"
                    placeholder="Key passphrase"
                    data-testid={`cred-passphrase-${i.key}`}
                    className="h-8 w-60"
                    value={typed(i)}
                    onChange={(e) => setPassphrases((p) => ({ ...p, [i.key]: e.target.value }))}
                  />
                  <span className="text-xs text-muted-foreground">
                    Encrypted key — saved to your OS keychain, never the inventory file.
                  </span>
                </div>
              ) : null}
            </li>
          );
        })}
      </ul>
      {editorFor ? (
        <AuthProfileEditor
          open
          onOpenChange={(o) => !o && setEditorFor(null)}
          mode="add"
          suggestion={{
            backend: editorFor.suggested_backend,
            ...(editorFor.key_path ? { ssh_key_path: editorFor.key_path } : {}),
            username: userNameFor(editorFor, userNames[editorFor.key]),
          }}
          onCreated={(name) => onChoose(editorFor.key, name)}
          focusSecretValueOnOpen
        />
      ) : null}
    </div>
  );
}
