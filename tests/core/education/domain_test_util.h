#pragma once

#include "core/support/errors.h"

#include <QDate>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

// Readable failure output for Qt values in the domain tests.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QDate &date, std::ostream *os)
{
    *os << date.toString(Qt::ISODate).toStdString();
}
inline void PrintTo(const QList<int> &list, std::ostream *os)
{
    *os << '[';
    for (qsizetype i = 0; i < list.size(); ++i)
        *os << (i ? ", " : "") << list[i];
    *os << ']';
}

namespace kav::test {

// Message of the error of kind E that fn throws; none when it returns normally.
// An error of another kind escapes and fails the test.
template <typename E, typename Fn> std::optional<QString> thrownMessage(Fn &&fn)
{
    try {
        fn();
    } catch (const E &e) {
        return e.message();
    }
    return std::nullopt;
}

} // namespace kav::test
