// The toasts every view uses. An error toast stays until it is closed,
// since it usually carries the backend's explanation.
import { toast, type ExternalToast } from "sonner";
import { withInlineCode } from "./inlineCode";

export interface ToastOptions {
  description?: string;
  duration?: number;
  /** Names the toast, so that it can be taken back with `dismissToast`. */
  id?: string;
}

const options = (o: ToastOptions | undefined, duration: number): ExternalToast => ({
  description: o?.description === undefined ? undefined : withInlineCode(o.description),
  duration: o?.duration ?? duration,
  id: o?.id,
});

/** Takes back a toast that later news has made untrue. */
export function dismissToast(id: string): void {
  toast.dismiss(id);
}

export function toastSuccess(title: string, o?: ToastOptions): void {
  toast.success(withInlineCode(title), options(o, 4_000));
}

export function toastInfo(title: string, o?: ToastOptions): void {
  toast(withInlineCode(title), options(o, 5_000));
}

/** Something worked, with a limit the user should know about. */
export function toastWarning(title: string, o?: ToastOptions): void {
  toast.warning(withInlineCode(title), options(o, 8_000));
}

/** The same failure again replaces its toast instead of stacking another that stays. */
export function toastError(title: string, o?: ToastOptions): void {
  toast.error(withInlineCode(title), {
    ...options(o, Number.POSITIVE_INFINITY),
    id: `error:${title}\n${o?.description ?? ""}`,
  });
}

/** Shows a run's summary in the toast of its tone. */
export function toastSummary(summary: {
  tone: "error" | "info" | "success";
  title: string;
  description?: string;
}): void {
  const toastOf = { error: toastError, info: toastInfo, success: toastSuccess }[summary.tone];
  toastOf(summary.title, summary.description === undefined ? undefined : { description: summary.description });
}
