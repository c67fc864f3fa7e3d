/*
 * Turns a table description into SQLite text for creating, extending and reading the table, checks
 * value sets against it, and gives single fields their text, JSON and hash forms. Column order
 * ties the parts together: slots, select list and name index share it, so it must match the member
 * lists in TableTraits. The templates in table.h call in here: a write passes its slots through
 * validateIntegrity, and any failure ends in throwDataError before a statement runs. A list read
 * takes its select list from selectColumnsSql and keeps one TextPool for its whole run.
 */
#include "core/database/table.h"

namespace kav::db {

namespace {
// The name goes in unescaped, so it must not itself contain a double quote.
QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// Used where a value has to stand in the SQL text itself: O'Brien becomes 'O''Brien'.
QString sqlLiteral(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

// Booleans and date-times share INTEGER storage; only the C++ field type tells them apart when a
// row is read.
QString kindSql(ColumnKind kind)
{
    return kind == ColumnKind::Text ? QStringLiteral("TEXT") : QStringLiteral("INTEGER");
}
} // namespace

// Tries the column's previous value, then one map shared by all columns, so an id met in two
// columns is held once.
QString TextPool::text(size_t column, QByteArrayView utf8)
{
    // Ids are 36 bytes; longer texts rarely repeat.
    constexpr qsizetype kLongest = 64;
    // After this many values a column that found no more than one in eight among
    // those already read is read as it is for the rest of the read.
    constexpr qint32 kTrial = 512;
    ColumnUse &use = m_columns[column];
    if (utf8.size() > kLongest || !use.pooled)
        return QString::fromUtf8(utf8);
    // Decided once, before this lookup's own result is counted: 447 misses so far keep the column
    // pooled, 448 end it. A repeat of the previous value counts as a lookup without a miss.
    if (++use.lookups == kTrial)
        use.pooled = use.misses < kTrial - kTrial / 8;
    // The null test tells "no value yet" from an empty text, which would otherwise compare equal.
    if (!use.last.isNull() && QByteArrayView(use.last) == utf8)
        return use.lastText;
    // Borrows the caller's bytes for the lookup alone; what is inserted below is a copy, since the
    // map outlives them.
    const QByteArray key = QByteArray::fromRawData(utf8.data(), utf8.size());
    auto found = m_texts.constFind(key);
    if (found == m_texts.constEnd()) {
        ++use.misses;
        found = m_texts.insert(QByteArray(utf8.data(), utf8.size()), QString::fromUtf8(utf8));
    }
    // The pool's own key and text: no copy.
    use.last = found.key();
    use.lastText = found.value();
    return use.lastText;
}

QString SqlDefault::sql() const
{
    switch (type) {
    case Type::Text:
        return sqlLiteral(text);
    case Type::Integer:
        return QString::number(integer);
    case Type::Now:
        // SQLite wants parentheses around a default that is an expression, and strftime returns
        // text, hence the cast to whole seconds.
        return QStringLiteral("(CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER))");
    }
    return {};
}

QString Column::constraintSql() const
{
    // For a boolean column the CHECK takes the place of the constraint field, which is then not
    // read.
    if (kind == ColumnKind::Boolean)
        return QStringLiteral("CHECK (\"%1\" IN (0, 1))").arg(sqlName);
    return constraint;
}

// A boolean "active" with ofTrue() gives: "active" INTEGER NOT NULL DEFAULT 1 CHECK ("active" IN
// (0, 1)).
QString Column::definitionSql() const
{
    QString sql = quoted(sqlName) + QLatin1Char(' ') + kindSql(kind) +
                  (nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL"));
    if (defaultValue)
        sql += QStringLiteral(" DEFAULT ") + defaultValue->sql();
    const QString c = constraintSql();
    if (!c.isEmpty())
        sql += QLatin1Char(' ') + c;
    return sql;
}

// ---- field conversions ----

QString FieldReader<QString>::read(const SqlValue &v)
{
    return sqlText(v);
}

qint64 FieldReader<qint64>::read(const SqlValue &v)
{
    return sqlInteger(v);
}

QString fieldText(const QString &v)
{
    return v;
}
QString fieldText(qint64 v)
{
    return QString::number(v);
}
QString fieldText(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}
QString fieldText(const QDateTime &v)
{
    return v.toString(Qt::ISODateWithMs);
}

Json fieldJson(const QString &v)
{
    return Json(v.toStdString());
}
Json fieldJson(qint64 v)
{
    return Json(v);
}
Json fieldJson(bool v)
{
    return Json(v);
}
Json fieldJson(const QDateTime &v)
{
    // Goes through the stored seconds, so the result is a multiple of 1000 and fractions of a
    // second don't show.
    return Json(toStoredSeconds(v) * 1000);
}

size_t fieldHash(const QString &v)
{
    return qHash(v);
}
size_t fieldHash(qint64 v)
{
    return qHash(v);
}
size_t fieldHash(bool v)
{
    return v ? 1231 : 1237;
}
size_t fieldHash(const QDateTime &v)
{
    // Hashes the instant, because QDateTime values in different zones compare equal when their
    // instants do.
    return qHash(v.toMSecsSinceEpoch());
}

// ---- TableInfo ----

TableInfo::TableInfo(QString name, std::vector<Column> columns, QStringList primaryKey,
                     std::vector<QStringList> uniqueKeys)
    : m_name(name)
    , m_alias(std::move(name))
    , m_columns(std::move(columns))
    , m_primaryKey(std::move(primaryKey))
    , m_uniqueKeys(std::move(uniqueKeys))
{
    // Holds positions, not pointers, so the index stays valid in the copies createAlias makes.
    for (int i = 0; i < int(m_columns.size()); ++i)
        m_index.insert(m_columns[size_t(i)].sqlName, i);
}

int TableInfo::indexOf(const QString &sqlName) const
{
    return m_index.value(sqlName, -1);
}

// The reference points into this object and must not outlive it, which matters for a temporary
// from createAlias.
const Column &TableInfo::column(const QString &sqlName) const
{
    const int i = indexOf(sqlName);
    if (i < 0)
        throw StateError(QStringLiteral("Unknown column %1.%2").arg(m_name, sqlName));
    return m_columns[size_t(i)];
}

// Only the select list uses the alias; CREATE and ALTER keep the real name.
TableInfo TableInfo::createAlias(const QString &alias) const
{
    TableInfo copy = *this;
    copy.m_alias = alias;
    return copy;
}

// An existing table is left as it is, even if its columns differ. The primary key needs at least
// one column, as its clause is always written.
QString TableInfo::createTableSql() const
{
    QStringList parts;
    for (const auto &c : m_columns)
        parts << c.definitionSql();
    auto keyList = [](const QStringList &cols) {
        QStringList q;
        for (const auto &c : cols)
            q << quoted(c);
        return q.join(QStringLiteral(", "));
    };
    QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quoted(m_name) + QStringLiteral(" (") +
                  parts.join(QStringLiteral(", ")) + QStringLiteral(", PRIMARY KEY (") + keyList(m_primaryKey) +
                  QLatin1Char(')');
    for (const auto &u : m_uniqueKeys)
        sql += QStringLiteral(", UNIQUE (") + keyList(u) + QLatin1Char(')');
    sql += QStringLiteral(");");
    return sql;
}

// SQLite limits what can be added to a filled table: a NOT NULL column needs a constant default,
// so SqlDefault::now() won't do.
QString TableInfo::addColumnSql(const Column &column) const
{
    return QStringLiteral("ALTER TABLE ") + quoted(m_name) + QStringLiteral(" ADD COLUMN ") + column.definitionSql();
}

QString TableInfo::selectColumnsSql(bool prefixed, const QStringList &nulled) const
{
    QStringList parts;
    for (const auto &c : m_columns) {
        QString part;
        // A nulled column keeps its place as a literal NULL, because readRecord finds fields by
        // position.
        if (nulled.contains(c.sqlName)) {
            // Refused here, before the query runs; otherwise readRecord would throw at the first
            // row.
            if (!c.nullable)
                throw StateError(QStringLiteral("Column %1.%2 is not nullable").arg(m_name, c.sqlName));
            part = QStringLiteral("NULL");
        } else {
            part = quoted(m_alias) + QLatin1Char('.') + quoted(c.sqlName);
        }
        // Under alias "b" the column name reads as "b.name", the key mapRecord builds from prefix
        // "b".
        if (prefixed)
            part += QStringLiteral(" AS ") + quoted(m_alias + QLatin1Char('.') + c.sqlName);
        parts << part;
    }
    return parts.join(QStringLiteral(", "));
}

// Collects the failures of all columns, at most one for each, instead of stopping at the first.
std::vector<ValidationFailure> TableInfo::validateIntegrity(const std::vector<std::optional<SqlValue>> &slotValues,
                                                            bool isInserting, Rules rules) const
{
    std::vector<ValidationFailure> failures;
    for (size_t i = 0; i < m_columns.size() && i < slotValues.size(); ++i) {
        const Column &c = m_columns[i];
        const auto &slot = slotValues[i];
        if (slot) {
            // A given null is refused even if the column has a default, since a default only fills
            // absent slots.
            if (isNull(*slot)) {
                if (!c.nullable)
                    failures.push_back(
                        {c.fieldName, QStringLiteral("This column is not nullable and doesn't have a "
                                                     "default value. Null fields thus can't be inserted.")});
                continue;
            }
            // The pointer is null for server rows and for values that aren't text, and either way
            // the length check is skipped.
            if (auto text = rules == Rules::Local ? std::get_if<QString>(&*slot) : nullptr) {
                // QString::size() counts UTF-16 code units, as the bounds do.
                if (c.minLength && text->size() < *c.minLength)
                    failures.push_back(
                        {c.fieldName, QStringLiteral("Must at least be %1 characters long.").arg(*c.minLength)});
                else if (c.maxLength && text->size() > *c.maxLength)
                    failures.push_back(
                        {c.fieldName, QStringLiteral("Must at most be %1 characters long.").arg(*c.maxLength)});
            }
        } else if (isInserting && c.required()) {
            failures.push_back({c.fieldName, QStringLiteral("This value was required, but isn't present")});
        }
    }
    return failures;
}

// The message carries the full value set text, field values included, then one line per failure.
void throwDataError(const QString &valueSetText, const std::vector<ValidationFailure> &failures)
{
    QString message = QStringLiteral("Sorry, ") + valueSetText + QStringLiteral(" cannot be used for that because: \n");
    for (const auto &f : failures)
        message += QStringLiteral("• ") + f.field + QStringLiteral(": ") + f.message + QLatin1Char('\n');
    throw DataError(message);
}

} // namespace kav::db
