// Opens the crash-report client's feedback form (Ctrl/Cmd+Shift+F in the dashboard).
import * as Sentry from "@sentry/react";
import { lastReportId, recordBreadcrumb } from "@/telemetry";
import type { AuthUser } from "@/platform";

export function isFeedbackShortcut(e: Pick<KeyboardEvent, "key" | "shiftKey" | "ctrlKey" | "metaKey">): boolean {
  return (e.key === "f" || e.key === "F") && e.shiftKey && (e.ctrlKey || e.metaKey);
}

export async function openFeedbackForm(user: AuthUser | null): Promise<void> {
  let feedback: ReturnType<typeof Sentry.getFeedback>;
  try {
    feedback = Sentry.getFeedback();
  } catch (err) {
    console.error("[Feedback] integration not ready:", err);
    return;
  }
  if (!feedback || typeof feedback.createForm !== "function") return;
  const associatedEventId = lastReportId() ?? null;
  const scope = Sentry.getCurrentScope();
  const previousUser = scope.getUser();
  try {
    // The form fills its contact fields from the scope's user while it is built.
    if (user) scope.setUser({ email: user.email, username: user.id });
    const form = await feedback.createForm({
      formTitle: "Tell us what broke",
      messagePlaceholder: "What were you trying to do? What happened instead?",
      useSentryUser: { email: "email", name: "username" },
      tags: associatedEventId ? { associatedEventId } : undefined,
    });
    form.appendToDom();
    form.open();
    recordBreadcrumb("ui.click", "feedback.dialog_opened", { associatedEventId });
  } catch (err) {
    console.error("[Feedback] failed to open dialog:", err);
  } finally {
    scope.setUser(previousUser ?? null);
  }
}
