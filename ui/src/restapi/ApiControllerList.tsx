// The APIs sidebar's contents: the controllers by group, each with its
// built-in and saved requests, the search, and the add, edit and delete dialogs.
import { useQueryClient } from "@tanstack/react-query";
import { ChevronDown, ChevronRight, Folder, Pencil, Plus, RefreshCw, Trash2 } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { queryKeys, type ApiSession } from "../api";
import { Input } from "../components/ui/input";
import { ConfirmDeleteDialog } from "../components/ui/confirm-delete-dialog";
import { rejectionText } from "../lib/errorText";
import { cn } from "../lib/cn";
import type { ApiRequest } from "../stores/apiCollections";
import { appStore, useAppStore } from "../stores/appStore";
import { ApiControllerEditor } from "./ApiControllerEditor";
import { builtinCollectionFor } from "./catalogue";
import { CollectionFolderTree, SavedCollectionsBlock, indent, useToggleSet } from "./CollectionViews";
import {
  API_KIND_LABELS,
  buildApiControllerGroups,
  filterApiSessions,
  type ApiControllerGroup,
} from "./controllerForm";
import { useApiSessions, useDeleteApiSession } from "./hooks";
import type { SidebarParts } from "../components/ui/sidebar-parts";

type DialogState =
  { kind: "none" } | { kind: "add"; vendor?: string } | { kind: "edit" | "delete"; session: ApiSession };

export interface ApiSidebarState {
  dialog: DialogState;
  setDialog(d: DialogState): void;
  query: string;
  setQuery(q: string): void;
}

export function useApiSidebarState(): ApiSidebarState {
  const [dialog, setDialog] = useState<DialogState>({ kind: "none" });
  const [query, setQuery] = useState("");
  return { dialog, setDialog, query, setQuery };
}

/** The API view's sidebar: the controllers, grouped, with their header buttons. */
export function useApiSidebarParts(): SidebarParts {
  const state = useApiSidebarState();
  return { actions: <ApiSidebarActions state={state} />, body: <ApiSidebarContent state={state} /> };
}

const ICON_BUTTON = "rounded p-1 text-muted-foreground hover:bg-accent hover:text-foreground";

/** The header's buttons: refresh and add. */
export function ApiSidebarActions({ state }: { state: ApiSidebarState }) {
  const qc = useQueryClient();
  const { isFetching } = useApiSessions();
  return (
    <>
      <button
        type="button"
        className={ICON_BUTTON}
        aria-label="Refresh controllers"
        title="Refresh controllers"
        onClick={() => void qc.invalidateQueries({ queryKey: queryKeys.apiSessions })}
      >
        <RefreshCw className={cn("size-4", isFetching && "animate-spin")} />
      </button>
      <button
        type="button"
        className={ICON_BUTTON}
        aria-label="Add controller"
        title="New API controller"
        onClick={() => state.setDialog({ kind: "add" })}
      >
        <Plus className="size-4" />
      </button>
    </>
  );
}

interface RowCallbacks {
  launch(s: ApiSession): void;
  edit(s: ApiSession): void;
  remove(s: ApiSession): void;
  load(s: ApiSession, r: ApiRequest): void;
}

