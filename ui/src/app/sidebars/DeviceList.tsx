// The device list of the SSH and file-transfer sidebars, as plain rows; the
// inventory tree with groups and its menus replaces it.
import { Server } from "lucide-react";
import { useDevices } from "../../api";
import { cn } from "../../lib/cn";
import { useAppStore } from "../../stores/appStore";
import { rejectionText } from "../../lib/errorText";
import { SidebarEmpty, SidebarError } from "./SidebarFrame";

export function DeviceList() {
  const { data: devices, error, isPending } = useDevices();
  const activeDeviceId = useAppStore((s) => s.activeDeviceId);
  const setActiveDeviceId = useAppStore((s) => s.setActiveDeviceId);

  if (isPending) return <SidebarEmpty>Loading inventory...</SidebarEmpty>;
  if (error) return <SidebarError message={rejectionText(error)} />;
  if (devices.length === 0) {
    return (
      <SidebarEmpty>
        <p>No devices yet.</p>
        <p>
          Click <span className="font-medium text-foreground">+ New device</span> above to add your first host.
        </p>
      </SidebarEmpty>
    );
  }
  return (
    <ul className="p-1.5">
      {devices.map((d) => (
        <li key={d.id}>
          <button
            type="button"
            onClick={() => setActiveDeviceId(d.id)}
            className={cn(
              "flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-accent",
              d.id === activeDeviceId && "bg-accent text-accent-foreground",
            )}
          >
            <Server className="size-3.5 shrink-0 text-muted-foreground" />
            <span className="truncate">{d.id}</span>
            <span className="ml-auto truncate font-mono text-[11px] text-muted-foreground">{d.host}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}
