// OCR: the payload that carries recognised text to the back end.
export { MAX_OCR_PAGES_JSON, encodeOcrTextPayload, frame } from "./encodeOcrTextPayload";
