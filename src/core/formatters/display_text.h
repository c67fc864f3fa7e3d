#pragma once

// Texts of amounts, numbers and dates as the screens show them. Written by hand
// rather than through QLocale: Qt puts a negative currency amount in parentheses,
// and the month and weekday names must not depend on the installed locale data.

#include <QDate>
#include <QDateTime>
#include <QString>

namespace kav {

// "₺1.234,56", "-₺0,05": lira grouped by dots, comma, two kuruş digits.
QString financeMoney(qint64 cents);
// "₺1.235" (0 decimals, halves up) or "₺1.234,56" (2 decimals); a negative amount with a leading "-".
QString currencyText(qint64 cents, int decimals = 2);
// "1.234,56 TL": the grouped input form followed by " TL".
QString groupedMoneyTl(qint64 cents);
// "1234,56 TL": the plain input form followed by " TL".
QString plainMoneyTl(qint64 cents);
// At most one decimal, with a decimal comma and no grouping: 2.333 gives "2,3", 8 gives "8".
QString oneDecimalText(double value);

// "dd.MM.yyyy" of a calendar date.
QString dateText(const QDate &date);
// "dd.MM.yyyy" of an instant in local time.
QString dateText(const QDateTime &instant);
// "dd.MM.yyyy HH:mm" of an instant in local time.
QString dateTimeText(const QDateTime &instant);
// "MM.yyyy" of a calendar date, and of an instant in local time.
QString monthYearText(const QDate &date);
QString monthYearText(const QDateTime &instant);

// "Ocak" .. "Aralık" for 1..12; empty outside.
QString turkishMonthName(int month);
// Three-letter weekday heads "Pzt" .. "Paz" for ISO weekdays 1 (Monday) .. 7; empty outside.
QString turkishWeekdayName(int isoWeekday);
// Two-letter weekday heads "Pt" .. "Pa" for ISO weekdays 1 .. 7; empty outside.
QString turkishWeekdayShortName(int isoWeekday);

} // namespace kav
