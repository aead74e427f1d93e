import { currentLocale, translate, type LocaleCode } from "../../i18n";
import { backend } from "../backend";
import { showToast } from "../dialogs";
import { MAKER_ORIGIN } from "./maker";

export interface HelpLinks {
  site: string;
  contact: string;
  report: string;
  reportApi: string;
  terms: string;
  privacy: string;
}

const QUERY = "?utm_source=sorrelwick&utm_medium=app&utm_content=";

/** The maker's addresses in the given interface language, made anew on each call. */
export function helpLinks(locale: LocaleCode = currentLocale(), origin: string = MAKER_ORIGIN): HelpLinks {
  const home = `${origin}/${locale}`;
  return {
    site: `${home}${QUERY}help_site`,
    contact: `${home}${QUERY}help_contact#contact`,
    report: `${home}${QUERY}bug_report#contact`,
    reportApi: `${origin}/api/sorrelwick/report`,
    terms: `${home}/sorrelwick/terms`,
    privacy: `${home}/sorrelwick/privacy`,
  };
}

/** Opens an address in the system browser; a refusal is told as an error toast with the address. */
export async function openExternalLink(url: string): Promise<void> {
  try {
    await backend.openUrl(url);
  } catch {
    showToast(translate("support.help.openFailed", { url }), "error");
  }
}