function ApiControllerRow({
  session,
  depth,
  expanded,
  toggle,
  callbacks,
}: {
  session: ApiSession;
  depth: number;
  expanded: boolean;
  toggle(): void;
  callbacks: RowCallbacks;
}) {
  const [collapsedFolders, toggleFolder] = useToggleSet();
  const builtin = builtinCollectionFor(session.vendor, session.kind);
  const subtitle = `${session.vendor} · ${API_KIND_LABELS[session.kind]}${session.host ? ` · ${session.host}` : ""}`;
  return (
    <div data-testid={`api-controller-${session.id}`}>
      {/* The row's buttons lie over its end, so showing them moves nothing under the pointer. */}
      <div className="group relative flex items-center hover:bg-accent/60" style={indent(depth)}>
        <button
          type="button"
          className="rounded p-0.5 text-muted-foreground"
          aria-label={expanded ? `Collapse ${session.name} endpoints` : `Show ${session.name} endpoints`}
          aria-expanded={expanded}
          onClick={toggle}
        >
          {expanded ? <ChevronDown className="size-3.5" /> : <ChevronRight className="size-3.5" />}
        </button>
        <button
          type="button"
          className="flex min-w-0 flex-1 flex-col py-1 pl-1 text-left"
          title={`Launch ${session.name}`}
          onClick={() => callbacks.launch(session)}
        >
          <span className="truncate text-sm">{session.name}</span>
          <span className="truncate text-[11px] text-muted-foreground">{subtitle}</span>
        </button>
        <span className="absolute right-1 top-1/2 hidden -translate-y-1/2 gap-0.5 rounded bg-accent group-focus-within:flex group-hover:flex">
          <button
            type="button"
            className={ICON_BUTTON}
            aria-label="Edit"
            title="Edit"
            onClick={() => callbacks.edit(session)}
          >
            <Pencil className="size-3.5" />
          </button>
          <button
            type="button"
            className={ICON_BUTTON}
            aria-label="Delete"
            title="Delete"
            onClick={() => callbacks.remove(session)}
          >
            <Trash2 className="size-3.5" />
          </button>
        </span>
      </div>
      {expanded ? (
        <div className="pb-1">
          {builtin ? (
            <CollectionFolderTree
              folder={builtin.root}
              depth={depth + 1}
              collapsed={collapsedFolders}
              toggle={toggleFolder}
              pick={(r) => callbacks.load(session, r)}
            />
          ) : null}
          <SavedCollectionsBlock controller={session} depth={depth + 1} pick={(r) => callbacks.load(session, r)} />
        </div>
      ) : null}
    </div>
  );
}

function ApiControllerGroupTree({
  node,
  depth,
  collapsedGroups,
  toggleGroup,
  expanded,
  toggleExpanded,
  callbacks,
}: {
  node: ApiControllerGroup;
  depth: number;
  collapsedGroups: ReadonlySet<string>;
  toggleGroup(path: string): void;
  expanded: ReadonlySet<string>;
  toggleExpanded(id: string): void;
  callbacks: RowCallbacks;
}) {
  return (
    <>
      {node.sessions.map((s) => (
        <ApiControllerRow
          key={s.id}
          session={s}
          depth={depth}
          expanded={expanded.has(s.id)}
          toggle={() => toggleExpanded(s.id)}
          callbacks={callbacks}
        />
      ))}
      {node.children.map((child) => {
        const open = !collapsedGroups.has(child.path);
        return (
          <div key={child.path}>
            <button
              type="button"
              className="flex w-full items-center gap-1 py-1 pr-2 text-left text-xs font-medium hover:bg-accent/60"
              style={indent(depth, 8)}
              aria-expanded={open}
              onClick={() => toggleGroup(child.path)}
            >
              {open ? <ChevronDown className="size-3" /> : <ChevronRight className="size-3" />}
              <Folder className="size-3.5 text-muted-foreground" />
              <span className="truncate">{child.name}</span>
            </button>
            {open ? (
              <ApiControllerGroupTree
                node={child}
                depth={depth + 1}
                collapsedGroups={collapsedGroups}
                toggleGroup={toggleGroup}
                expanded={expanded}
                toggleExpanded={toggleExpanded}
                callbacks={callbacks}
              />
            ) : null}
          </div>
        );
      })}
    </>
  );
}

