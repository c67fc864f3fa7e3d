#pragma once

// The table layer: a table description (columns, keys, validation, mapping),
// an immutable row record per table and a value set ("companion") per table in
// which every column is either absent or given.
//
// A table is declared once: its record struct, its companion struct, a traits
// specialisation listing both structs' members in column order, and its column
// definitions. Everything else (SQL text, validation, mapping, equality, text
// and JSON forms) is generic.

#include "core/database/connection.h"
#include "core/support/errors.h"
#include "core/support/json.h"
#include "core/support/mapped_allocator.h"
#include "core/support/time_util.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <iterator>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace kav::db {

enum class ColumnKind { Text, Integer, Boolean, DateTime };

// An SQL default: a constant (text, integer or true) or the current time.
struct SqlDefault {
    enum class Type { Text, Integer, Now };
    Type type;
    QString text;
    qint64 integer = 0;

    static SqlDefault ofText(QString t) { return {Type::Text, std::move(t), 0}; }
    static SqlDefault ofInteger(qint64 i) { return {Type::Integer, {}, i}; }
    static SqlDefault ofTrue() { return {Type::Integer, {}, 1}; }
    static SqlDefault ofFalse() { return {Type::Integer, {}, 0}; }
    static SqlDefault now() { return {Type::Now, {}, 0}; }
    QString sql() const;
};

struct Column {
    QString sqlName;
    QString fieldName;
    ColumnKind kind = ColumnKind::Text;
    bool nullable = false;
    std::optional<SqlDefault> defaultValue;
    // "REFERENCES branches (id)" or "UNIQUE"; boolean columns get their CHECK automatically.
    QString constraint;
    std::optional<int> minLength;
    std::optional<int> maxLength;

    bool required() const { return !nullable && !defaultValue; }
    QString constraintSql() const;
    QString definitionSql() const;
};

// Fluent builder for column definitions.
class ColumnBuilder {
public:
    ColumnBuilder(QString sqlName, QString fieldName, ColumnKind kind)
    {
        m_c.sqlName = std::move(sqlName);
        m_c.fieldName = std::move(fieldName);
        m_c.kind = kind;
    }
    ColumnBuilder &nullable()
    {
        m_c.nullable = true;
        return *this;
    }
    ColumnBuilder &withDefault(SqlDefault d)
    {
        m_c.defaultValue = std::move(d);
        return *this;
    }
    ColumnBuilder &references(const QString &table, const QString &column)
    {
        m_c.constraint = QStringLiteral("REFERENCES %1 (%2)").arg(table, column);
        return *this;
    }
    ColumnBuilder &unique()
    {
        m_c.constraint = QStringLiteral("UNIQUE");
        return *this;
    }
    ColumnBuilder &length(std::optional<int> min, std::optional<int> max)
    {
        m_c.minLength = min;
        m_c.maxLength = max;
        return *this;
    }
    operator Column() const { return m_c; }

private:
    Column m_c;
};

inline ColumnBuilder textColumn(QString sql, QString field)
{
    return {std::move(sql), std::move(field), ColumnKind::Text};
}
inline ColumnBuilder intColumn(QString sql, QString field)
{
    return {std::move(sql), std::move(field), ColumnKind::Integer};
}
inline ColumnBuilder boolColumn(QString sql, QString field)
{
    return {std::move(sql), std::move(field), ColumnKind::Boolean};
}
inline ColumnBuilder dateTimeColumn(QString sql, QString field)
{
    return {std::move(sql), std::move(field), ColumnKind::DateTime};
}

// Whose values a write holds. This device's own operations are held to the
// columns' lengths; a row as the server accepted it is written as it is, since
// another device's (or the server's) rules may differ from this one's. The
// columns' nullness is checked either way: SQLite enforces it anyway.
enum class Rules { Local, Server };

struct ValidationFailure {
    QString field;
    QString message;
    bool operator==(const ValidationFailure &) const = default;
};

// A value set slot: absent, or given (a given slot of a nullable column may hold none).
template <typename T> class Value {
public:
    Value() = default;
    Value(T v)
        : m_value(std::move(v))
        , m_present(true)
    {}
    static Value absent() { return Value(); }
    bool present() const { return m_present; }
    const T &value() const { return *m_value; }
    bool operator==(const Value &o) const { return m_present == o.m_present && (!m_present || *m_value == *o.m_value); }

private:
    std::optional<T> m_value;
    bool m_present = false;
};

// ---- value conversion between field types and stored SQL values ----

