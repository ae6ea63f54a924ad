import { test } from "node:test";
import assert from "node:assert/strict";
import { clampPercent, currencyOf, formatDate, formatMoney, formatPercent, isMasked, maskSecret, progressPercent } from "../src/format.js";

test("money is converted and shown in the configured currency", () => {
  const cases = [
    [12.5, "USD", "en-US", "$12.50"],
    [100, "EUR", "de-DE", "92,00\u00a0€"],
    [10, "GBP", "en-GB", "£7.90"],
    [2, "JPY", "en-US", "¥300"],
    [1, "XYZ", "en-US", "$1.00"],
    [Number.NaN, "USD", "en-US", "—"],
    [null, "USD", "en-US", "—"],
  ];
  for (const [amount, code, locale, shown] of cases) assert.equal(formatMoney(amount, code, locale), shown, `${amount} ${code}`);
  assert.equal(currencyOf("eur"), "USD");
});

test("scan progress is a whole percentage with a total of 0 taken as 1", () => {
  const cases = [[0, 0, 0], [1, 0, 100], [1, 3, 33], [2, 3, 67], [5, 5, 100], [7, 5, 100], [-1, 4, 0], [Number.NaN, 4, 0]];
  for (const [current, total, pct] of cases) assert.equal(progressPercent(current, total), pct, `${current}/${total}`);
  assert.deepEqual([clampPercent(-3), clampPercent(140), clampPercent("42"), clampPercent(null), clampPercent("x")], [0, 100, 42, 0, 0]);
  assert.equal(formatPercent(0.256, "en-US"), "25.6%");
  assert.equal(formatPercent(Number.POSITIVE_INFINITY, "en-US"), "—");
});

test("dates follow the locale and take seconds, milliseconds or text", () => {
  const seconds = 1700000000;
  const us = formatDate(seconds, "en-US");
  assert.equal(formatDate(seconds * 1000, "en-US"), us);
  assert.match(us, /2023/);
  assert.notEqual(formatDate(seconds, "de-DE"), us);
  assert.equal(formatDate("2023-11-14T22:13:20Z", "en-US"), us);
  assert.equal(formatDate("", "en-US"), "—");
  assert.equal(formatDate("not a date", "en-US"), "not a date");
});

test("secrets are masked as the program masks them", () => {
  const cases = [["", ""], ["  ", ""], ["abc", "***"], ["abcdef", "***"], ["abcdefg", "abc***fg"], [" AKIAXYZ123 ", "AKI***23"]];
  for (const [secret, shown] of cases) assert.equal(maskSecret(secret), shown, secret);
  assert.ok(isMasked("abc***fg"));
  assert.ok(!isMasked("plain-token"));
});

test("a locale tag Intl refuses falls back to en-US", () => {
  assert.equal(formatMoney(3, "USD", "C"), "$3.00");
  assert.equal(formatPercent(0.5, "C"), "50%");
});
