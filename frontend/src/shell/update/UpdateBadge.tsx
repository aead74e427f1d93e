// The tab strip's notice of a waiting update; this platform offers none yet.
export function UpdateBadge() {
  return null;
}