inline SqlValue storedValue(const QString &v)
{
    return SqlValue{v};
}
inline SqlValue storedValue(qint64 v)
{
    return SqlValue{v};
}
inline SqlValue storedValue(bool v)
{
    return SqlValue{qint64(v ? 1 : 0)};
}
inline SqlValue storedValue(const QDateTime &v)
{
    return SqlValue{toStoredSeconds(v)};
}
template <typename T> SqlValue storedValue(const std::optional<T> &v)
{
    return v ? storedValue(*v) : SqlValue{};
}

template <typename T> struct FieldReader;
template <> struct FieldReader<QString> {
    static QString read(const SqlValue &v);
};
template <> struct FieldReader<qint64> {
    static qint64 read(const SqlValue &v);
};
template <> struct FieldReader<bool> {
    static bool read(const SqlValue &v) { return FieldReader<qint64>::read(v) != 0; }
};
template <> struct FieldReader<QDateTime> {
    static QDateTime read(const SqlValue &v) { return fromStoredSeconds(FieldReader<qint64>::read(v)); }
};
template <typename T> struct FieldReader<std::optional<T>> {
    static std::optional<T> read(const SqlValue &v)
    {
        if (isNull(v))
            return std::nullopt;
        return FieldReader<T>::read(v);
    }
};

QString fieldText(const QString &v);
QString fieldText(qint64 v);
QString fieldText(bool v);
QString fieldText(const QDateTime &v);
template <typename T> QString fieldText(const std::optional<T> &v)
{
    return v ? fieldText(*v) : QStringLiteral("null");
}

Json fieldJson(const QString &v);
Json fieldJson(qint64 v);
Json fieldJson(bool v);
Json fieldJson(const QDateTime &v); // milliseconds: the stored seconds times 1000
template <typename T> Json fieldJson(const std::optional<T> &v)
{
    return v ? fieldJson(*v) : Json(nullptr);
}

size_t fieldHash(const QString &v);
size_t fieldHash(qint64 v);
size_t fieldHash(bool v);
size_t fieldHash(const QDateTime &v);
template <typename T> size_t fieldHash(const std::optional<T> &v)
{
    return v ? fieldHash(*v) * 31 + 1 : 0;
}

// ---- the description of one table, independent of its C++ types ----

class TableInfo {
public:
    TableInfo(QString name, std::vector<Column> columns, QStringList primaryKey,
              std::vector<QStringList> uniqueKeys = {});

    const QString &actualTableName() const { return m_name; }
    const QString &aliasedName() const { return m_alias; }
    const std::vector<Column> &columns() const { return m_columns; }
    const QStringList &primaryKey() const { return m_primaryKey; }
    const std::vector<QStringList> &uniqueKeys() const { return m_uniqueKeys; }
    int indexOf(const QString &sqlName) const;
    const Column &column(const QString &sqlName) const;

    TableInfo createAlias(const QString &alias) const;

    // CREATE TABLE IF NOT EXISTS "t" (...);
    QString createTableSql() const;
    // ALTER TABLE "t" ADD COLUMN <definition>
    QString addColumnSql(const Column &column) const;
    // "alias"."col" AS "alias.col", ... for reading the row under a prefix in joins; the
    // `nulled` columns (nullable ones only) read as NULL.
    QString selectColumnsSql(bool prefixed = false, const QStringList &nulled = {}) const;

    // Slots are in column order; an absent slot is std::nullopt.
    std::vector<ValidationFailure> validateIntegrity(const std::vector<std::optional<SqlValue>> &slotValues,
                                                     bool isInserting, Rules rules = Rules::Local) const;

private:
    QString m_name;
    QString m_alias;
    std::vector<Column> m_columns;
    QStringList m_primaryKey;
    std::vector<QStringList> m_uniqueKeys;
    QHash<QString, int> m_index;
};

// The table layer's data error for a refused value set.
[[noreturn]] void throwDataError(const QString &valueSetText, const std::vector<ValidationFailure> &failures);

// ---- generic record / value-set machinery ----

// Specialised per table:
//   using Record = ...; using Companion = ...;
//   static constexpr const char *recordName, *companionName;
//   static constexpr auto recordFields = fields<&Record::a, ...>;       // column order
//   static constexpr auto companionFields = fields<&Companion::a, ...>; // column order
//   static const TableInfo &info();
template <typename Record> struct TableTraits;

