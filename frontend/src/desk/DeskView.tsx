import { LayoutGrid } from "lucide-react";
import { useLocale } from "../i18n";

export interface DeskViewProps {
  openPaths: (paths: string[]) => void;
  openDocuWorks: (paths: string[]) => void;
}

// The desk's frame; folders and thumbnails come with the desk browser.
export function DeskView(_props: DeskViewProps) {
  const { t } = useLocale();
  return (
    <div data-view="desk" className="flex h-full items-center justify-center gap-2 text-sm text-muted">
      <LayoutGrid aria-hidden="true" size={18} />
      {t("core.deskTitle")}
    </div>
  );
}
