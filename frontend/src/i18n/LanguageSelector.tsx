import { Globe } from "lucide-react";
import { useId } from "react";
import { localeName, useLocale, type Preference } from "./locale";

const OPTIONS: readonly Preference[] = ["system", "en", "ja", "mn"];

// The same in every language, so the control can be found whatever is shown.
const LIST_LABEL = "Language / 言語 / Хэл";

export interface LanguageSelectorProps {
  /** The tab-row form: icon and list only. */
  compact?: boolean;
}

export function LanguageSelector({ compact }: LanguageSelectorProps) {
  const { preference, storageAvailable, t, setPreference } = useLocale();
  const headingId = useId();

  const list = (
    <select
      aria-label={LIST_LABEL}
      value={preference}
      onChange={(event) => setPreference(event.target.value as Preference)}
      className="rounded border border-gray-300 bg-white px-1 py-0.5 text-sm"
      style={compact ? { maxWidth: 110 } : undefined}
    >
      {OPTIONS.map((option) => (
        <option key={option} value={option}>
          {localeName(option)}
        </option>
      ))}
    </select>
  );

  if (compact) {
    return (
      <div role="group" title={t("core.language")} aria-label={t("core.language")} className="flex items-center gap-1">
        <Globe aria-hidden="true" size={16} />
        {list}
      </div>
    );
  }

  return (
    <section aria-labelledby={headingId} className="flex flex-col gap-1">
      <h2 id={headingId} className="text-sm font-semibold">
        {t("core.language")}
        {" · " + LIST_LABEL}
      </h2>
      {list}
      <p className="text-xs text-gray-500">{t("core.languageHelp")}</p>
      {!storageAvailable && (
        <p role="status" className="text-xs text-red-600">
          {t("core.languageSession")}
        </p>
      )}
    </section>
  );
}