// A table's members in column order, as template arguments: a std::tuple of them cost
// every file that includes the schema a few seconds of compiling.
template <auto... Members> struct Fields {
    static constexpr size_t size = sizeof...(Members);
};
template <auto... Members> inline constexpr Fields<Members...> fields{};

namespace detail {
template <auto... Members, typename F, size_t... I>
void forEachIndexed(Fields<Members...>, F &&f, std::index_sequence<I...>)
{
    (f(std::integral_constant<size_t, I>{}, Members), ...);
}
template <auto... Members, typename F> void forEachIndexed(Fields<Members...> fields, F &&f)
{
    forEachIndexed(fields, std::forward<F>(f), std::make_index_sequence<sizeof...(Members)>{});
}
} // namespace detail

template <typename Record> bool recordEquals(const Record &a, const Record &b)
{
    bool equal = true;
    detail::forEachIndexed(TableTraits<Record>::recordFields,
                           [&](auto, auto member) { equal = equal && (a.*member == b.*member); });
    return equal;
}

template <typename Record> size_t recordHash(const Record &r)
{
    size_t h = 17;
    detail::forEachIndexed(TableTraits<Record>::recordFields,
                           [&](auto, auto member) { h = h * 31 + fieldHash(r.*member); });
    return h;
}

template <typename Record> QString recordText(const Record &r)
{
    const auto &cols = TableTraits<Record>::info().columns();
    QStringList parts;
    detail::forEachIndexed(TableTraits<Record>::recordFields, [&](auto i, auto member) {
        parts << cols[i].fieldName + QStringLiteral(": ") + fieldText(r.*member);
    });
    return QString::fromUtf8(TableTraits<Record>::recordName) + QLatin1Char('(') + parts.join(QStringLiteral(", ")) +
           QLatin1Char(')');
}

template <typename Record> Json recordJson(const Record &r)
{
    const auto &cols = TableTraits<Record>::info().columns();
    Json j = Json::object();
    detail::forEachIndexed(TableTraits<Record>::recordFields,
                           [&](auto i, auto member) { j[cols[i].fieldName.toStdString()] = fieldJson(r.*member); });
    return j;
}

// Builds a record from a result row by column name (with "prefix." in joins).
template <typename Record> Record mapRecord(const ResultRow &row, const QString &prefix = {})
{
    const auto &cols = TableTraits<Record>::info().columns();
    Record r{};
    detail::forEachIndexed(TableTraits<Record>::recordFields, [&](auto i, auto member) {
        using Field = std::remove_cvref_t<decltype(r.*member)>;
        const QString key = prefix.isEmpty() ? cols[i].sqlName : prefix + QLatin1Char('.') + cols[i].sqlName;
        const SqlValue &v = row.value(key);
        if (isNull(v) && !cols[i].nullable)
            throw StateError(QStringLiteral("Null in non-nullable column ") + key);
        r.*member = FieldReader<Field>::read(v);
    });
    return r;
}

// Within one read, equal short texts are one shared QString: a branch's rows repeat
// a few ids, codes and names many times over, and each copy would be an allocation
// of its own. Longer texts (a lesson calendar, notes) are read as they are, and so
// is a column whose values turn out to be nearly all different (receipt numbers):
// looking each up would cost more than it shares.
class TextPool {
public:
    explicit TextPool(size_t columns)
        : m_columns(columns)
    {}
    QString text(size_t column, QByteArrayView utf8);

private:
    struct ColumnUse {
        qint32 lookups = 0;
        qint32 misses = 0;
        bool pooled = true;
        // The column's value in the row before: rows often repeat it (the branch, a
        // student's plans one after the other), and that needs no lookup.
        QByteArray last;
        QString lastText;
    };
    QHash<QByteArray, QString> m_texts;
    std::vector<ColumnUse> m_columns;
};

// Whether a record's column is read through a pool: text fields other than a
// table's single-column key, whose values never repeat.
template <typename Record> const std::vector<bool> &pooledColumns()
{
    static const std::vector<bool> pooled = [] {
        const TableInfo &info = TableTraits<Record>::info();
        std::vector<bool> out(info.columns().size(), false);
        Record r{};
        detail::forEachIndexed(TableTraits<Record>::recordFields, [&](auto i, auto member) {
            using Field = std::remove_cvref_t<decltype(r.*member)>;
            const bool text = std::is_same_v<Field, QString> || std::is_same_v<Field, std::optional<QString>>;
            out[i] = text && info.primaryKey() != QStringList{info.columns()[i].sqlName};
        });
        return out;
    }();
    return pooled;
}

