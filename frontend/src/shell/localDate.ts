/** The local calendar date as year-month-day with hyphens, for default file names. */
export function localDateStamp(date: Date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${String(date.getFullYear()).padStart(4, "0")}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}
