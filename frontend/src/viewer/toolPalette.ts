import { translate } from "../i18n";

// The annotation tools in palette order. The shortcut table makes one command
// per tool with an id, in this order, so ids and order are fixed; icons and
// behaviour belong to the tools themselves.

/** A text key, with the text key of the callout's shape where the label names one. */
export interface ToolLabel {
  key: string;
  shape?: string;
}

export interface PaletteTool {
  /** Absent on the selection entry, which is no tool of its own. */
  id?: string;
  label: ToolLabel;
}

export interface PaletteGroup {
  group: string;
  label: ToolLabel;
  tools: PaletteTool[];
}

export type PaletteEntry = PaletteTool | PaletteGroup;

const callout = (id: string, shape: string): PaletteTool => ({ id, label: { key: "viewer.calloutShape", shape } });

export const toolPalette: readonly PaletteEntry[] = [
  { label: { key: "viewer.select" } },
  { id: "highlight", label: { key: "viewer.highlight" } },
  { id: "underline", label: { key: "viewer.underline" } },
  { id: "strikeout", label: { key: "viewer.strikeout" } },
  { id: "ink", label: { key: "updates.pen" } },
  { id: "inkHighlighter", label: { key: "updates.highlighter" } },
  { id: "freeText", label: { key: "viewer.textTool" } },
  {
    group: "bubble",
    label: { key: "viewer.callout" },
    tools: [
      callout("bubble:roundRect", "viewer.roundedRectangle"),
      callout("bubble:rect", "viewer.rectangle"),
      callout("bubble:oval", "viewer.ellipse"),
      callout("bubble:cloud", "viewer.cloud"),
    ],
  },
  { id: "tag", label: { key: "updates.sticky" } },
  { id: "textComment", label: { key: "updates.comment" } },
  { id: "link", label: { key: "updates.link" } },
  {
    group: "shape",
    label: { key: "viewer.shape" },
    tools: [
      { id: "square", label: { key: "viewer.rectangle" } },
      { id: "circle", label: { key: "viewer.ellipse" } },
      { id: "polygon", label: { key: "viewer.polygon" } },
      { id: "cloud", label: { key: "viewer.cloud" } },
      { id: "line", label: { key: "updates.line" } },
      { id: "polyline", label: { key: "updates.polyline" } },
      { id: "lineArrow", label: { key: "updates.arrow" } },
    ],
  },
  {
    group: "measure",
    label: { key: "quarto215.measure" },
    tools: [
      { id: "measureDistance", label: { key: "quarto215.distance" } },
      { id: "measurePerimeter", label: { key: "quarto215.perimeter" } },
      { id: "measureArea", label: { key: "quarto215.area" } },
      { id: "measureAngle", label: { key: "quarto215.angle" } },
      { id: "measureCalibrate", label: { key: "quarto215.calibrate" } },
    ],
  },
];

/** The label in the current language. */
export function toolLabel(label: ToolLabel): string {
  return label.shape === undefined ? translate(label.key) : translate(label.key, { shape: translate(label.shape) });
}

/** The tools that have an id, groups opened, in palette order. */
export function paletteTools(palette: readonly PaletteEntry[] = toolPalette): (PaletteTool & { id: string })[] {
  return palette
    .flatMap((entry) => ("group" in entry ? entry.tools : [entry]))
    .filter((tool): tool is PaletteTool & { id: string } => tool.id !== undefined);
}
