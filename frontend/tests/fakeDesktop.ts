// Loads the browser rig's fake desktop (tests/e2e/fake-bridge.js) into the
// Vitest DOM, so unit tests and browser tests speak to the same fake.
import source from "./e2e/fake-bridge.js?raw";

export interface FakeRequest {
  name: string;
  headers: Record<string, string>;
  args: Record<string, unknown> | null;
  bytes: number[] | null;
}

export interface FakeDesktop {
  requests: FakeRequest[];
  replies: Record<string, unknown>;
  listening: Record<string, number>;
  title: string | null;
  destroyed: boolean;
  json(value: unknown): unknown;
  bytes(value: ArrayLike<number>): unknown;
  reject(rejection: unknown): unknown;
  fail(text: string): unknown;
  emit(event: string, payload?: unknown): void;
  calls(name: string): FakeRequest[];
}

export function installFakeDesktop(label = "main"): FakeDesktop {
  (globalThis as { __fakeDesktopLabel?: string }).__fakeDesktopLabel = label;
  new Function(source)();
  return (globalThis as unknown as { __fakeDesktop: FakeDesktop }).__fakeDesktop;
}

export function removeFakeDesktop(): void {
  const g = globalThis as Record<string, unknown>;
  delete g.__swChannel;
  delete g.__fakeDesktop;
  if (g.__fakeDesktopRealFetch) g.fetch = g.__fakeDesktopRealFetch;
  delete g.__fakeDesktopRealFetch;
  delete g.__fakeDesktopLabel;
}

/** Lets queued promise work run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((ok) => setTimeout(ok, 0));
}
