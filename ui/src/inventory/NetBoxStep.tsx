// The import view's NetBox step: the device list of a NetBox instance
// compared with the inventory, with a decision for every difference.
import { useQuery } from "@tanstack/react-query";
import { Loader2, Network, RefreshCw } from "lucide-react";
import { useEffect, useState, type Dispatch } from "react";
import { commandClient, queryKeys, type AuthProfileSummary, type Device } from "../api";
import { Button } from "../components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../components/ui/dialog";
import { cn } from "../lib/cn";
import { rejectionText } from "../lib/errorText";
import { appStore, useAppStore } from "../stores/appStore";
import { selectClass } from "./CredentialMapping";
import { useApplyNetBoxSync } from "./hooks";
import { ImportPreviewTable } from "./ImportPreviewTable";
import {
  buildNetBoxPayload,
  countNetBoxChanges,
  importedGroups,
  leftOutRows,
  staleWithheldReasons,
  type ImportAction,
  type ImportState,
  type StaleAction,
} from "./importState";

const staleActionLabels: readonly [StaleAction, string][] = [
  ["keep", "Keep"],
  ["unlink", "Unlink"],
  ["delete", "Delete"],
];

function useNetBoxFetch(state: ImportState, dispatch: Dispatch<ImportAction>) {
  return async (activeOnly: boolean) => {
    const sessionId = state.netbox.sessionId;
    if (!sessionId) return;
    dispatch({ type: "NETBOX_FETCH_START" });
    try {
      const preview = await commandClient.previewNetboxSync(sessionId, activeOnly);
      dispatch({ type: "NETBOX_FETCH_OK", preview });
    } catch (e) {
      dispatch({ type: "NETBOX_FETCH_ERR", message: rejectionText(e) });
    }
  };
}

function FetchError({ message }: { message: string | null }) {
  if (message === null) return null;
  return (
    <div
      role="alert"
      data-testid="netbox-fetch-error"
      className="rounded-md border border-destructive/40 bg-destructive/10 p-3 text-sm text-red-600 dark:text-red-400"
    >
      {message}
    </div>
  );
}

function NetBoxFetchPanel({ state, dispatch }: { state: ImportState; dispatch: Dispatch<ImportAction> }) {
  const sessions = useQuery({ queryKey: queryKeys.apiSessions, queryFn: () => commandClient.listApiSessions() });
  const netboxSessions = (sessions.data ?? []).filter((s) => s.vendor === "netbox");
  const fetchPreview = useNetBoxFetch(state, dispatch);
  const { sessionId, fetching } = state.netbox;
  // The only NetBox controller is the one to fetch from.
  const only = netboxSessions.length === 1 ? netboxSessions[0]!.id : null;
  useEffect(() => {
    if (only !== null && !sessionId) dispatch({ type: "NETBOX_SET_SESSION", sessionId: only });
  }, [only, sessionId, dispatch]);
  const openNetBoxEditor = () => {
    const store = appStore.getState();
    store.setSidebarView("apis");
    store.openNewApiController("netbox");
  };
  return (
    <div className="mx-auto flex w-full max-w-2xl flex-col gap-4 p-6">
      <div>
        <h2 className="flex items-center gap-2 text-lg font-semibold">
          <Network className="size-5 text-primary" /> Sync from NetBox
        </h2>
        <p className="mt-1 text-sm text-muted-foreground">
          Pulls the device list from your NetBox and diffs it against this inventory: new devices to import, drifted
          fields to accept, and stale entries to review. Nothing is written until you commit, and NetBox is never
          written at all.
        </p>
      </div>
      {netboxSessions.length === 0 ? (
        <p data-testid="netbox-no-session" className="text-sm text-muted-foreground">
          No NetBox API session yet.{" "}
          <button
            type="button"
            data-testid="netbox-open-api-editor"
            className="font-medium text-primary underline underline-offset-2"
            onClick={openNetBoxEditor}
          >
            Add one in the APIs editor
          </button>{" "}
          (a new API controller with the NetBox preset), then come back here.
        </p>
      ) : (
        <div className="flex flex-col gap-3">
          <label htmlFor="netbox-session-select" className="text-sm font-medium">
            NetBox session
          </label>
          <select
            id="netbox-session-select"
            data-testid="netbox-session-select"
            className={selectClass}
            value={sessionId ?? ""}
            onChange={(e) => dispatch({ type: "NETBOX_SET_SESSION", sessionId: e.target.value })}
          >
            <option value="" disabled>
              Pick the NetBox controller
            </option>
            {netboxSessions.map((s) => (
              <option key={s.id} value={s.id}>
                {s.name} · {s.base_url ?? s.id}
              </option>
            ))}
          </select>
          <div className="flex gap-2">
            <Button
              data-testid="netbox-fetch"
              disabled={!sessionId || fetching}
              onClick={() => void fetchPreview(true)}
            >
              {fetching ? <Loader2 className="animate-spin" /> : null} Fetch active devices
            </Button>
            <Button
              variant="outline"
              data-testid="netbox-fetch-all"
              disabled={!sessionId || fetching}
              onClick={() => void fetchPreview(false)}
            >
              Fetch all statuses
            </Button>
          </div>
        </div>
      )}
      <FetchError message={state.netbox.fetchError} />
    </div>
  );
}

