export { translate, localizeBackendMessage, type TextParams } from "./runtime";
export {
  LOCALE_STORAGE_KEY,
  LocaleStore,
  currentLocale,
  initLocale,
  localeName,
  parseLocalePreference,
  setPreference,
  useLocale,
  type LocaleStartup,
  type LocaleState,
  type Preference,
  type PreferenceStorage,
  type UseLocale,
} from "./locale";
export { formatDateTime, formatList, formatNumber } from "./format";
export { LanguageSelector, type LanguageSelectorProps } from "./LanguageSelector";
export { LOCALES, type LocaleCode } from "./tables";
