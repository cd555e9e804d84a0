// The desktop framework's updater, as the update banner and the Updates tab use it.
import { useQuery } from "@tanstack/react-query";
import { useState } from "react";
import { frameworkClient, queryKeys, type DownloadEvent } from "../../api";
import { rejectionText } from "../../lib/errorText";
import { toastError } from "../../lib/toast";
import { DOWNLOAD_STARTED, IDLE, onDownloadEvent, type InstallProgress } from "./bannerRules";

const SIX_HOURS = 6 * 60 * 60 * 1000;

/** Linux builds install from packages; the updater serves the other systems. */
export function updaterAvailable(userAgent: string = navigator.userAgent): boolean {
  return !userAgent.includes("Linux");
}

export function useUpdateCheck() {
  return useQuery({
    queryKey: queryKeys.updaterCheck,
    queryFn: async () => (await frameworkClient.updaterCheck()) ?? null,
    enabled: updaterAvailable(),
    staleTime: Number.POSITIVE_INFINITY,
    refetchInterval: SIX_HOURS,
    refetchOnWindowFocus: false,
    retry: false,
  });
}

/**
 * Downloads and installs the update, then restarts the application. The
 * bridge carries no progress stream, so the download reports only its end.
 */
export async function installUpdate(onEvent: (event: DownloadEvent) => void): Promise<void> {
  await frameworkClient.updaterDownloadAndInstall();
  onEvent({ event: "Finished" });
  await frameworkClient.restart();
}

export function useInstallUpdate() {
  const [progress, setProgress] = useState<InstallProgress>(IDLE);
  const install = () => {
    setProgress(DOWNLOAD_STARTED);
    installUpdate((event) => setProgress((p) => onDownloadEvent(p, event))).catch((err: unknown) => {
      setProgress(IDLE);
      toastError("Update failed to install", { description: rejectionText(err) });
    });
  };
  return { progress, install };
}
