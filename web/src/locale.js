// The operator's locale for numbers and dates. Under a POSIX "C" locale some
// web views report a language tag that Intl refuses (and that the chart
// library reads at load); such a tag is replaced by "en-US" before anything
// else runs.
export function usableLocale(tag) {
  try {
    new Intl.NumberFormat(tag);
    return tag;
  } catch {
    return "en-US";
  }
}

if (typeof navigator !== "undefined") {
  const tag = usableLocale(navigator.language);
  if (tag !== navigator.language) {
    Object.defineProperty(navigator, "language", { get: () => tag, configurable: true });
    Object.defineProperty(navigator, "languages", { get: () => [tag], configurable: true });
  }
}
