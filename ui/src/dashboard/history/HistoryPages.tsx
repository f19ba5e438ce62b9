import { Download, History, LayoutGrid, Share2 } from "lucide-react";
import { Button } from "@/components/ui";
import { PageHeader, PageSection, SectionHeader, Spinner } from "../kit";
import { deleteHistoryRecord, exportHistory, usePageData } from "../frame/pageData";
import { HistoryList } from "./HistoryList";
import { StatsCards } from "./StatsCards";
import { firstScreen } from "@/lib/firstScreen";

export function HomePage({ onShare, onViewAll }: { onShare(): void; onViewAll(): void }) {
  const statistics = usePageData((s) => s.statistics);
  const statisticsLoading = usePageData((s) => s.statisticsLoading);
  const history = usePageData((s) => s.history);
  const historyLoading = usePageData((s) => s.historyLoading);
  const suggestions = usePageData((s) => s.suggestions);
  return (
    <PageSection {...firstScreen(!statisticsLoading && !historyLoading)}>
      <PageHeader
        icon={LayoutGrid}
        title="Home"
        description="Your usage at a glance."
        actions={
          <Button variant="outline" onClick={onShare}>
            <Share2 /> Share stats
          </Button>
        }
      />
      <StatsCards stats={statistics} loading={statisticsLoading} />
      <div>
        <SectionHeader
          title="Recent Activity"
          actions={
            // Nothing to view while the history is empty.
            history.length > 0 && (
              <Button variant="ghost" size="sm" onClick={onViewAll}>
                View All
              </Button>
            )
          }
        />
        <HistoryList
          records={history.slice(0, 5)}
          loading={historyLoading}
          onDelete={(id) => void deleteHistoryRecord(id)}
          suggestions={suggestions}
        />
      </div>
    </PageSection>
  );
}

export function HistoryPage({ onClear }: { onClear(): void }) {
  const history = usePageData((s) => s.history);
  const historyLoading = usePageData((s) => s.historyLoading);
  const suggestions = usePageData((s) => s.suggestions);
  const exporting = usePageData((s) => s.exporting);
  return (
    <PageSection>
      <PageHeader
        icon={History}
        title="History"
        description="Everything you've dictated on this device."
        actions={
          history.length > 0 && (
            <>
              <Button variant="outline" disabled={exporting} onClick={() => void exportHistory()}>
                {exporting ? <Spinner /> : <Download />} Export CSV
              </Button>
              <Button variant="destructiveOutline" onClick={onClear}>
                Clear History
              </Button>
            </>
          )
        }
      />
      <HistoryList records={history} loading={historyLoading} onDelete={(id) => void deleteHistoryRecord(id)} suggestions={suggestions} />
    </PageSection>
  );
}