// Fast path: the columns in column order starting at `offset` of the current statement row.
template <typename Record> Record readRecord(const Statement &stmt, int offset = 0, TextPool *pool = nullptr)
{
    const auto &cols = TableTraits<Record>::info().columns();
    const std::vector<bool> &pooled = pooledColumns<Record>();
    Record r{};
    detail::forEachIndexed(TableTraits<Record>::recordFields, [&](auto i, auto member) {
        using Field = std::remove_cvref_t<decltype(r.*member)>;
        SqlValue v;
        if (pool && pooled[i]) {
            if (const std::optional<QByteArrayView> bytes = stmt.textBytes(offset + int(i)))
                v = pool->text(i, *bytes);
            else
                v = stmt.value(offset + int(i));
        } else {
            v = stmt.value(offset + int(i));
        }
        if (isNull(v) && !cols[i].nullable)
            throw StateError(QStringLiteral("Null in non-nullable column ") + cols[i].sqlName);
        r.*member = FieldReader<Field>::read(v);
    });
    return r;
}

template <typename Record>
std::vector<std::optional<SqlValue>> companionSlots(const typename TableTraits<Record>::Companion &c)
{
    std::vector<std::optional<SqlValue>> slotValues;
    slotValues.reserve(std::remove_cv_t<decltype(TableTraits<Record>::companionFields)>::size);
    detail::forEachIndexed(TableTraits<Record>::companionFields, [&](auto, auto member) {
        const auto &slot = c.*member;
        slotValues.push_back(slot.present() ? std::optional<SqlValue>(storedValue(slot.value())) : std::nullopt);
    });
    return slotValues;
}

// Map from SQL column name to the bound value, given slotValues only, in column order.
template <typename Record>
std::vector<std::pair<QString, SqlValue>> companionColumns(const typename TableTraits<Record>::Companion &c)
{
    const auto &cols = TableTraits<Record>::info().columns();
    const auto slotValues = companionSlots<Record>(c);
    std::vector<std::pair<QString, SqlValue>> out;
    for (size_t i = 0; i < slotValues.size(); ++i)
        if (slotValues[i])
            out.emplace_back(cols[i].sqlName, *slotValues[i]);
    return out;
}

template <typename Record> QString companionText(const typename TableTraits<Record>::Companion &c)
{
    const auto &cols = TableTraits<Record>::info().columns();
    QStringList parts;
    detail::forEachIndexed(TableTraits<Record>::companionFields, [&](auto i, auto member) {
        const auto &slot = c.*member;
        parts << cols[i].fieldName + QStringLiteral(": ") +
                     (slot.present() ? QStringLiteral("Value(") + fieldText(slot.value()) + QLatin1Char(')')
                                     : QStringLiteral("Value.absent()"));
    });
    parts << QStringLiteral("rowid: ") + (c.rowid.present() ? QStringLiteral("Value(%1)").arg(c.rowid.value())
                                                            : QStringLiteral("Value.absent()"));
    return QString::fromUtf8(TableTraits<Record>::companionName) + QLatin1Char('(') + parts.join(QStringLiteral(", ")) +
           QLatin1Char(')');
}

// ---- the typed table description with its writes and reads ----

