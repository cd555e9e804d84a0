import { Settings } from "lucide-react";
import { useAppStore } from "../stores/appStore";

export function SettingsButton() {
  const openSettingsDialog = useAppStore((s) => s.openSettingsDialog);
  return (
    <button
      type="button"
      aria-label="Settings"
      title="Settings"
      onClick={() => openSettingsDialog()}
      className="flex size-[34px] items-center justify-center rounded-md text-muted-foreground transition-colors hover:bg-accent hover:text-foreground focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring"
    >
      <Settings className="size-[18px]" />
    </button>
  );
}
