import { Badge } from "@/components/ui";

export default function PlaceholderView() {
  return (
    <div className="mx-auto flex max-w-xl flex-col items-center gap-3 px-6 py-16 text-center" data-testid="dashboard-home">
      <Badge variant="primary">Zandrel</Badge>
      <h1 className="text-heading font-semibold">You're all set</h1>
      <p className="text-body text-muted-foreground">
        Hold your push-to-talk keys, speak, and let go. Your words land where your cursor is.
      </p>
    </div>
  );
}