// The writes and reads are defined below the class, not inline: each schema header
// declares its table's instantiation extern and its .cpp makes the one instance, so
// the files that use a table compile none of this again.
template <typename Record> class Table {
public:
    using Traits = TableTraits<Record>;
    using Companion = typename Traits::Companion;

    explicit Table(QString alias = {})
        : m_alias(std::move(alias))
    {}

    const TableInfo &info() const { return Traits::info(); }
    const QString &actualTableName() const { return info().actualTableName(); }
    QString aliasedName() const { return m_alias.isEmpty() ? info().actualTableName() : m_alias; }
    const std::vector<Column> &columns() const { return info().columns(); }
    Table createAlias(const QString &alias) const { return Table(alias); }

    std::vector<ValidationFailure> validateIntegrity(const Companion &c, bool isInserting) const;

    void insert(Connection &conn, const Companion &c) const { write(conn, c, false, Rules::Local); }
    // Conflict target: the primary key only; a clash on any other unique key fails.
    void upsert(Connection &conn, const Companion &c, Rules rules = Rules::Local) const { write(conn, c, true, rules); }

    // Updates the given columns of the rows matching `where` (SQL with ? parameters).
    qint64 update(Connection &conn, const Companion &c, const QString &where, const Params &params,
                  Rules rules = Rules::Local) const;

    // SELECT every column FROM the table [WHERE/ORDER clause text].
    std::vector<Record> select(Connection &conn, const QString &clause = {}, const Params &params = {}) const;
    // The same with the named nullable columns left unread (their fields empty): for read
    // models that hold many rows and never use those columns' large values.
    std::vector<Record> selectWithout(Connection &conn, const QStringList &nulled, const QString &clause,
                                      const Params &params = {}) const;
    // The same into a list made for `count` rows at once: for large reads whose count the
    // caller took in the same transaction (an index count costs a fraction of the rows).
    std::vector<Record> selectCounted(Connection &conn, qint64 count, const QStringList &nulled, const QString &clause,
                                      const Params &params = {}) const;
    std::optional<Record> selectOne(Connection &conn, const QString &clause = {}, const Params &params = {}) const;
    std::optional<Record> findById(Connection &conn, const QString &id) const;
    Record map(const ResultRow &row, const QString &tablePrefix = {}) const;

    QString selectSql(const QString &clause = {}, const QStringList &nulled = {}) const;

private:
    void check(const Companion &c, bool inserting, Rules rules) const;
    void write(Connection &conn, const Companion &c, bool upsert, Rules rules) const;
    QString writeSql(quint64 mask, bool upsert) const;

    QString m_alias;
};

template <typename Record>
std::vector<ValidationFailure> Table<Record>::validateIntegrity(const Companion &c, bool isInserting) const
{
    return info().validateIntegrity(companionSlots<Record>(c), isInserting);
}

template <typename Record>
qint64 Table<Record>::update(Connection &conn, const Companion &c, const QString &where, const Params &params,
                             Rules rules) const
{
    check(c, false, rules);
    const auto cols = companionColumns<Record>(c);
    if (cols.empty())
        return 0;
    QStringList sets;
    Params bound;
    for (const auto &[name, value] : cols) {
        sets << QLatin1Char('"') + name + QStringLiteral("\" = ?");
        bound.push_back(value);
    }
    bound.insert(bound.end(), params.begin(), params.end());
    const QString sql = QStringLiteral("UPDATE \"") + actualTableName() + QStringLiteral("\" SET ") +
                        sets.join(QStringLiteral(", ")) +
                        (where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where);
    const qint64 changed = conn.execute(sql, bound);
    if (changed > 0)
        conn.markChanged(actualTableName());
    return changed;
}

template <typename Record>
std::vector<Record> Table<Record>::select(Connection &conn, const QString &clause, const Params &params) const
{
    return selectWithout(conn, {}, clause, params);
}

template <typename Record>
std::vector<Record> Table<Record>::selectWithout(Connection &conn, const QStringList &nulled, const QString &clause,
                                                 const Params &params) const
{
    Statement stmt = conn.prepare(selectSql(clause, nulled), params);
    TextPool pool(columns().size());
    // A branch's marks and payments run to hundreds of thousands of rows: past the first
    // block they are read into blocks and moved once into a list of the exact size, where
    // a growing list would move every row several times into ever new memory and keep
    // unused room at the end. The blocks have pages of their own, returned as soon as
    // they are emptied; from the heap they would stay in the process until its next trim,
    // beside the list they filled.
    constexpr size_t kBlock = 2048;
    std::vector<Record> first;
    while (first.size() < kBlock && stmt.step())
        first.push_back(readRecord<Record>(stmt, 0, &pool));
    if (first.size() < kBlock) {
        first.shrink_to_fit();
        return first;
    }
    using Block = std::vector<Record, MappedAllocator<Record>>;
    std::vector<Block> blocks;
    while (stmt.step()) {
        if (blocks.empty() || blocks.back().size() == kBlock)
            blocks.emplace_back().reserve(kBlock);
        blocks.back().push_back(readRecord<Record>(stmt, 0, &pool));
    }
    if (blocks.empty())
        return first;
    std::vector<Record> rows;
    rows.reserve(kBlock * blocks.size() + blocks.back().size());
    // Emptied by swapping: `= {}` would assign an empty list and keep the memory.
    std::move(first.begin(), first.end(), std::back_inserter(rows));
    std::vector<Record>().swap(first);
    for (Block &block : blocks) {
        std::move(block.begin(), block.end(), std::back_inserter(rows));
        Block().swap(block);
    }
    return rows;
}

