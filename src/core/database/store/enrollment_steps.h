#pragma once

// Shared pieces of the plan, guardian, payment and attendance operations
// (private to the store sources).

#include "core/database/app_database.h"
#include "core/database/table.h"
#include "core/finance/money_math.h"
#include "core/support/errors.h"
#include "core/support/json.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace kav::store {

// The note that makes a payment the deposit of its plan.
inline const QString kDepositNote = QStringLiteral("Kayıt sırasında alınan peşinat (Kapora)");

inline bool isDepositNote(const std::optional<QString> &note)
{
    return note && *note == kDepositNote;
}

inline bool isPaymentMethod(const QString &method)
{
    return method == QLatin1String("cash") || method == QLatin1String("card") || method == QLatin1String("eft_havale");
}

// The argument checks every payment change makes before anything is read.
inline void checkPaymentArguments(qint64 amountCents, const QString &method)
{
    if (amountCents < 1)
        throw ArgumentError(QStringLiteral("Ödeme tutarı 0’dan büyük olmalıdır."));
    if (!isPaymentMethod(method))
        throw ArgumentError(QStringLiteral("Geçersiz ödeme yöntemi."));
}

inline Json textOrNull(const std::optional<QString> &text)
{
    return jsonOrNull(text);
}

// A plan's lesson days per month as the row stores them.
inline QString joinDays(const QList<int> &days)
{
    QStringList parts;
    for (int d : days)
        parts << QString::number(d);
    return parts.join(QLatin1Char(','));
}

// A plan's lesson days per month as the payloads carry them.
inline Json lessonDaysJson(const QList<int> &days)
{
    Json list = Json::array();
    for (int d : days)
        list.push_back(d);
    return list;
}

// The first column of the rows summed, as the nearest 64-bit amount: SQLite's SUM
// fails the whole statement past 64 bits, and stored amounts may be anything.
inline qint64 saturatedSum(db::Connection &c, const QString &sql, const db::Params &params)
{
    MoneySum sum;
    db::Statement rows = c.prepare(sql, params);
    while (rows.step())
        sum.add(rows.integer(0));
    return sum.saturated();
}

// One run of a watched list: the rows of one table matching `clause`. Data is
// passed by value so the frame owns everything while it waits for the worker.
template <typename Record>
QCoro::Task<std::vector<Record>> selectRecords(QPointer<AppDatabase> self, QString clause, db::Params params)
{
    if (!self)
        co_return std::vector<Record>{};
    co_return co_await self->executor().run(
        [clause, params](db::Connection &c) { return db::Table<Record>().select(c, clause, params); });
}

template <typename Record> QCoro::Task<std::vector<Record>> noRecords()
{
    co_return std::vector<Record>{};
}

} // namespace kav::store
