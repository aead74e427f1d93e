export function makePdf(options?: { pages?: number; japanese?: string }): Uint8Array;
