#pragma once

// What the student list shows, apart from how: the table's column vocabulary and
// stored layout, the search, filters and sort of the list, the status badge and
// the texts of the synchronisation button.

#include "core/database/store/overview_selection.h"
#include "core/database/store/overview_types.h"
#include "core/database/store/student_change_types.h"

#include <QColor>
#include <QMap>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kav {

struct SyncResult;

using StudentOverviewList = std::shared_ptr<const std::vector<StudentOverview>>;

// The students a list shows, in the order shown: pointers into one stream list, which
// they keep; copying 20,000 overviews per filter held the UI.
using StudentRows = OverviewSelection;

// One object per result: a new one means other rows.
using StudentRowList = std::shared_ptr<const StudentRows>;

// One column of the student table.
struct StudentColumn {
    QString key;
    QString title;
    double defaultWidth;
    // Numeric columns align their heading and cells to the right.
    bool numeric;
};

inline constexpr double kFallbackColumnWidth = 110;
inline constexpr double kMaxColumnWidth = 2000;

// The fifteen columns in their default order.
const std::vector<StudentColumn> &studentColumns();
// The column of a key; null for a key that is not a column key.
const StudentColumn *studentColumn(const QString &key);
QStringList defaultColumnOrder();
// Always shown, whatever is stored.
bool isFixedColumn(const QString &key);
double clampColumnWidth(double width);

// The table's layout: which columns show, in which order, how wide.
struct StudentColumnLayout {
    QSet<QString> visible;
    QStringList order;
    QMap<QString, double> widths;

    static StudentColumnLayout defaults();
    // A stored layout made whole: an empty set shows everything, the fixed columns
    // always show, unknown keys go, missing keys follow in the default order, and
    // widths are clamped (non-finite ones ignored).
    static StudentColumnLayout fromStored(const std::optional<StudentTablePreferenceState> &stored);

    // The order filtered to the visible set.
    QStringList shownColumns() const;
    // The stored width, else 110.
    double widthOf(const QString &key) const;

    bool operator==(const StudentColumnLayout &) const = default;
};

// The list's search, filters and sort.
struct StudentListFilter {
    QString search;
    QString grade;
    QString service;
    QString status = QStringLiteral("education_continuing");
    QString sortKey = QStringLiteral("registered");
    bool ascending = false;

    bool operator==(const StudentListFilter &) const = default;
};

// The toolbar's status entries: value and label, in order.
const std::vector<std::pair<QString, QString>> &statusFilterOptions();
bool passesStatusFilter(const StudentOverview &overview, const QString &status);
// The search text trimmed and folded as the text it is looked for in (foldSearchText).
QString foldSearchQuery(const QString &text);
// "first last tc phone email", folded by foldSearchText (missing values as empty text).
QString studentSearchText(const StudentOverview &overview);
// Negative, zero or positive as a orders before, with or after b by the key (ascending).
int compareBySortKey(const StudentOverview &a, const StudentOverview &b, const QString &key);
// The kept overviews in sort order; equal values keep the source order.
std::vector<StudentOverview> filterStudents(const std::vector<StudentOverview> &source,
                                            const StudentListFilter &filter);
// The distinct non-empty grades, by plain text order.
QStringList gradeOptions(const std::vector<StudentOverview> &students);

// Filters once per input: the same list object and the same filter give the last result.
// The search texts and the sort order are made once per list object, so a keystroke
// only tests and copies.
class StudentListMemo {
public:
    StudentRowList filtered(const StudentOverviewList &source, const StudentListFilter &filter);
    int runs() const { return m_runs; }
    // Makes up to `count` more of the source's search texts ahead of a search, so that
    // the first keystroke does not fold the whole list; true once all are made.
    bool prepareSearch(const StudentOverviewList &source, int count);
    bool searchPrepared(const StudentOverviewList &source) const;

private:
    // m_searchTexts made for `source`, up to `end` of them (all: the source's size).
    void foldSearchTexts(const StudentOverviewList &source, std::size_t end);

    StudentOverviewList m_source;
    StudentListFilter m_filter;
    StudentRowList m_result;
    int m_runs = 0;
    // Of m_textsOf, by index: studentSearchText, made ahead or at the first search.
    StudentOverviewList m_textsOf;
    std::vector<QString> m_searchTexts;
    // Of m_source: the indexes sorted by m_orderKey (key, ascending).
    std::vector<qint32> m_order;
    std::optional<std::pair<QString, bool>> m_orderKey;
};

// The lesson and payment status of a student at a glance.
struct StatusBadge {
    QString text;
    QColor background;
    QColor foreground;
};
StatusBadge statusBadge(const StudentOverview &overview);

// The row actions, in menu order: value and label.
std::vector<std::pair<QString, QString>> studentActions(const StudentOverview &overview);

// "₺1.234,56" of kuruş.
QString studentMoney(qint64 cents);
// The overview's figure, or none when the stored values give it no number.
std::optional<qint64> overviewFigure(const StudentOverview &overview, OverviewFigure figure);
// The deposit and the payments together; none when either or their sum has no number.
std::optional<qint64> studentReceivedCents(const StudentOverview &overview);
// The upper-case first character of the first name (plain mapping); "?" when empty.
QString studentInitial(const StudentOverview &overview);

// The snack bar after a manual synchronisation.
QString syncResultMessage(const SyncResult &result);
// The pending-changes indicator: "Cihaz güncel" or "<n> işlem eşitleme bekliyor".
QString pendingChangesText(qint64 count);

} // namespace kav

Q_DECLARE_METATYPE(kav::StudentColumnLayout)
