// The contract every sidebar keeps: a 40-pixel strip while collapsed, else
// a resizable panel with a header, a scrolling body and the settings footer.
import { shortcutText } from "../../frame/shortcuts";
import { PanelLeftClose, PanelLeftOpen } from "lucide-react";
import { useCallback, type ReactNode } from "react";
import { useAppStore } from "../../stores/appStore";
import { CollapsedStrip } from "../CollapsedStrip";
import { IconButton } from "../../components/ui/icon-button";
import { PanelHeader } from "../PanelHeader";
import { ResizeHandle } from "../ResizeHandle";
import { SIDEBAR_LIMITS } from "../resize";
import { SettingsButton } from "../SettingsButton";
import { useSidebarWidth } from "../usePanelWidths";

export interface SidebarIdentity {
  title: string;
  label: string;
  testId: string;
  collapsedLabel: string;
  collapsedTestId: string;
}

// Below this width a sidebar's rows take their tighter form.
const NARROW_SIDEBAR_PX = 240;

export function SidebarFrame({
  identity,
  actions,
  footer,
  collapsedExtra,
  children,
}: {
  identity: SidebarIdentity;
  actions?: ReactNode;
  /** What the collapsed strip shows under its open button. */
  collapsedExtra?: ReactNode;
  /** What stands left of the settings button. */
  footer?: ReactNode;
  children: ReactNode;
}) {
  const collapsed = useAppStore((s) => s.sidebarCollapsed);
  const toggleSidebar = useAppStore((s) => s.toggleSidebar);
  const setSidebarWidth = useAppStore((s) => s.setSidebarWidth);
  const resetSidebarWidth = useCallback(() => setSidebarWidth(null), [setSidebarWidth]);
  const width = useSidebarWidth();
  const narrow = width < NARROW_SIDEBAR_PX;

  if (collapsed) {
    return (
      <CollapsedStrip
        side="left"
        label={identity.collapsedLabel}
        testId={identity.collapsedTestId}
        buttonLabel="Expand sidebar"
        buttonTitle={`Expand sidebar (${shortcutText("Mod+B")})`}
        onOpen={toggleSidebar}
        extra={collapsedExtra}
      >
        <PanelLeftOpen />
      </CollapsedStrip>
    );
  }

  return (
    <aside
      aria-label={identity.label}
      data-testid={identity.testId}
      data-narrow={narrow ? "true" : undefined}
      style={{ width, ["--tree-step" as string]: narrow ? "4px" : "8px" }}
      className="group/sidebar relative flex shrink-0 flex-col border-r bg-muted/30"
    >
      <ResizeHandle
        edge="right"
        limits={SIDEBAR_LIMITS}
        width={width}
        setWidth={setSidebarWidth}
        reset={resetSidebarWidth}
        label="Resize sidebar"
        testId="sidebar-resize-handle"
      />
      <PanelHeader title={identity.title} titleHidden={narrow}>
        {actions}
        <IconButton
          label="Collapse sidebar"
          title={`Collapse sidebar (${shortcutText("Mod+B")})`}
          onClick={toggleSidebar}
        >
          <PanelLeftClose />
        </IconButton>
      </PanelHeader>
      <div className="min-h-0 flex-1 overflow-y-auto">{children}</div>
      <footer className="flex h-12 shrink-0 items-center justify-end gap-2 border-t px-2">
        {footer ? <div className="flex min-w-0 flex-1 items-center overflow-hidden">{footer}</div> : null}
        <SettingsButton />
      </footer>
    </aside>
  );
}
