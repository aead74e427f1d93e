/** A hand-off as `take_handoff` frames it: length, meta JSON, then the PDF bytes. */
export interface DecodedHandoff {
  meta: Record<string, unknown>;
  bytes: Uint8Array | null;
}

/**
 * Decodes a `take_handoff` reply; null when it is too short for its length
 * field or the length runs past the end. Meta that is not JSON throws.
 */
export function decodeHandoff(buffer: ArrayBuffer | Uint8Array): DecodedHandoff | null {
  const all = buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer);
  if (all.byteLength < 4) return null;
  const length = new DataView(all.buffer, all.byteOffset, all.byteLength).getUint32(0, true);
  if (4 + length > all.byteLength) return null;
  const meta = JSON.parse(new TextDecoder().decode(all.subarray(4, 4 + length))) as Record<string, unknown>;
  const rest = all.subarray(4 + length);
  return { meta, bytes: rest.byteLength > 0 ? rest : null };
}
