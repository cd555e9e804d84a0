import { CircleAlert, Info, TriangleAlert } from "lucide-react";
import { useState } from "react";
import { useCloudMe } from "../../api";
import { STORAGE_KEYS } from "../../stores/preferences";
import { readKey, writeKey } from "../../stores/storage";
import { BannerCard } from "./BannerCard";
import { firstUndismissedNotice, readDismissedIds } from "./bannerRules";

function SeverityIcon({ severity }: { severity: string }) {
  if (severity === "critical") return <CircleAlert className="size-4 text-destructive" />;
  if (severity === "warning") return <TriangleAlert className="size-4 text-amber-500" />;
  // "info", and any severity this version does not know.
  return <Info className="size-4 text-primary" />;
}

export function NoticeBanner() {
  const { data: account } = useCloudMe();
  const [dismissed, setDismissed] = useState(() => readDismissedIds(readKey(STORAGE_KEYS.dismissedNoticeIds)));
  const notice = firstUndismissedNotice(account?.notices, dismissed);
  if (!notice) return null;
  return (
    <BannerCard
      testId="notice-banner"
      icon={<SeverityIcon severity={notice.severity} />}
      title={notice.title}
      closeLabel="Dismiss notice"
      onClose={() => {
        const next = [...dismissed, notice.id];
        writeKey(STORAGE_KEYS.dismissedNoticeIds, JSON.stringify(next));
        setDismissed(next);
      }}
    >
      <p className="mt-0.5 line-clamp-4 whitespace-pre-line text-xs text-muted-foreground">{notice.body}</p>
    </BannerCard>
  );
}
