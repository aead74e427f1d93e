/** Starts looking for updates; answers the function that stops it. Nothing to look for yet. */
export function startUpdateScheduler(): () => void {
  return () => undefined;
}