template <typename Record>
std::vector<Record> Table<Record>::selectCounted(Connection &conn, qint64 count, const QStringList &nulled,
                                                 const QString &clause, const Params &params) const
{
    Statement stmt = conn.prepare(selectSql(clause, nulled), params);
    TextPool pool(columns().size());
    std::vector<Record> rows;
    rows.reserve(size_t(std::max<qint64>(count, 0)));
    while (stmt.step())
        rows.push_back(readRecord<Record>(stmt, 0, &pool));
    if (rows.size() < rows.capacity() / 2)
        rows.shrink_to_fit();
    return rows;
}

template <typename Record>
std::optional<Record> Table<Record>::selectOne(Connection &conn, const QString &clause, const Params &params) const
{
    Statement stmt = conn.prepare(selectSql(clause), params);
    if (!stmt.step())
        return std::nullopt;
    return readRecord<Record>(stmt);
}

template <typename Record> std::optional<Record> Table<Record>::findById(Connection &conn, const QString &id) const
{
    return selectOne(conn, QStringLiteral("WHERE id = ?"), {id});
}

template <typename Record> Record Table<Record>::map(const ResultRow &row, const QString &tablePrefix) const
{
    return mapRecord<Record>(row, tablePrefix);
}

template <typename Record> QString Table<Record>::selectSql(const QString &clause, const QStringList &nulled) const
{
    return QStringLiteral("SELECT ") + info().selectColumnsSql(false, nulled) + QStringLiteral(" FROM \"") +
           actualTableName() + QLatin1Char('"') + (clause.isEmpty() ? QString() : QLatin1Char(' ') + clause);
}

template <typename Record> void Table<Record>::check(const Companion &c, bool inserting, Rules rules) const
{
    const auto failures = info().validateIntegrity(companionSlots<Record>(c), inserting, rules);
    if (!failures.empty())
        throwDataError(companionText<Record>(c), failures);
}

template <typename Record>
void Table<Record>::write(Connection &conn, const Companion &c, bool upsert, Rules rules) const
{
    auto slotValues = companionSlots<Record>(c);
    const auto failures = info().validateIntegrity(slotValues, true, rules);
    if (!failures.empty())
        throwDataError(companionText<Record>(c), failures);
    quint64 mask = 0;
    Params bound;
    bound.reserve(slotValues.size());
    for (size_t i = 0; i < slotValues.size(); ++i) {
        if (slotValues[i]) {
            mask |= quint64(1) << i;
            bound.push_back(std::move(*slotValues[i]));
        }
    }
    conn.execute(writeSql(mask, upsert), bound);
    conn.markChanged(actualTableName());
}

// The statement text depends only on which slots are given; built once per
// shape and thread (several connections may have workers of their own).
template <typename Record> QString Table<Record>::writeSql(quint64 mask, bool upsert) const
{
    thread_local QHash<quint64, QString> cache[2];
    auto &shapes = cache[upsert ? 1 : 0];
    auto it = shapes.constFind(mask);
    if (it != shapes.constEnd())
        return it.value();
    const auto &cols = info().columns();
    QStringList names, marks, sets;
    for (size_t i = 0; i < cols.size(); ++i) {
        if (!(mask & (quint64(1) << i)))
            continue;
        const QString &name = cols[i].sqlName;
        names << QLatin1Char('"') + name + QLatin1Char('"');
        marks << QStringLiteral("?");
        // The key is the conflict's own and stays: set anew, it would count as a changed
        // parent key, and SQLite would look through every table that refers to it.
        if (!info().primaryKey().contains(name))
            sets << QLatin1Char('"') + name + QStringLiteral("\" = excluded.\"") + name + QLatin1Char('"');
    }
    QString sql = QStringLiteral("INSERT INTO \"") + actualTableName() + QLatin1Char('"');
    if (names.isEmpty())
        sql += QStringLiteral(" DEFAULT VALUES");
    else
        sql += QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
               marks.join(QStringLiteral(", ")) + QLatin1Char(')');
    if (upsert && !names.isEmpty()) {
        QStringList key;
        for (const auto &k : info().primaryKey())
            key << QLatin1Char('"') + k + QLatin1Char('"');
        sql += QStringLiteral(" ON CONFLICT(") + key.join(QStringLiteral(", ")) + QLatin1Char(')') +
               (sets.isEmpty() ? QStringLiteral(" DO NOTHING")
                               : QStringLiteral(" DO UPDATE SET ") + sets.join(QStringLiteral(", ")));
    }
    shapes.insert(mask, sql);
    return sql;
}

} // namespace kav::db
