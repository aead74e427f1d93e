export const MAX_OCR_PAGES_JSON = 16_777_216;

/** The `append_ocr_text` body: a 32-bit little-endian length n, n bytes of page-list JSON, the PDF. */
export function encodeOcrTextPayload(pdf: Uint8Array, pages: unknown): Uint8Array {
  return frame(new TextEncoder().encode(JSON.stringify(pages)), pdf);
}

// Split out so the size limit can be tested without building 16 MiB of JSON text.
export function frame(json: Uint8Array, pdf: Uint8Array): Uint8Array {
  if (json.byteLength > MAX_OCR_PAGES_JSON) throw new Error("OCR text layer is too large");
  const out = new Uint8Array(4 + json.byteLength + pdf.byteLength);
  new DataView(out.buffer).setUint32(0, json.byteLength, true);
  out.set(json, 4);
  out.set(pdf, 4 + json.byteLength);
  return out;
}