type NetBoxTab = "new" | "changed" | "stale";

function LeftOutNote({ text }: { text: string }) {
  if (text === "") return null;
  return (
    <p
      role="status"
      data-testid="netbox-review-left-out"
      className="mx-4 mb-2 rounded-md border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-xs text-amber-700 dark:text-amber-300"
    >
      {text}. Fix these rows to apply them too.
    </p>
  );
}

export function NetBoxStep({
  state,
  dispatch,
  errors,
  existingIds,
  existingGroups,
  profiles,
}: {
  state: ImportState;
  dispatch: Dispatch<ImportAction>;
  errors: ReadonlyMap<string, string[]>;
  existingIds: ReadonlySet<string>;
  existingGroups: readonly string[];
  profiles: readonly AuthProfileSummary[];
}) {
  const [tab, setTab] = useState<NetBoxTab>("new");
  const [skippedOpen, setSkippedOpen] = useState(false);
  const fetchPreview = useNetBoxFetch(state, dispatch);
  const { preview, fetching, changeAccepts, staleActions, defaultAuth } = state.netbox;
  if (!preview) return <NetBoxFetchPanel state={state} dispatch={dispatch} />;
  const toDelete = preview.stale.filter((s) => staleActions[s.device_id] === "delete").length;
  const withheld = staleWithheldReasons(preview);
  const tabButton = (value: NetBoxTab, label: string) => (
    <button
      type="button"
      role="tab"
      aria-selected={tab === value}
      data-testid={`netbox-tab-${value}`}
      onClick={() => setTab(value)}
      className={cn(
        "border-b-2 px-3 py-1.5 text-sm",
        tab === value ? "border-primary font-medium" : "border-transparent text-muted-foreground",
      )}
    >
      {label}
    </button>
  );
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div data-testid="netbox-summary" className="flex items-center gap-3 border-b px-4 py-2 text-sm">
        <span>
          Fetched {preview.fetched} from NetBox: {preview.new.length} new, {preview.changed.length} changed,{" "}
          {preview.stale.length} stale, {preview.unchanged} unchanged
        </span>
        {preview.skipped.length > 0 ? (
          <button
            type="button"
            className="text-muted-foreground underline underline-offset-2"
            onClick={() => setSkippedOpen((o) => !o)}
          >
            {preview.skipped.length} not importable
          </button>
        ) : null}
        <Button
          variant="outline"
          size="sm"
          className="ml-auto"
          data-testid="netbox-refetch"
          disabled={fetching}
          onClick={() => void fetchPreview(true)}
        >
          <RefreshCw className={cn(fetching && "animate-spin")} /> Re-fetch
        </Button>
      </div>
      {skippedOpen ? (
        <ul data-testid="netbox-skipped" className="mx-4 my-2 rounded-md border bg-muted/40 p-2 text-xs">
          {preview.skipped.map((s, i) => (
            <li key={i}>{s}</li>
          ))}
        </ul>
      ) : null}
      {state.netbox.fetchError !== null ? (
        <div className="px-4 pt-2">
          <FetchError message={state.netbox.fetchError} />
        </div>
      ) : null}
      <div role="tablist" className="flex gap-1 border-b px-4">
        {tabButton("new", `New (${preview.new.length})`)}
        {tabButton("changed", `Changed (${preview.changed.length})`)}
        {tabButton("stale", `Stale (${preview.stale.length})${toDelete > 0 ? ` · ${toDelete} to delete` : ""}`)}
      </div>
      {tab === "new" ? (
        preview.new.length === 0 ? (
          <p className="p-8 text-center text-sm text-muted-foreground">
            Nothing new: every NetBox device is already in this inventory.
          </p>
        ) : (
          <div className="flex min-h-0 flex-1 flex-col">
            <div className="flex flex-wrap items-center gap-3 px-4 py-2 text-sm">
              <label htmlFor="netbox-default-auth">Auth profile for imported devices</label>
              <select
                id="netbox-default-auth"
                data-testid="netbox-default-auth"
                className={cn(selectClass, "w-56")}
                value={defaultAuth}
                onChange={(e) => dispatch({ type: "NETBOX_SEED_AUTH", profileName: e.target.value })}
              >
                <option value="">Pick per row…</option>
                {profiles.map((p) => (
                  <option key={p.name} value={p.name}>
                    {p.name} ({p.username})
                  </option>
                ))}
              </select>
              <span className="text-xs text-muted-foreground">
                NetBox holds no device credentials, so pick which saved profile these use.
              </span>
            </div>
            <LeftOutNote text={leftOutRows(state.rows, errors)} />
            <ImportPreviewTable
              rows={state.rows}
              errors={errors}
              selected={state.selected}
              existingIds={existingIds}
              existingGroups={existingGroups}
              profiles={profiles}
              warnings={state.warnings}
              dispatch={dispatch}
            />
          </div>
        )
      ) : tab === "changed" ? (
        <div className="min-h-0 flex-1 overflow-auto p-4">
          {preview.changed.length === 0 ? (
            <p className="p-4 text-center text-sm text-muted-foreground">
              No drift: every matched device agrees with NetBox.
            </p>
          ) : (
            <div className="flex flex-col gap-3">
              {preview.changed.map((c) => (
                <div key={c.device_id} data-testid={`netbox-changed-${c.device_id}`} className="rounded-md border p-3">
                  <div className="mb-2 font-mono text-sm font-medium">{c.device_id}</div>
                  {c.changes.map((f) => (
                    <label key={f.field} className="flex items-center gap-2 py-0.5 text-sm">
                      <input
                        type="checkbox"
                        data-testid={`netbox-change-${c.device_id}-${f.field}`}
                        checked={!!changeAccepts[c.device_id]?.[f.field]}
                        onChange={() =>
                          dispatch({ type: "NETBOX_TOGGLE_CHANGE", deviceId: c.device_id, field: f.field })
                        }
                      />
                      <span className="w-16 text-muted-foreground">{f.field}</span>
                      <span className="font-mono text-muted-foreground line-through">{f.current || "(none)"}</span>
                      <span>→</span>
                      <span className="font-mono">{f.incoming}</span>
                    </label>
                  ))}
                </div>
              ))}
            </div>
          )}
        </div>
      ) : (
        <div className="min-h-0 flex-1 overflow-auto p-4">
          {withheld.length > 0 ? (
            <div data-testid="netbox-stale-withheld" className="flex flex-col gap-2 p-4 text-sm">
              <p>
                No device is shown as stale: the fetch did not read the whole device list, so a device missing from it
                may still be in NetBox. Fetch again once the cause below is fixed.
              </p>
              <ul className="list-disc pl-5 text-xs text-muted-foreground">
                {withheld.map((w, i) => (
                  <li key={i}>{w}</li>
                ))}
              </ul>
            </div>
          ) : preview.stale.length === 0 ? (
            <p className="p-4 text-center text-sm text-muted-foreground">
              Nothing stale: every synced device still exists in NetBox.
            </p>
          ) : (
            <div className="flex flex-col gap-3">
              <p className="text-sm text-muted-foreground">
                These devices carry a NetBox link that no longer matches anything in the pull.{" "}
                <span className="font-medium text-foreground">Keep</span> leaves them untouched,{" "}
                <span className="font-medium text-foreground">Unlink</span> clears the NetBox link,{" "}
                <span className="font-medium text-foreground">Delete</span> removes the device from this inventory
                (confirmed before commit).
              </p>
              {preview.stale.map((s) => {
                const chosen = staleActions[s.device_id] ?? "keep";
                return (
                  <div key={s.device_id} className="flex items-center gap-3 rounded-md border px-3 py-2">
                    <div className="min-w-0 flex-1">
                      <div className="font-mono text-sm">{s.device_id}</div>
                      <div className="text-xs text-muted-foreground">
                        {s.host} · NetBox id {s.netbox_id}
                      </div>
                    </div>
                    <div role="radiogroup" aria-label={s.device_id} className="flex gap-1">
                      {staleActionLabels.map(([action, label]) => (
                        <Button
                          key={action}
                          role="radio"
                          aria-checked={chosen === action}
                          size="xs"
                          data-testid={`netbox-stale-${s.device_id}-${action}`}
                          variant={chosen === action ? (action === "delete" ? "destructive" : "default") : "outline"}
                          onClick={() => dispatch({ type: "NETBOX_SET_STALE", deviceId: s.device_id, action })}
                        >
                          {label}
                        </Button>
                      ))}
                    </div>
                  </div>
                );
              })}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

export function NetBoxApplyButton({
  state,
  dispatch,
  errors,
  devices,
}: {
  state: ImportState;
  dispatch: Dispatch<ImportAction>;
  errors: ReadonlyMap<string, string[]>;
  devices: readonly Device[];
}) {
  const apply = useApplyNetBoxSync();
  const closeImport = useAppStore((s) => s.closeImport);
  const expandGroups = useAppStore((s) => s.expandGroups);
  const setActiveDeviceId = useAppStore((s) => s.setActiveDeviceId);
  const [confirming, setConfirming] = useState(false);
  const { preview, changeAccepts, staleActions, fetching } = state.netbox;
  const payload = buildNetBoxPayload(state.rows, errors, preview, changeAccepts, staleActions, devices);
  const x = countNetBoxChanges(payload);
  const run = async () => {
    dispatch({ type: "COMMIT_START" });
    try {
      await apply.mutateAsync(payload);
    } catch (e) {
      dispatch({ type: "COMMIT_ERR", message: rejectionText(e) });
      return;
    }
    expandGroups(importedGroups(payload.adds));
    const first = payload.adds[0];
    if (first) setActiveDeviceId(first.id);
    closeImport();
  };
  const n = payload.deletes.length;
  const leftOut = preview ? leftOutRows(state.rows, errors) : "";
  return (
    <>
      {leftOut !== "" ? (
        <span
          data-testid="netbox-left-out"
          title={leftOut}
          className="ml-4 mr-3 min-w-0 flex-1 truncate text-right text-xs text-amber-700 dark:text-amber-300"
        >
          {leftOut}
        </span>
      ) : null}
      <Button
        data-testid="netbox-commit"
        disabled={x === 0 || apply.isPending || fetching}
        onClick={() => (n > 0 ? setConfirming(true) : void run())}
      >
        {apply.isPending ? "Applying…" : `Apply ${x} ${x === 1 ? "change" : "changes"}`}
      </Button>
      <Dialog open={confirming} onOpenChange={setConfirming}>
        <DialogContent data-testid="netbox-confirm-dialog">
          <DialogHeader>
            <DialogTitle>{`Delete ${n} ${n === 1 ? "device" : "devices"} from the inventory?`}</DialogTitle>
            <DialogDescription>
              These devices are marked Delete in the Stale tab: {payload.deletes.join(", ")}. This removes them from
              Velmora only; NetBox is never written, and saved credentials in your keychain are untouched.
            </DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" onClick={() => setConfirming(false)}>
              Cancel
            </Button>
            <Button
              variant="destructive"
              data-testid="netbox-confirm-deletes"
              onClick={() => {
                setConfirming(false);
                void run();
              }}
            >
              Delete and apply
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </>
  );
}
