// The import view: a file of another client's saved sessions (or a NetBox
// instance) becomes inventory devices, after the user has mapped the logins
// and reviewed every row. Nothing is written before the commit.
import { withInlineCode } from "../lib/inlineCode";
import { Cloud, FileCode, FileSpreadsheet, FileText, FolderInput, Import, Loader2, Server, X } from "lucide-react";
import { useCallback, useMemo, useReducer, type Dispatch } from "react";
import { chooseOpenPath, commandClient, type ImportSource, useDevices } from "../api";
import { Button } from "../components/ui/button";
import { rejectionText } from "../lib/errorText";
import { toastInfo } from "../lib/toast";
import { useAppStore } from "../stores/appStore";
import { CredentialMappingStep } from "./CredentialMapping";
import { useAuthProfiles, useGroups, useImportConnections } from "./hooks";
import { ImportPreviewTable } from "./ImportPreviewTable";
import {
  importedGroups,
  importReducer,
  importSources,
  initialImportState,
  pickerGroups,
  planImport,
  stepLabels,
  unmatchedJumpText,
  validateImportRows,
  type ImportAction,
  type ImportState,
} from "./importState";
import { NetBoxApplyButton, NetBoxStep } from "./NetBoxStep";

const sourceIcons: Record<ImportSource, typeof FileCode> = {
  secure_crt: FileCode,
  ssh_config: FileText,
  mt_putty: Server,
  moba_xterm: FolderInput,
  csv: FileSpreadsheet,
};

function ImportSourceStep({ state, dispatch }: { state: ImportState; dispatch: Dispatch<ImportAction> }) {
  const choose = async (source: (typeof importSources)[number]) => {
    let path: string | null;
    try {
      path = await chooseOpenPath({
        title: `Choose your ${source.label} file`,
        ...(source.extensions.length > 0
          ? {
              filters: [
                { name: source.label, extensions: source.extensions },
                { name: "All files", extensions: ["*"] },
              ],
            }
          : {}),
      });
    } catch (e) {
      dispatch({ type: "PARSE_ERR", message: rejectionText(e) });
      return;
    }
    if (path === null) return;
    dispatch({ type: "PARSE_START", format: source.value, path });
    try {
      const preview = await commandClient.previewImport(source.value, path);
      if (preview.rows.length === 0)
        dispatch({ type: "PARSE_ERR", message: "No connections were found in that file." });
      else
        dispatch({ type: "PARSE_OK", rows: preview.rows, identities: preview.identities, warnings: preview.warnings });
    } catch (e) {
      dispatch({ type: "PARSE_ERR", message: rejectionText(e) });
    }
  };
  return (
    <div className="mx-auto flex w-full max-w-2xl flex-col gap-4 p-6">
      <div>
        <h2 className="text-lg font-semibold">Import connections</h2>
        <p className="mt-1 text-sm text-muted-foreground">
          Pick where your saved sessions come from. Velmora reads host, port, username, folder, and key-file paths —
          never your stored passwords.
        </p>
      </div>
      <div className="grid grid-cols-2 gap-3">
        {importSources.map((s) => {
          const Icon = sourceIcons[s.value];
          return (
            <button
              key={s.value}
              type="button"
              data-testid={`import-source-${s.value}`}
              disabled={state.parsing}
              onClick={() => void choose(s)}
              className="flex items-start gap-3 rounded-lg border p-4 text-left hover:bg-accent disabled:opacity-50"
            >
              <Icon className="mt-0.5 size-5 shrink-0 text-primary" />
              <span>
                <span className="block text-sm font-medium">{s.label}</span>
                <span className="block text-xs text-muted-foreground">{s.hint}</span>
              </span>
            </button>
          );
        })}
      </div>
      <div className="text-xs font-medium uppercase tracking-wide text-muted-foreground">
        Or sync from a live source
      </div>
      <button
        type="button"
        data-testid="import-source-netbox"
        disabled={state.parsing}
        onClick={() => dispatch({ type: "NETBOX_OPEN" })}
        className="flex items-start gap-3 rounded-lg border p-4 text-left hover:bg-accent disabled:opacity-50"
      >
        <Cloud className="mt-0.5 size-5 shrink-0 text-primary" />
        <span>
          <span className="block text-sm font-medium">NetBox</span>
          <span className="block text-xs text-muted-foreground">
            Diff a NetBox instance against this inventory: import new devices, accept drift, review stale ones
          </span>
        </span>
      </button>
      {state.parsing ? (
        <p className="flex items-center gap-2 text-sm text-muted-foreground">
          <Loader2 className="size-4 animate-spin" /> Reading and analyzing…
        </p>
      ) : null}
      {state.parseError ? (
        <div
          role="alert"
          data-testid="import-parse-error"
          className="rounded-md border border-destructive/40 bg-destructive/10 p-3 text-sm text-red-600 dark:text-red-400"
        >
          {withInlineCode(state.parseError)}
        </div>
      ) : null}
    </div>
  );
}

