import { AlertTriangle, Loader2 } from "lucide-react";
import { useLocale } from "../i18n";

export function LoadingScreen() {
  const { t } = useLocale();
  return (
    <div className="flex h-full items-center justify-center gap-2 bg-desk-bg text-xs text-muted">
      <Loader2 aria-hidden="true" size={18} className="animate-spin" />
      {t("core.starting")}
    </div>
  );
}

export function ErrorScreen({ message }: { message: string }) {
  const { t } = useLocale();
  return (
    <div role="alert" className="flex h-full flex-col items-center justify-center gap-2 bg-desk-bg">
      <AlertTriangle aria-hidden="true" size={28} className="text-danger" />
      <p className="text-sm font-bold text-ink">{t("core.startFailed")}</p>
      <p className="text-xs text-muted">{message}</p>
    </div>
  );
}
