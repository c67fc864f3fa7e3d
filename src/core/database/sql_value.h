#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace kav::db {

// One bound or read SQLite value. Booleans and date-times are stored as integers
// (see the table layer); there are no real or blob columns in the schema, but
// raw statements may still read them.
using SqlValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

inline SqlValue sqlNull() { return SqlValue{}; }

// A read value as an integer or as text, with SQLite's loose typing: a value of
// another storage class is converted, NULL gives 0 or the empty text. As SQLite converts:
// a real toward zero, a text by its leading whole number, either beyond 64 bits to the
// nearest end; every reader of a stored integer (Statement::integer too) reads it so.
qint64 sqlInteger(const SqlValue &v);
QString sqlText(const SqlValue &v);
inline bool isNull(const SqlValue &v) { return std::holds_alternative<std::monostate>(v); }

template <typename T> SqlValue toSql(const std::optional<T> &v)
{
    if (!v)
        return SqlValue{};
    return toSql(*v);
}
inline SqlValue toSql(const QString &v) { return SqlValue{v}; }
inline SqlValue toSql(const char *v) { return SqlValue{QString::fromUtf8(v)}; }
inline SqlValue toSql(qint64 v) { return SqlValue{v}; }
inline SqlValue toSql(int v) { return SqlValue{qint64(v)}; }
inline SqlValue toSql(bool v) { return SqlValue{qint64(v ? 1 : 0)}; }
inline SqlValue toSql(double v) { return SqlValue{v}; }
inline SqlValue toSql(const SqlValue &v) { return v; }

} // namespace kav::db
