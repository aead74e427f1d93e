import { localizeBackendMessage } from "../../i18n";

export type MessageParams = Record<string, string | number>;

/**
 * A back-end failure as the front end sees it. With a message key the text is
 * translated each time it is read, so an error shown after a language switch
 * follows the new language; the back end's own text is the fallback.
 */
export class CommandError extends Error {
  readonly code: string;
  readonly messageKey?: string;
  readonly messageParams?: MessageParams;
  readonly #text: string;

  constructor(code: string, message: string, messageKey?: string, messageParams?: MessageParams) {
    // Not super(message): Error would pin an own `message` that hides the getter.
    super();
    this.name = "CommandError";
    this.code = code;
    this.#text = message;
    if (messageKey !== undefined) this.messageKey = messageKey;
    if (messageParams !== undefined) this.messageParams = messageParams;
  }

  override get message(): string {
    return this.messageKey === undefined
      ? this.#text
      : localizeBackendMessage(this.messageKey, this.messageParams, this.#text);
  }
}

function isRejection(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && "code" in value && "message" in value;
}

/** A rejection object becomes its CommandError; anything else is `general` with its text. */
export function toCommandError(value: unknown): CommandError {
  if (value instanceof CommandError) return value;
  if (isRejection(value)) {
    const key = typeof value.messageKey === "string" ? value.messageKey : undefined;
    const params =
      value.messageParams !== null && typeof value.messageParams === "object"
        ? (value.messageParams as MessageParams)
        : undefined;
    return new CommandError(String(value.code), String(value.message), key, params);
  }
  return new CommandError("general", String(value));
}
