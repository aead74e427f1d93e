import { translate } from "../../i18n";
import { isMac as platformIsMac } from "../backend";

// A key, or a pair of keys of which macOS (and Linux, which takes its
// branches) shows the first. A null second key: macOS only.
type Variant = string | readonly [mac: string, other: string | null];

interface SectionEntry {
  id: string;
  title: string;
  items: readonly Variant[];
}

const SECTIONS: readonly SectionEntry[] = [
  {
    id: "open",
    title: "support.manual.open.title",
    items: [
      "support.manual.open.pick",
      ["support.manual.open.finder", "support.manual.open.explorer"],
      "support.manual.open.tabs",
      "quarto215.helpTabs",
      "shortcuts.manual",
      "windows.manual.split",
      "support.manual.open.password",
    ],
  },
  {
    id: "view",
    title: "support.manual.view.title",
    items: [
      "support.manual.view.zoom",
      "support.manual.view.fit",
      "support.manual.view.panel",
      "support.manual.view.search",
      "updates.pointer",
      "updates.snapshot",
    ],
  },
  {
    id: "annotate",
    title: "support.manual.annotate.title",
    items: [
      "support.manual.annotate.tools",
      "support.manual.annotate.select",
      "support.manual.annotate.bubble",
      "support.manual.annotate.lines",
      "support.manual.annotate.polygon",
      ["support.manual.annotate.pasteMac", "support.manual.annotate.pasteWindows"],
      "support.manual.annotate.signature",
      "support.manual.annotate.text",
      "support.manual.annotate.redact",
      "updates.stickyHint",
      "updates.linkHint",
      "updates.gridNotice",
      "quarto215.helpMeasure",
    ],
  },
  {
    id: "pages",
    title: "support.manual.pages.title",
    items: [
      "support.manual.pages.organize",
      "support.manual.pages.merge",
      "support.manual.pages.labels",
      "support.manual.pages.apply",
      "quarto215.helpPages",
    ],
  },
  {
    id: "save",
    title: "support.manual.save.title",
    items: [
      "support.manual.save.keys",
      "support.manual.save.history",
      "support.manual.save.scale",
      "quarto215.helpPrint",
      ["support.manual.save.mac", null],
    ],
  },
  {
    id: "ocr",
    title: "support.manual.ocr.title",
    items: [
      ["support.manual.ocr.mac", "support.manual.ocr.windows"],
      ["support.manual.ocr.openMac", "support.manual.ocr.local"],
    ],
  },
  {
    id: "desk",
    title: "support.manual.desk.title",
    items: [
      "support.manual.desk.folder",
      "support.manual.desk.bundle",
      ["support.manual.desk.mac", "support.manual.desk.windows"],
      "updates.scanSetup",
      "updates.scanMoveNotice",
    ],
  },
];

const FAQ: readonly { id: string; question: string; answer: Variant }[] = [
  { id: "history", question: "support.faq.history.q", answer: "support.faq.history.a" },
  { id: "conflict", question: "support.faq.conflict.q", answer: "support.faq.conflict.a" },
  { id: "search", question: "support.faq.search.q", answer: ["support.faq.search.mac", "support.faq.search.windows"] },
  { id: "ocr", question: "support.faq.ocr.q", answer: ["support.faq.ocr.mac", "support.faq.ocr.windows"] },
  {
    id: "docuworks",
    question: "support.faq.docuworks.q",
    answer: ["support.faq.docuworks.mac", "support.faq.docuworks.windows"],
  },
  { id: "signature", question: "support.faq.signature.q", answer: "support.faq.signature.a" },
  { id: "redact", question: "support.faq.redact.q", answer: "support.faq.redact.a" },
  { id: "update", question: "support.faq.update.q", answer: "support.faq.update.a" },
  { id: "network", question: "support.faq.network.q", answer: "support.faq.network.a" },
  { id: "contact", question: "support.faq.contact.q", answer: "support.faq.contact.a" },
];

function pick(variant: Variant, mac: boolean): string | null {
  if (typeof variant === "string") return variant;
  return mac ? variant[0] : variant[1];
}

export interface ManualSection {
  id: string;
  titleKey: string;
  itemKeys: string[];
}

export interface FaqEntry {
  id: string;
  questionKey: string;
  answerKey: string;
}

/** The guide's sections with the keys this platform shows. */
export function ManualSections(mac: boolean = platformIsMac): ManualSection[] {
  return SECTIONS.map((s) => ({
    id: s.id,
    titleKey: s.title,
    itemKeys: s.items.map((item) => pick(item, mac)).filter((key): key is string => key !== null),
  }));
}

/** The frequent questions with the answers this platform shows. */
export function FaqEntries(mac: boolean = platformIsMac): FaqEntry[] {
  return FAQ.map((f) => ({ id: f.id, questionKey: f.question, answerKey: pick(f.answer, mac) as string }));
}

export interface ShownSection {
  id: string;
  title: string;
  items: string[];
}

export interface ShownFaq {
  id: string;
  question: string;
  answer: string;
}

/** The search text as matched: trimmed and lower-cased. */
export function helpQuery(text: string): string {
  return text.trim().toLowerCase();
}

/** A section whose title matches stays whole; others keep their matching items; empty ones go. */
export function filterManual(sections: readonly ShownSection[], query: string): ShownSection[] {
  if (!query) return [...sections];
  const has = (text: string) => text.toLowerCase().includes(query);
  return sections
    .map((s) => (has(s.title) ? s : { ...s, items: s.items.filter(has) }))
    .filter((s) => s.items.length > 0);
}

export function filterFaq(entries: readonly ShownFaq[], query: string): ShownFaq[] {
  if (!query) return [...entries];
  return entries.filter((e) => e.question.toLowerCase().includes(query) || e.answer.toLowerCase().includes(query));
}

export function translatedManual(mac: boolean = platformIsMac): ShownSection[] {
  return ManualSections(mac).map((s) => ({
    id: s.id,
    title: translate(s.titleKey),
    items: s.itemKeys.map((k) => translate(k)),
  }));
}

export function translatedFaq(mac: boolean = platformIsMac): ShownFaq[] {
  return FaqEntries(mac).map((f) => ({ id: f.id, question: translate(f.questionKey), answer: translate(f.answerKey) }));
}
