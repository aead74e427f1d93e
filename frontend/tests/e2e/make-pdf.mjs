// A small PDF writer for tests: N A4 pages, each with a line of text in
// Helvetica, a filled square and, when asked, a line of Japanese in a
// non-embedded CID font (the viewer must draw it with its own fallback).

const enc = new TextEncoder();

/** UTF-16BE hex of a text, for a CID font with the Identity-H encoding of Unicode code points. */
function utf16Hex(text) {
  let out = "";
  for (const ch of text) {
    const code = ch.codePointAt(0);
    out += code.toString(16).padStart(4, "0");
  }
  return out.toUpperCase();
}

export function makePdf({ pages = 3, japanese = "" } = {}) {
  const objects = [];
  const add = (body) => {
    objects.push(body);
    return objects.length;
  };
  const catalog = add(null);
  const pageTree = add(null);
  const helvetica = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  let gothic = null;
  if (japanese) {
    const descriptor = add(
      "<< /Type /FontDescriptor /FontName /MS-Gothic /Flags 4 /FontBBox [0 -141 1000 859] /ItalicAngle 0 /Ascent 859 /Descent -141 /CapHeight 700 /StemV 80 >>",
    );
    const cid = add(
      `<< /Type /Font /Subtype /CIDFontType0 /BaseFont /MS-Gothic /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >> /FontDescriptor ${descriptor} 0 R /DW 1000 >>`,
    );
    gothic = add(
      `<< /Type /Font /Subtype /Type0 /BaseFont /MS-Gothic /Encoding /UniJIS-UCS2-H /DescendantFonts [${cid} 0 R] >>`,
    );
  }
  const kids = [];
  for (let i = 0; i < pages; i++) {
    let content = `BT /F1 24 Tf 72 760 Td (Page ${i + 1}) Tj ET 0.2 0.4 0.8 rg 72 500 200 200 re f`;
    if (gothic) content += ` BT /F2 20 Tf 72 440 Td <${utf16Hex(japanese)}> Tj ET`;
    const stream = add(`<< /Length ${enc.encode(content).length} >>\nstream\n${content}\nendstream`);
    const fonts = `/F1 ${helvetica} 0 R` + (gothic ? ` /F2 ${gothic} 0 R` : "");
    kids.push(
      add(
        `<< /Type /Page /Parent ${pageTree} 0 R /MediaBox [0 0 595 842] /Resources << /Font << ${fonts} >> >> /Contents ${stream} 0 R >>`,
      ),
    );
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${pageTree} 0 R >>`;
  objects[pageTree - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${pages} >>`;

  const parts = [];
  let length = 0;
  const push = (s, bytes = enc.encode(s)) => {
    parts.push(bytes);
    length += bytes.length;
  };
  push("%PDF-1.7\n", enc.encode("%PDF-1.7\n"));
  push("", new Uint8Array([0x25, 0xe2, 0xe3, 0xcf, 0xd3, 0x0a]));
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(length);
    push(`${i + 1} 0 obj\n${body}\nendobj\n`);
  });
  const xref = length;
  let table = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) table += `${String(offset).padStart(10, "0")} 00000 n \n`;
  push(table + `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
  const out = new Uint8Array(length);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
