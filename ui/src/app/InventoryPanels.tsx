// The two panels that tell the user about the inventory while no tab is open.
import { Copy, ExternalLink, Import, Plus, SquareTerminal, TriangleAlert } from "lucide-react";
import { frameworkClient } from "../api";
import { Button } from "../components/ui/button";
import { addDeviceFromSidebar, appStore } from "../stores/appStore";
import { DOCS_SITE } from "../lib/links";
import { toastSuccess } from "../lib/toast";

export function WelcomePanel() {
  return (
    <div data-testid="welcome-panel" className="flex h-full items-center justify-center p-8">
      <div className="flex max-w-[28rem] flex-col items-center text-center">
        <div className="mb-4 flex size-12 items-center justify-center rounded-xl bg-primary/10 text-primary">
          <SquareTerminal className="size-6" />
        </div>
        <h1 className="text-lg font-semibold">Welcome to Velmora</h1>
        <p className="mt-1.5 text-sm text-muted-foreground">
          An SSH client with an embedded read-only AI for network investigation. Add your first device to begin.
        </p>
        <Button
          size="lg"
          className="mt-6"
          data-testid="welcome-add-device"
          onClick={() => addDeviceFromSidebar(appStore.getState())}
        >
          <Plus /> Add your first device
        </Button>
        <Button
          variant="link"
          className="mt-4 text-xs"
          data-testid="welcome-import"
          onClick={() => appStore.getState().openImport()}
        >
          <Import /> Import from SecureCRT, ssh_config, or CSV
        </Button>
        <Button
          variant="link"
          className="mt-2 text-xs"
          data-testid="welcome-quickstart-link"
          onClick={() => void frameworkClient.openUrl(`${DOCS_SITE}/docs/quick-start`).catch(() => {})}
        >
          <ExternalLink /> View the quick-start guide
        </Button>
      </div>
    </div>
  );
}

export function BrokenInventoryPanel({ error }: { error: string }) {
  return (
    <div data-testid="broken-inventory-panel" className="flex h-full items-center justify-center p-8">
      <div className="flex w-full max-w-[36rem] flex-col items-center text-center">
        <div className="mb-4 flex size-12 items-center justify-center rounded-xl bg-destructive/15 text-red-500">
          <TriangleAlert className="size-6" />
        </div>
        <h1 className="text-lg font-semibold">Inventory file failed to load</h1>
        <p className="mt-1.5 text-sm text-muted-foreground">
          Velmora refuses to overwrite an invalid <span className="font-mono">velmora.toml</span> — fix the file on
          disk, then refresh from the sidebar header. The full error from the loader:
        </p>
        <pre className="mt-4 max-h-64 w-full overflow-auto whitespace-pre-wrap rounded-md border border-destructive/40 bg-destructive/10 p-3 text-left font-mono text-xs text-red-600 dark:text-red-400">
          {error}
        </pre>
        <div className="mt-4 flex items-center gap-3">
          <Button
            variant="outline"
            size="sm"
            data-testid="broken-inventory-copy"
            onClick={() =>
              void navigator.clipboard.writeText(error).then(
                () => toastSuccess("Error message copied"),
                () => {},
              )
            }
          >
            <Copy /> Copy error
          </Button>
          <Button
            variant="link"
            size="sm"
            onClick={() => void frameworkClient.openUrl(`${DOCS_SITE}/docs/inventory-format`).catch(() => {})}
          >
            <ExternalLink /> Inventory format reference
          </Button>
        </div>
      </div>
    </div>
  );
}
