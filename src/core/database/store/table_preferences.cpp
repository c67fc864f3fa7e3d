// The per-user, per-branch layout of the student table.
#include "core/database/app_database.h"

#include "core/database/schema/preference_tables.h"
#include "core/support/errors.h"
#include "core/support/text_util.h"
#include "core/support/time_util.h"

#include <algorithm>
#include <cmath>

namespace kav {

using namespace db;

namespace {

// Both the lookup and the save use this as the row's table_name, and it is sent in the event, so
// changing it would leave layouts already saved unfound.
const QString kStudentsTable = QStringLiteral("students");
// Inclusive upper limit checked on saving: 2000 passes, 2000.5 is refused. Reading does not check
// it.
constexpr double kMaxColumnWidth = 2000;

// Turns the JSON library's own exception into a FormatError, so malformed text and well-formed
// text of the wrong shape reach the caller as the same error.
Json parseStored(const QString &text)
{
    try {
        return Json::parse(text.toStdString());
    } catch (const Json::exception &) {
        throw FormatError(QStringLiteral("Tablo tercihi okunamadı."));
    }
}

// Strict on purpose: a single item that is not a string rejects the whole list instead of being
// skipped. Order and duplicates are kept as stored.
QStringList textList(const Json &json)
{
    if (!json.is_array())
        throw FormatError(QStringLiteral("Tablo tercihi okunamadı."));
    QStringList list;
    for (const Json &item : json) {
        if (!item.is_string())
            throw FormatError(QStringLiteral("Tablo tercihi okunamadı."));
        list << fromStd(item.get<std::string>());
    }
    return list;
}

// Dereferences visibleColumns unchecked, so the caller must have ruled out null first. A null
// order or null widths is allowed and leaves that part of the state at its default.
StudentTablePreferenceState toState(const UserTablePreference &row)
{
    StudentTablePreferenceState state;
    const QStringList visible = textList(parseStored(*row.visibleColumns));
    state.visibleColumns = QSet<QString>(visible.begin(), visible.end());
    if (row.columnOrder)
        state.columnOrder = textList(parseStored(*row.columnOrder));
    if (row.columnWidths) {
        const Json widths = parseStored(*row.columnWidths);
        if (!widths.is_object())
            throw FormatError(QStringLiteral("Tablo tercihi okunamadı."));
        for (auto it = widths.begin(); it != widths.end(); ++it) {
            // Whole numbers pass too: a stored 120 is read as 120.0. One value that is not a
            // number rejects the whole layout.
            if (!it.value().is_number())
                throw FormatError(QStringLiteral("Tablo tercihi okunamadı."));
            state.columnWidths.insert(fromStd(it.key()), it.value().get<double>());
        }
    }
    return state;
}

} // namespace

// Gives nullopt when no layout was saved or its visible columns are null. A saved empty list "[]"
// is still a layout and gives a state with no visible column, while unreadable text throws
// FormatError.
QCoro::Task<std::optional<StudentTablePreferenceState>> AppDatabase::readStudentTablePreference(QString userId,
                                                                                                QString branchId)
{
    co_return co_await executor().run([userId, branchId](Connection &c) -> std::optional<StudentTablePreferenceState> {
        const auto row = UserTablePreferencesTable().selectOne(
            c, QStringLiteral("WHERE user_id = ? AND branch_id = ? AND table_name = ?"),
            {userId, branchId, kStudentsTable});
        if (!row || !row->visibleColumns)
            return std::nullopt;
        return toState(*row);
    });
}

// Replaces the whole layout rather than merging into it: an empty order or width map is stored as
// "[]" or "{}", overwriting what was there. The arguments and the actor's right are checked before
// the database is touched.
QCoro::Task<> AppDatabase::saveVisibleStudentColumns(QString userId, QString branchId, QSet<QString> visibleColumns,
                                                     QStringList columnOrder, QMap<QString, double> columnWidths)
{
    // The finite check has to be explicit: NaN compares false against both limits and would
    // otherwise pass.
    for (const double width : columnWidths)
        if (!std::isfinite(width) || width < 0 || width > kMaxColumnWidth)
            throw ArgumentError(QStringLiteral("Sütun genişliği geçersiz."));

    // A layout belongs to its user: nobody writes another user's, whatever their role.
    const ActorSnapshot actor = actorSnapshot();
    // An actor without an id never equals the user, so it is refused unless unrestricted.
    if (!actor.unrestricted() && actor.id != std::optional<QString>(userId))
        throw StateError(QStringLiteral("Bu işlem için yetkiniz yok."));

    const QDateTime now = nowUtc();
    QStringList visible(visibleColumns.begin(), visibleColumns.end());
    // A QSet has no stable iteration order; sorting gives the same selection the same stored text
    // and the same event payload each time.
    std::sort(visible.begin(), visible.end()); // UTF-16 code unit order

    Json order = Json::array();
    for (const QString &key : columnOrder)
        order.push_back(toStd(key));
    Json shown = Json::array();
    for (const QString &key : visible)
        shown.push_back(toStd(key));
    Json widths = Json::object();
    for (auto it = columnWidths.cbegin(); it != columnWidths.cend(); ++it)
        widths[toStd(it.key())] = it.value();

    co_await executor().run([actor, userId, branchId, order, shown, widths, now](Connection &c) {
        // The lookup, the write and the queued event share one transaction, so a layout is not
        // stored without its event, nor an event queued for a layout that failed to save.
        Transaction tx(c);
        const auto existing = UserTablePreferencesTable().selectOne(
            c, QStringLiteral("WHERE user_id = ? AND branch_id = ? AND table_name = ?"),
            {userId, branchId, kStudentsTable});
        // A second save keeps the first one's id and creation time, so the layout stays one record
        // and only updated_at moves on.
        const QString id = existing ? existing->id : newUuid();
        const QDateTime createdAt = existing ? existing->createdAt : now;

        auto row = UserTablePreferencesCompanion::insert(id, userId, branchId, kStudentsTable);
        row.columnOrder = std::optional<QString>(jsonText(order));
        row.visibleColumns = std::optional<QString>(jsonText(shown));
        row.columnWidths = std::optional<QString>(jsonText(widths));
        row.createdAt = createdAt;
        row.updatedAt = now;
        UserTablePreferencesTable().upsert(c, row);

        // The event carries the lists and widths as nested JSON, whereas the row above holds the
        // same values as text.
        Json payload = Json::object();
        payload["preference_id"] = toStd(id);
        payload["user_id"] = toStd(userId);
        payload["branch_id"] = toStd(branchId);
        payload["table_name"] = toStd(kStudentsTable);
        payload["column_order"] = order;
        payload["visible_columns"] = shown;
        payload["column_widths"] = widths;
        payload["created_at"] = toStd(isoUtc(createdAt));
        payload["updated_at"] = toStd(isoUtc(now));
        _queueEntityEvent(c, actor, id, QStringLiteral("user_table_preference"),
                          QStringLiteral("user_table_preference.updated"), std::move(payload), now);
        tx.commit();
    });
}

} // namespace kav
