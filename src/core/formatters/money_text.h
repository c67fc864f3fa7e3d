#pragma once

// Amounts as users type and read them: integer kuruş (1 lira = 100 kuruş) with a
// decimal comma and, in the grouped form, dots between groups of three digits.

#include <QString>

#include <optional>

namespace kav {

// The largest amount an amount field takes: 9999999999 lira and 99 kuruş.
inline constexpr qint64 kMaxMoneyLira = 9'999'999'999;
inline constexpr qint64 kMaxMoneyCents = kMaxMoneyLira * 100 + 99;

// Kuruş of a typed amount ("1.234,56", "1,234.56", "- 5", "12,5"), or none. Blanks
// are ignored; a last part of one or two digits after "." or "," is the decimals,
// every other part after the first must have three digits; at most kMaxMoneyLira lira.
std::optional<qint64> tryMoneyCents(const QString &text);

// "-1234,56": optional minus, whole lira, comma, two kuruş digits.
QString moneyInputText(qint64 cents);

// "-1.234,56": moneyInputText with the lira digits grouped by dots.
QString groupedMoneyInputText(qint64 cents);

// What a figure says when the stored values it comes from give no number.
QString uncomputedFigureText();

// The amount in the given form, or uncomputedFigureText() for none.
QString figureText(const std::optional<qint64> &cents, QString (*format)(qint64));

} // namespace kav
