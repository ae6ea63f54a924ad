// Pure display helpers: money in the configured currency, percentages and
// dates in the operator's locale.

// Amounts are kept in US dollars; the display currency converts them with
// the same rates the notifications use.
import { usableLocale } from "./locale.js";

const localeOf = (locale) => usableLocale(locale ?? (typeof navigator !== "undefined" ? navigator.language : undefined));

export const CURRENCIES = {
  USD: { symbol: "$", rate: 1.0 },
  EUR: { symbol: "€", rate: 0.92 },
  GBP: { symbol: "£", rate: 0.79 },
  CNY: { symbol: "¥", rate: 7.2 },
  JPY: { symbol: "¥", rate: 150.0 },
};

export function currencyOf(code) {
  return Object.hasOwn(CURRENCIES, code) ? code : "USD";
}

// `amount` in US dollars; a value that is not a finite number shows as "—".
export function formatMoney(amount, code, locale) {
  const n = typeof amount === "number" ? amount : Number.NaN;
  if (!Number.isFinite(n)) return "—";
  const currency = currencyOf(code);
  const digits = currency === "JPY" ? 0 : 2;
  return new Intl.NumberFormat(localeOf(locale), {
    style: "currency",
    currency,
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  }).format(n * CURRENCIES[currency].rate);
}

// The progress of a scan step as a whole percentage: a total of 0 counts as
// 1, and the result stays within 0 to 100.
export function progressPercent(current, total) {
  const c = Number.isFinite(current) ? current : 0;
  const t = Number.isFinite(total) && total > 0 ? total : 1;
  return Math.min(100, Math.max(0, Math.round((c / t) * 100)));
}

// A number limited to 0 to 100 (update progress).
export function clampPercent(value) {
  const n = Number(value);
  if (!Number.isFinite(n)) return 0;
  return Math.min(100, Math.max(0, n));
}

export function formatPercent(fraction, locale) {
  if (!Number.isFinite(fraction)) return "—";
  return new Intl.NumberFormat(localeOf(locale), { style: "percent", maximumFractionDigits: 1 }).format(fraction);
}

// Unix seconds, milliseconds or an ISO text as a local date and time.
export function formatDate(value, locale) {
  let date;
  if (typeof value === "number") date = new Date(value < 1e11 ? value * 1000 : value);
  else if (typeof value === "string" && value.trim() !== "") date = new Date(value);
  else return "—";
  if (Number.isNaN(date.getTime())) return String(value);
  return new Intl.DateTimeFormat(localeOf(locale), { dateStyle: "medium", timeStyle: "short" }).format(date);
}

// A secret as shown: the first 3 and last 2 characters of a long one.
export function maskSecret(value) {
  const text = String(value ?? "").trim();
  if (text === "") return "";
  if (text.length <= 6) return "***";
  return `${text.slice(0, 3)}***${text.slice(-2)}`;
}

// True when a text is (or looks like) a masked secret, which must never be
// sent back as a credential.
export function isMasked(value) {
  return typeof value === "string" && value.includes("***");
}

// A text as Base64 of its UTF-8 bytes (the form the export command takes).
export function base64Utf8(text) {
  const bytes = new TextEncoder().encode(String(text ?? ""));
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

// A count or measure in the operator's locale, at most `digits` decimals;
// a value that is not a finite number shows as "—".
export function formatNumber(value, digits = 0, locale) {
  if (typeof value !== "number" || !Number.isFinite(value)) return "—";
  return new Intl.NumberFormat(localeOf(locale), { maximumFractionDigits: digits }).format(value);
}
