// Dates and times as the interface language writes them. Every page shows
// a stored or received time through `formatDateTime`, so one language never
// meets another's date order, and long fractions of a second never show.
import { currentLanguage, type Language } from "./i18n";

// RFC 3339 times from the core carry up to nine fraction digits, which
// Date.parse does not promise to read: three are kept.
const LONG_FRACTION = /(T\d{2}:\d{2}:\d{2}\.\d{3})\d+/;

const CHINESE: Intl.DateTimeFormatOptions = {
  year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: false,
};
const ENGLISH: Intl.DateTimeFormatOptions = {
  year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "2-digit", second: "2-digit", hour12: true,
};

const CHINESE_TIME: Intl.DateTimeFormatOptions = { hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: false };
const ENGLISH_TIME: Intl.DateTimeFormatOptions = { hour: "numeric", minute: "2-digit", second: "2-digit", hour12: true };

/** A time value as a Date, or null when it is none. */
export function parseDateTime(value: string | number | Date | null | undefined): Date | null {
  if (value === null || value === undefined || value === "") return null;
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : value;
  if (typeof value === "number") return Number.isFinite(value) ? new Date(value) : null;
  const at = Date.parse(value.trim().replace(LONG_FRACTION, "$1"));
  return Number.isFinite(at) ? new Date(at) : null;
}

/**
 * Local date and time in the interface language ("2026/12/17 08:50:43" in
 * Chinese, "12/17/2026, 8:50:43 AM" in English); `fallback` when the value
 * is no time at all.
 */
export function formatDateTime(
  value: string | number | Date | null | undefined,
  fallback = "-",
  language: Language = currentLanguage(),
): string {
  const at = parseDateTime(value);
  if (!at) return fallback;
  return at.toLocaleString(language, language === "en-US" ? ENGLISH : CHINESE);
}

/** Local time of day in the interface language ("08:50:43" in Chinese, "8:50:43 AM" in English). */
export function formatTime(
  value: string | number | Date | null | undefined,
  fallback = "-",
  language: Language = currentLanguage(),
): string {
  const at = parseDateTime(value);
  if (!at) return fallback;
  return at.toLocaleTimeString(language, language === "en-US" ? ENGLISH_TIME : CHINESE_TIME);
}