/** The search field, the list and the dialogs. */
export function ApiSidebarContent({ state }: { state: ApiSidebarState }) {
  const { data, error, isPending } = useApiSessions();
  const openApiTab = useAppStore((s) => s.openApiTab);
  const launchApiRequest = useAppStore((s) => s.launchApiRequest);
  const remove = useDeleteApiSession();
  const [collapsedGroups, toggleGroup] = useToggleSet();
  const [expanded, toggleExpanded] = useToggleSet();
  const sessions = useMemo(() => (error ? [] : (data ?? [])), [data, error]);
  const query = state.query.trim();
  const tree = useMemo(() => buildApiControllerGroups(sessions), [sessions]);
  const matching = useMemo(() => filterApiSessions(sessions, query), [sessions, query]);
  const { dialog, setDialog } = state;
  // Another view (the NetBox sync) may ask for a new controller of a vendor.
  const askedVendor = useAppStore((s) => s.newApiControllerVendor);
  useEffect(() => {
    if (askedVendor === null) return;
    setDialog({ kind: "add", vendor: askedVendor });
    appStore.getState().consumeNewApiController();
  }, [askedVendor, setDialog]);
  const callbacks: RowCallbacks = {
    launch: (s) => openApiTab(s.id, s.name),
    edit: (s) => setDialog({ kind: "edit", session: s }),
    remove: (s) => setDialog({ kind: "delete", session: s }),
    load: (s, r) => launchApiRequest(s.id, s.name, r),
  };
  const close = (o: boolean) => {
    if (!o) setDialog({ kind: "none" });
  };
  let list;
  if (isPending) list = <p className="px-4 py-8 text-center text-xs text-muted-foreground">Loading...</p>;
  else if (sessions.length === 0 || (query !== "" && matching.length === 0))
    list =
      query !== "" ? (
        <p className="px-4 py-8 text-center text-xs text-muted-foreground">No controllers match your search.</p>
      ) : (
        <div className="px-4 py-8 text-center text-xs leading-5 text-muted-foreground">
          <p>No API controllers yet.</p>
          <p>Click + New API controller to connect a controller's REST API: UniFi, NetBox, Meraki, Apstra and more.</p>
          <button
            type="button"
            className="mt-2 text-primary hover:underline"
            onClick={() => setDialog({ kind: "add" })}
          >
            + New API controller
          </button>
        </div>
      );
  else if (query !== "")
    list = matching.map((s) => (
      <ApiControllerRow
        key={s.id}
        session={s}
        depth={0}
        expanded={expanded.has(s.id)}
        toggle={() => toggleExpanded(s.id)}
        callbacks={callbacks}
      />
    ));
  else
    list = (
      <ApiControllerGroupTree
        node={tree}
        depth={0}
        collapsedGroups={collapsedGroups}
        toggleGroup={toggleGroup}
        expanded={expanded}
        toggleExpanded={toggleExpanded}
        callbacks={callbacks}
      />
    );
  return (
    <div className="flex flex-col">
      <div className="p-2">
        <Input
          className="h-8 text-sm"
          placeholder="Search controllers..."
          aria-label="Search controllers"
          value={state.query}
          onChange={(e) => state.setQuery(e.target.value)}
        />
      </div>
      {error ? (
        <div
          role="alert"
          className="mx-2 mb-2 rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-xs text-red-600 dark:text-red-300"
        >
          {rejectionText(error)}
        </div>
      ) : null}
      <div data-testid="api-controller-list">{list}</div>
      <ApiControllerEditor
        open={dialog.kind === "add" || dialog.kind === "edit"}
        onOpenChange={close}
        session={dialog.kind === "edit" ? dialog.session : null}
        {...(dialog.kind === "add" && dialog.vendor !== undefined ? { vendor: dialog.vendor } : {})}
      />
      <ConfirmDeleteDialog
        open={dialog.kind === "delete"}
        onOpenChange={close}
        title={dialog.kind === "delete" ? `Delete ${dialog.session.name}?` : ""}
        description="Removes the controller from inventory. The stored API key is left in its backend."
        onConfirm={() => (dialog.kind === "delete" ? remove.mutateAsync(dialog.session.id) : Promise.resolve())}
      />
    </div>
  );
}
