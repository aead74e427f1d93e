// Help: the guide, questions, keys and licences, and the maker's addresses.
export { HELP_MODAL, HelpDialog } from "./HelpDialog";
export { helpLinks, openExternalLink, type HelpLinks } from "./helpLinks";
export { FaqEntries, ManualSections, type FaqEntry, type ManualSection } from "./content";
export { MAKER_COMPANY, MAKER_ORIGIN } from "./maker";
