import { ArrowLeft, Search } from "lucide-react";
import { useId, useMemo, useState } from "react";
import { formatNumber, useLocale } from "../../i18n";
import { platformKeyLabel } from "../backend";
import { useAppVersion } from "../useAppVersion";
import { BugReportStore } from "../bugReport/BugReportStore";
import { CloseButton } from "../dialogs/CloseButton";
import { ModalLayer } from "../dialogs/ModalLayer";
import { KeyHelpList } from "../keyHelp";
import { isComposing } from "../keyboard";
import { filterFaq, filterManual, helpQuery, translatedFaq, translatedManual } from "./content";
import { helpLinks, openExternalLink } from "./helpLinks";
import { LicenceList } from "./LicenceList";
import { MAKER_COMPANY } from "./maker";

export const HELP_MODAL = "help";

type Page = "manual" | "faq" | "keys" | "licenses";

/**
 * The guide, the questions, the keys and the licence notice. Escape reaches
 * it through the modal stack, so a bug report drawn above takes it first.
 */
export function HelpDialog({ onClose }: { onClose: () => void }) {
  const { t, locale } = useLocale();
  const titleId = useId();
  const [page, setPage] = useState<Page>("manual");
  const [search, setSearch] = useState("");
  const version = useAppVersion();

  const query = helpQuery(search);
  const manual = useMemo(() => filterManual(translatedManual(), query), [query, locale]);
  const faq = useMemo(() => filterFaq(translatedFaq(), query), [query, locale]);
  const itemCount = manual.reduce((n, s) => n + s.items.length, 0);
  const links = helpLinks(locale);

  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || isComposing(event)) return;
    event.preventDefault();
    event.stopPropagation();
    onClose();
  };

  const tab = (id: Page, label: string, count?: number) => (
    <button
      type="button"
      role="tab"
      aria-selected={page === id}
      data-tab={id}
      className={`border-b-2 px-3 py-1.5 text-sm ${page === id ? "border-brand font-bold text-brand" : "border-transparent text-muted"}`}
      onClick={() => setPage(id)}
    >
      {label}
      {query && count !== undefined && t("support.help.matches", { count: formatNumber(count) })}
    </button>
  );

  const empty = <p className="text-sm text-muted">{t("support.help.empty")}</p>;

  return (
    <ModalLayer
      name={HELP_MODAL}
      labelledBy={titleId}
      onKey={onKey}
      onOutsideClick={onClose}
      width="flex w-[800px] max-w-[94vw] max-h-[86vh] flex-col"
    >
      <div className="flex shrink-0 items-center gap-3 pb-3">
        <h2 id={titleId} className="text-sm font-bold text-ink">
          {t("support.help.title")}
        </h2>
        {page !== "licenses" && (
          <label className="flex flex-1 items-center gap-1.5 rounded border border-line px-2 py-1">
            <Search aria-hidden="true" size={14} className="text-faint" />
            <input
              type="search"
              className="flex-1 bg-transparent text-sm outline-none"
              placeholder={t("support.help.search")}
              aria-label={t("support.help.search")}
              value={search}
              onChange={(event) => {
                setSearch(event.target.value);
                if (page === "keys") setPage("manual");
              }}
            />
          </label>
        )}
        <CloseButton label={t("support.common.closeEsc")} onClose={onClose} className="ml-auto" />
      </div>
      {page === "licenses" ? (
        <div className="flex shrink-0 items-center gap-3 border-b border-line pb-2">
          <button type="button" className="btn" onClick={() => setPage("manual")}>
            <ArrowLeft aria-hidden="true" size={14} />
            {t("support.help.back")}
          </button>
          <h3 className="text-sm font-bold text-ink">{t("support.help.thirdParty")}</h3>
        </div>
      ) : (
        <div role="tablist" className="flex shrink-0 gap-1 border-b border-line">
          {tab("manual", t("support.help.manual"), itemCount)}
          {tab("faq", t("support.help.faq"), faq.length)}
          {tab("keys", t("support.help.keys"))}
        </div>
      )}
      <div data-help-page={page} className="min-h-0 flex-1 overflow-y-auto py-3">
        {page === "manual" &&
          (manual.length === 0 ? (
            empty
          ) : (
            <div className="grid grid-cols-2 gap-x-6 gap-y-4">
              {manual.map((section) => (
                <section key={section.id} data-section={section.id}>
                  <h3 className="mb-1 text-sm font-bold text-ink">{section.title}</h3>
                  <ul className="list-disc pl-5 text-xs text-ink">
                    {section.items.map((item, index) => (
                      <li key={index}>{platformKeyLabel(item)}</li>
                    ))}
                  </ul>
                </section>
              ))}
            </div>
          ))}
        {page === "faq" &&
          (faq.length === 0 ? (
            empty
          ) : (
            <div className="flex flex-col gap-2">
              {faq.map((entry) => (
                // A new key per query lets the entries unfold and fold again with it.
                <details key={`${entry.id}:${query ? "open" : ""}`} data-faq={entry.id} open={!!query}>
                  <summary className="cursor-pointer text-sm font-bold text-ink">Q. {entry.question}</summary>
                  <p className="whitespace-pre-line pl-4 pt-1 text-xs text-ink">{entry.answer}</p>
                </details>
              ))}
            </div>
          ))}
        {page === "keys" && <KeyHelpList />}
        {page === "licenses" && <LicenceList />}
      </div>
      <div className="flex shrink-0 items-end gap-4 border-t border-line pt-3">
        <div className="flex flex-1 flex-col gap-1 text-xs text-muted">
          <div className="flex flex-wrap items-center gap-x-3 gap-y-1">
            {version && <span data-help-version="">{t("support.help.version", { version })}</span>}
            <span>
              {/* The company name is the link to the maker's site. */}
              {t("support.help.provider", { company: "\u0000" })
                .split("\u0000")
                .flatMap((part, index) =>
                  index === 0
                    ? [part]
                    : [
                        <a
                          key={index}
                          href={links.site}
                          className="text-brand underline"
                          onClick={(event) => {
                            event.preventDefault();
                            void openExternalLink(helpLinks(locale).site);
                          }}
                        >
                          {MAKER_COMPANY}
                        </a>,
                        part,
                      ],
                )}
            </span>
          </div>
          <div className="flex flex-wrap gap-x-3">
            {(["contact", "terms", "privacy"] as const).map((name) => (
              <button
                key={name}
                type="button"
                className="text-brand underline"
                onClick={() => void openExternalLink(helpLinks(locale)[name])}
              >
                {t(`support.help.${name}`)}
              </button>
            ))}
            <button type="button" className="text-brand underline" onClick={() => setPage("licenses")}>
              {t("support.help.thirdParty")}
            </button>
          </div>
          <p className="text-[11px] text-faint">{t("support.help.disclaimer")}</p>
        </div>
        <button
          type="button"
          className="btn-primary"
          title={t("support.help.reportHint")}
          onClick={() => BugReportStore.getState().show()}
        >
          {t("support.help.report")}
        </button>
      </div>
    </ModalLayer>
  );
}