export function ImportView() {
  const [state, dispatch] = useReducer(importReducer, initialImportState);
  const closeImport = useAppStore((s) => s.closeImport);
  const expandGroups = useAppStore((s) => s.expandGroups);
  const setActiveDeviceId = useAppStore((s) => s.setActiveDeviceId);
  const devicesQuery = useDevices();
  const groupsQuery = useGroups();
  const profilesQuery = useAuthProfiles();
  const importConnections = useImportConnections();
  const devices = useMemo(() => devicesQuery.data ?? [], [devicesQuery.data]);
  const profiles = useMemo(() => profilesQuery.data ?? [], [profilesQuery.data]);
  const existingIds = useMemo(() => new Set(devices.map((d) => d.id)), [devices]);
  const existingGroups = useMemo(() => pickerGroups(groupsQuery.data ?? [], devices), [groupsQuery.data, devices]);
  const errors = useMemo(
    () => validateImportRows(state.rows, existingIds, profiles),
    [state.rows, existingIds, profiles],
  );
  const choose = useCallback(
    (identityKey: string, profileName: string) => dispatch({ type: "SET_CREDENTIAL", identityKey, profileName }),
    [],
  );

  const importable = state.rows.filter((r) => r.include && !errors.has(r.key)).length;
  const commit = async () => {
    dispatch({ type: "COMMIT_START" });
    const plan = planImport(state.rows, errors, devices);
    try {
      await importConnections.mutateAsync(plan.devices);
    } catch (e) {
      dispatch({ type: "COMMIT_ERR", message: rejectionText(e) });
      return;
    }
    if (plan.unmatched > 0) toastInfo(unmatchedJumpText(plan.unmatched));
    expandGroups(importedGroups(plan.devices));
    const first = plan.devices[0];
    if (first) setActiveDeviceId(first.id);
    closeImport();
  };

  const back = { source: null, credentials: "source", preview: "credentials", netbox: "source" } as const;
  const previous = back[state.step];

  let body: React.ReactNode;
  switch (state.step) {
    case "source":
      body = <ImportSourceStep state={state} dispatch={dispatch} />;
      break;
    case "credentials":
      body = (
        <div className="min-h-0 flex-1 overflow-auto">
          <CredentialMappingStep
            identities={state.identities}
            rowCount={state.rows.length}
            choices={state.credentialChoices}
            onChoose={choose}
            profiles={profiles}
          />
        </div>
      );
      break;
    case "preview":
      body = (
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
      );
      break;
    case "netbox":
      body = (
        <NetBoxStep
          state={state}
          dispatch={dispatch}
          errors={errors}
          existingIds={existingIds}
          existingGroups={existingGroups}
          profiles={profiles}
        />
      );
      break;
  }

  return (
    <div data-testid="import-view" className="flex h-full min-h-0 flex-col">
      <header className="flex h-12 shrink-0 items-center gap-2 border-b px-4">
        <Import className="size-4 text-muted-foreground" />
        <span className="text-sm font-semibold">Import connections</span>
        <span data-testid="import-step-label" className="text-xs text-muted-foreground">
          {stepLabels[state.step]}
        </span>
        <Button
          variant="ghost"
          size="icon"
          className="ml-auto"
          aria-label="Cancel import"
          title="Cancel"
          onClick={closeImport}
        >
          <X />
        </Button>
      </header>
      <div className="flex min-h-0 flex-1 flex-col overflow-auto">{body}</div>
      {state.commitError !== null ? (
        <div
          role="alert"
          data-testid="import-commit-error"
          className="border-t border-destructive/40 bg-destructive/10 px-4 py-2 text-sm text-red-600 dark:text-red-400"
        >
          Import failed — nothing was written. {withInlineCode(state.commitError)}
        </div>
      ) : null}
      {previous !== null ? (
        <footer className="flex h-14 shrink-0 items-center justify-between border-t px-4">
          <Button variant="outline" onClick={() => dispatch({ type: "GOTO", step: previous })}>
            Back
          </Button>
          {state.step === "credentials" ? (
            <Button data-testid="import-continue" onClick={() => dispatch({ type: "SEED_AUTH_DEFAULTS" })}>
              Continue to review
            </Button>
          ) : state.step === "preview" ? (
            <Button
              data-testid="import-commit"
              disabled={importable === 0 || importConnections.isPending}
              onClick={() => void commit()}
            >
              {importConnections.isPending ? "Importing…" : `Import ${importable}`}
            </Button>
          ) : (
            <NetBoxApplyButton state={state} dispatch={dispatch} errors={errors} devices={devices} />
          )}
        </footer>
      ) : null}
    </div>
  );
}
