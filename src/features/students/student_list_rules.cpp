/*
 * Turns student overviews and a stored table layout into what the list displays: columns, rows in
 * order, badges, figures and texts. Column keys tie it together, since the column table, the
 * stored layout and both sort routines use the same strings. Rows take one of two paths through
 * the same filter tests and sort: filterStudents works once on a plain vector and returns copies,
 * while StudentListMemo works on a shared list and keeps its sort order and folded search texts
 * between calls. The memo recognises a list by its pointer, so a list must not change once it has
 * been handed over. The remaining functions keep no state beyond constant tables.
 */
#include "features/students/student_list_rules.h"

#include "core/education/record_status.h"
#include "core/finance/money_math.h"
#include "core/formatters/display_text.h"
#include "core/formatters/search_fold.h"
#include "core/sync/sync_result.h"
#include "core/widgets/theme.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kav {

namespace {

const QString kStudent = QStringLiteral("student");
const QString kActions = QStringLiteral("actions");

// Needs only operator<, and comparing instead of subtracting means that two distant 64-bit amounts
// cannot overflow.
template <typename T> int threeWay(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// A missing value counts as empty text, so in an ascending sort students without a phone or grade
// come first.
QString orEmpty(const std::optional<QString> &value)
{
    return value.value_or(QString());
}

// Deposit and payments for ordering only: a sum beyond 64 bits sorts at the end it lies towards.
qint64 receivedSortKey(const StudentOverview &o)
{
    MoneySum sum;
    sum.add(o.depositCents);
    sum.add(o.paidCents);
    return sum.saturated();
}

} // namespace

const std::vector<StudentColumn> &studentColumns()
{
    // Built on the first call and never changed, which lets studentColumn hand out pointers into
    // it. The sequence here is also the default column order, so moving an entry moves that column
    // for layouts with no stored order.
    static const std::vector<StudentColumn> columns = {
        {kStudent, QStringLiteral("Öğrenci"), 140, false},
        {QStringLiteral("tc"), QStringLiteral("TC Kimlik No"), 100, false},
        {QStringLiteral("grade"), QStringLiteral("Sınıf"), 60, false},
        {QStringLiteral("phone"), QStringLiteral("Cep Telefonu"), 106, false},
        {QStringLiteral("email"), QStringLiteral("Mail"), 130, false},
        {QStringLiteral("total"), QStringLiteral("Anlaşılan Toplam Tutar"), 120, true},
        {QStringLiteral("earned"), QStringLiteral("Yoklama ile Hak Edilen"), 120, true},
        {QStringLiteral("due"), QStringLiteral("Kalan Cari Borç"), 108, true},
        {QStringLiteral("paid"), QStringLiteral("Alınan Ödeme"), 100, true},
        {QStringLiteral("balance"), QStringLiteral("Toplamdan Kalan Bakiye"), 120, true},
        {QStringLiteral("planned_hours"), QStringLiteral("Planlanan Ders Saati"), 88, true},
        {QStringLiteral("attended_hours"), QStringLiteral("Yapılan Yoklama"), 88, true},
        {QStringLiteral("registered"), QStringLiteral("Kayıt Tarihi"), 88, false},
        {QStringLiteral("status"), QStringLiteral("Durum"), 160, false},
        {kActions, QStringLiteral("İşlemler"), 66, false},
    };
    return columns;
}

const StudentColumn *studentColumn(const QString &key)
{
    for (const StudentColumn &column : studentColumns())
        if (column.key == key)
            return &column;
    return nullptr;
}

QStringList defaultColumnOrder()
{
    QStringList keys;
    for (const StudentColumn &column : studentColumns())
        keys << column.key;
    return keys;
}

bool isFixedColumn(const QString &key)
{
    return key == kStudent || key == kActions;
}

double clampColumnWidth(double width)
{
    // For example -5 becomes 0 and 2500 becomes 2000. The value must be a number, since NaN has no
    // place in the comparisons; fromStored drops non-finite widths before it calls this.
    return std::clamp(width, 0.0, kMaxColumnWidth);
}

StudentColumnLayout StudentColumnLayout::defaults()
{
    StudentColumnLayout layout;
    layout.order = defaultColumnOrder();
    for (const StudentColumn &column : studentColumns()) {
        layout.visible.insert(column.key);
        layout.widths.insert(column.key, column.defaultWidth);
    }
    return layout;
}

StudentColumnLayout StudentColumnLayout::fromStored(const std::optional<StudentTablePreferenceState> &stored)
{
    // Starting from the defaults means that each part missing from the stored state already has a
    // usable value.
    StudentColumnLayout layout = defaults();
    if (!stored)
        return layout;
    if (!stored->visibleColumns.isEmpty()) {
        // Unknown keys may stay in this set without effect: shownColumns walks the order, which
        // holds known keys only.
        layout.visible = stored->visibleColumns;
        layout.visible.insert(kStudent);
        layout.visible.insert(kActions);
    }
    // Known stored keys come first, each at its first place, then the columns they leave out. A
    // stored order of phone, x, phone, tc becomes phone, tc, student, grade, email and so on. A
    // column added to the table later therefore still appears in old layouts, at the end.
    QStringList order;
    for (const QString &key : stored->columnOrder)
        if (studentColumn(key) && !order.contains(key))
            order << key;
    for (const QString &key : defaultColumnOrder())
        if (!order.contains(key))
            order << key;
    layout.order = order;
    // Stored widths are laid over the default ones, so a column with a missing or non-finite width
    // keeps its default.
    for (auto it = stored->columnWidths.cbegin(); it != stored->columnWidths.cend(); ++it)
        if (studentColumn(it.key()) && std::isfinite(it.value()))
            layout.widths.insert(it.key(), clampColumnWidth(it.value()));
    return layout;
}

QStringList StudentColumnLayout::shownColumns() const
{
    QStringList shown;
    for (const QString &key : order)
        if (visible.contains(key))
            shown << key;
    return shown;
}

double StudentColumnLayout::widthOf(const QString &key) const
{
    // defaults() gives each table column a width, so the fallback serves other keys and layouts
    // filled in by hand.
    return widths.value(key, kFallbackColumnWidth);
}

const std::vector<std::pair<QString, QString>> &statusFilterOptions()
{
    static const std::vector<std::pair<QString, QString>> options = {
        {QStringLiteral("education_continuing"), QStringLiteral("Eğitimi Devam Eden")},
        {QStringLiteral("education_completed"), QStringLiteral("Eğitimi Tamamlanan")},
        {QStringLiteral("payment_completed"), QStringLiteral("Ödemesi Tamamlanan")},
        {QStringLiteral("payment_incomplete"), QStringLiteral("Ödemesi Tamamlanmayan")},
        {QStringLiteral("all"), QStringLiteral("Hepsi")},
    };
    return options;
}

bool passesStatusFilter(const StudentOverview &overview, const QString &status)
{
    if (status == QLatin1String("education_continuing"))
        return !overview.lessonsCompleted();
    if (status == QLatin1String("education_completed"))
        return overview.lessonsCompleted();
    if (status == QLatin1String("payment_completed"))
        return overview.balanceCents == 0;
    if (status == QLatin1String("payment_incomplete"))
        return !overview.paymentCompleted();
    // "all" has no test of its own: it ends here, and so does any value not named above, which
    // lets every student through.
    return true;
}

// The query goes through the same folding as the student texts, otherwise contains() would compare
// unlike forms. Trimming first makes a query of blanks empty, which the filters treat as no
// search.
QString foldSearchQuery(const QString &text)
{
    return foldSearchText(text.trimmed());
}

QString studentSearchText(const StudentOverview &o)
{
    const QChar blank(u' ');
    // The blanks keep neighbouring fields apart, so the end of a phone number and the start of a
    // mail address cannot match as one word. A query may still span first and last name when it
    // has the blank between them.
    return foldSearchText(o.firstName + blank + o.lastName + blank + orEmpty(o.tc) + blank + orEmpty(o.phone) + blank +
                          orEmpty(o.email));
}

// Works out both sort values on each call. sortedByKey maps the same keys to the same values for
// whole lists, so a key added or changed here must be changed there too.
int compareBySortKey(const StudentOverview &a, const StudentOverview &b, const QString &key)
{
    if (key == QLatin1String("student")) {
        const QString left = (a.firstName + QLatin1Char(' ') + a.lastName).toLower();
        const QString right = (b.firstName + QLatin1Char(' ') + b.lastName).toLower();
        return QString::compare(left, right);
    }
    if (key == QLatin1String("tc"))
        return QString::compare(orEmpty(a.tc), orEmpty(b.tc));
    if (key == QLatin1String("grade"))
        return QString::compare(orEmpty(a.gradeLevel), orEmpty(b.gradeLevel));
    if (key == QLatin1String("phone"))
        return QString::compare(orEmpty(a.phone), orEmpty(b.phone));
    if (key == QLatin1String("email"))
        return QString::compare(orEmpty(a.email), orEmpty(b.email));
    if (key == QLatin1String("total"))
        return threeWay(a.totalPriceCents, b.totalPriceCents);
    if (key == QLatin1String("earned"))
        return threeWay(a.earnedCents, b.earnedCents);
    if (key == QLatin1String("due"))
        return threeWay(a.dueCents, b.dueCents);
    if (key == QLatin1String("paid"))
        return threeWay(receivedSortKey(a), receivedSortKey(b));
    if (key == QLatin1String("balance"))
        return threeWay(a.balanceCents, b.balanceCents);
    if (key == QLatin1String("planned_hours"))
        return threeWay(a.totalHours, b.totalHours);
    if (key == QLatin1String("attended_hours"))
        return threeWay(a.attendedHours, b.attendedHours);
    // Orders by the status text the user reads, not by the stored status value.
    if (key == QLatin1String("status"))
        return QString::compare(educationStatusText(educationStatusOf(a.educationStatus)),
                                educationStatusText(educationStatusOf(b.educationStatus)));
    // Serves "registered" and also any unknown key, so a stale sort key falls back to the
    // registration date.
    return threeWay(a.registrationDate.toMSecsSinceEpoch(), b.registrationDate.toMSecsSinceEpoch());
}

namespace {

// Grade, service and status: the tests besides the search.
bool passesFilters(const StudentOverview &o, const StudentListFilter &filter)
{
    // A student without a grade counts as having an empty one and so fails any chosen grade.
    if (!filter.grade.isEmpty() && o.gradeLevel.value_or(QString()) != filter.grade)
        return false;
    if (!filter.service.isEmpty() && !o.serviceIds.contains(filter.service))
        return false;
    return passesStatusFilter(o, filter.status);
}

// The overviews stably sorted by the key. Each sort value is taken once per student,
// not once per comparison (the date of a local instant and the lower-cased name are
// not cheap); a number key sorts plain pairs, with no text beside each.
std::vector<const StudentOverview *> sortedByKey(const std::vector<const StudentOverview *> &overviews,
                                                 const QString &key, bool ascending)
{
    // Takes a function that extracts the sort value and pairs its result with the student's
    // pointer. The value's type follows from that function; decltype only inspects the call to
    // front() and does not run it.
    auto sortBy = [&](auto value) {
        using Value = decltype(value(*overviews.front()));
        std::vector<std::pair<Value, const StudentOverview *>> keyed;
        keyed.reserve(overviews.size());
        for (const StudentOverview *o : overviews)
            keyed.emplace_back(value(*o), o);
        // Descending order flips the test instead of reversing the sorted list, so ties keep their
        // source order both ways: with A before B at 500 each, A still precedes B when the largest
        // come first.
        std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto &a, const auto &b) {
            int order;
            if constexpr (std::is_same_v<Value, QString>)
                order = QString::compare(a.first, b.first);
            else
                order = threeWay(a.first, b.first);
            return ascending ? order < 0 : order > 0;
        });
        std::vector<const StudentOverview *> sorted;
        sorted.reserve(keyed.size());
        for (const auto &k : keyed)
            sorted.push_back(k.second);
        return sorted;
    };
    if (overviews.empty())
        return {};
    if (key == QLatin1String("student"))
        return sortBy([](const StudentOverview &o) { return (o.firstName + QLatin1Char(' ') + o.lastName).toLower(); });
    if (key == QLatin1String("tc"))
        return sortBy([](const StudentOverview &o) { return orEmpty(o.tc); });
    if (key == QLatin1String("grade"))
        return sortBy([](const StudentOverview &o) { return orEmpty(o.gradeLevel); });
    if (key == QLatin1String("phone"))
        return sortBy([](const StudentOverview &o) { return orEmpty(o.phone); });
    if (key == QLatin1String("email"))
        return sortBy([](const StudentOverview &o) { return orEmpty(o.email); });
    if (key == QLatin1String("status"))
        return sortBy(
            [](const StudentOverview &o) { return educationStatusText(educationStatusOf(o.educationStatus)); });
    if (key == QLatin1String("total"))
        return sortBy([](const StudentOverview &o) { return qint64(o.totalPriceCents); });
    if (key == QLatin1String("earned"))
        return sortBy([](const StudentOverview &o) { return qint64(o.earnedCents); });
    if (key == QLatin1String("due"))
        return sortBy([](const StudentOverview &o) { return qint64(o.dueCents); });
    if (key == QLatin1String("paid"))
        return sortBy([](const StudentOverview &o) { return receivedSortKey(o); });
    if (key == QLatin1String("balance"))
        return sortBy([](const StudentOverview &o) { return qint64(o.balanceCents); });
    if (key == QLatin1String("planned_hours"))
        return sortBy([](const StudentOverview &o) { return qint64(o.totalHours); });
    if (key == QLatin1String("attended_hours"))
        return sortBy([](const StudentOverview &o) { return qint64(o.attendedHours); });
    // The same fallback as in compareBySortKey: "registered" and unknown keys sort by date.
    return sortBy([](const StudentOverview &o) { return o.registrationDate.toMSecsSinceEpoch(); });
}

// The pointers are valid only as long as the source vector, so filterStudents returns values that
// can outlive it.
std::vector<StudentOverview> copied(const std::vector<const StudentOverview *> &overviews)
{
    std::vector<StudentOverview> result;
    result.reserve(overviews.size());
    for (const StudentOverview *o : overviews)
        result.push_back(*o);
    return result;
}

} // namespace

std::vector<StudentOverview> filterStudents(const std::vector<StudentOverview> &source, const StudentListFilter &filter)
{
    const QString query = foldSearchQuery(filter.search);
    std::vector<const StudentOverview *> kept;
    kept.reserve(source.size());
    // The search text is built only when there is a query, because the empty test comes first and
    // ends the condition.
    for (const StudentOverview &o : source)
        if ((query.isEmpty() || studentSearchText(o).contains(query)) && passesFilters(o, filter))
            kept.push_back(&o);
    return copied(sortedByKey(kept, filter.sortKey, filter.ascending));
}

QStringList gradeOptions(const std::vector<StudentOverview> &students)
{
    QSet<QString> grades;
    for (const StudentOverview &o : students)
        if (o.gradeLevel && !o.gradeLevel->isEmpty())
            grades.insert(*o.gradeLevel);
    // A QSet has no defined order, so the distinct grades are sorted before they are returned.
    QStringList sorted(grades.cbegin(), grades.cend());
    std::sort(sorted.begin(), sorted.end(),
              [](const QString &a, const QString &b) { return QString::compare(a, b) < 0; });
    return sorted;
}

StudentRowList StudentListMemo::filtered(const StudentOverviewList &source, const StudentListFilter &filter)
{
    // Lists are compared by pointer, not by content. The test of m_result matters on the first
    // call: a null source with the default filter equals the initial members, and without that
    // test a null result would be returned.
    if (m_result && source == m_source && filter == m_filter)
        return m_result;
    ++m_runs;
    // m_order holds indexes into the previous list, which would point at wrong students or past
    // the end of a new one. This has to run before m_source is overwritten, since the comparison
    // needs the old pointer.
    if (source != m_source) {
        m_order.clear();
        m_orderKey.reset();
    }
    m_source = source;
    m_filter = filter;
    // No list gives an empty result object, not a null one, and the test at the top then reuses it
    // on the next call.
    if (!source) {
        m_result = std::make_shared<const StudentRows>();
        return m_result;
    }
    // A stable sort of the whole list, then the filter in that order, keeps exactly
    // the order that sorting the kept ones would give; both are made once per list.
    const std::pair<QString, bool> orderKey{filter.sortKey, filter.ascending};
    // Only a new list, sort key or direction leads to sorting again; a changed search, grade,
    // service or status reuses m_order.
    if (m_orderKey != orderKey) {
        std::vector<const StudentOverview *> all;
        all.reserve(source->size());
        for (const StudentOverview &o : *source)
            all.push_back(&o);
        m_order.clear();
        m_order.reserve(source->size());
        // Subtracting the start of the vector turns each pointer into its index. This holds
        // because all of the pointers were taken from this same vector just above.
        for (const StudentOverview *o : sortedByKey(all, filter.sortKey, filter.ascending))
            m_order.push_back(qint32(o - source->data()));
        m_orderKey = orderKey;
    }
    const QString query = foldSearchQuery(filter.search);
    // Completes whatever prepareSearch has left undone. The loop below reads m_searchTexts at any
    // index, so with a query each student's text must exist by then.
    if (!query.isEmpty())
        foldSearchTexts(source, source->size());
    std::vector<const StudentOverview *> kept;
    kept.reserve(source->size());
    for (const qint32 i : m_order) {
        const StudentOverview &o = (*source)[size_t(i)];
        if ((query.isEmpty() || m_searchTexts[size_t(i)].contains(query)) && passesFilters(o, filter))
            kept.push_back(&o);
    }
    m_result = std::make_shared<const StudentRows>(source, std::move(kept));
    return m_result;
}

// The texts have their own list pointer, apart from m_source, because prepareSearch can run on a
// list before filtered() has seen it. Holding the shared pointer also keeps that list alive, so a
// new list cannot take its address and be mistaken for it.
void StudentListMemo::foldSearchTexts(const StudentOverviewList &source, std::size_t end)
{
    if (source != m_textsOf) {
        m_textsOf = source;
        m_searchTexts.clear();
    }
    if (!source)
        return;
    // prepareSearch may ask for more than is left, so the end is cut to the list's size.
    end = std::min(end, source->size());
    m_searchTexts.reserve(source->size());
    // The number of texts made so far is also the next index to make, so work resumes where it
    // stopped: with 100 made and an end of 150, students 100 to 149 follow. Texts must only be
    // appended in list order, or they would no longer match their students.
    while (m_searchTexts.size() < end)
        m_searchTexts.push_back(studentSearchText((*source)[m_searchTexts.size()]));
}

bool StudentListMemo::prepareSearch(const StudentOverviewList &source, int count)
{
    // Texts of another list count as none, since foldSearchTexts is about to discard them. With
    // 1000 students and a count of 300, successive calls reach 300, 600, 900 and 1000, and the
    // fourth returns true. A negative count adds nothing.
    const std::size_t made = source == m_textsOf ? m_searchTexts.size() : 0;
    foldSearchTexts(source, made + std::size_t(std::max(count, 0)));
    return searchPrepared(source);
}

bool StudentListMemo::searchPrepared(const StudentOverviewList &source) const
{
    // Without a list there is nothing to make, so a null source is ready as long as no other
    // list's texts are held. An empty list becomes ready only after a call has made it the current
    // one.
    return source == m_textsOf && (!source || m_searchTexts.size() == source->size());
}

StatusBadge statusBadge(const StudentOverview &overview)
{
    const bool lessons = overview.lessonsCompleted();
    const bool payment = overview.paymentCompleted();
    // The case of both being complete must come first, because each single test below relies on
    // the other half still being open.
    if (lessons && payment)
        return {QStringLiteral("Ders & Ödeme Tamamlandı"), QColor(colors::green100), QColor(colors::green700)};
    if (lessons)
        return {QStringLiteral("Ders Tamamlandı, Ödeme Bekliyor"), QColor(colors::blue100), QColor(colors::blue800)};
    if (payment)
        return {QStringLiteral("Ödeme Tamamlandı, Ders Devam Ediyor"), QColor(colors::amber100),
                QColor(colors::amber600)};
    return {QStringLiteral("Ders & Ödeme Devam Ediyor"), QColor(colors::green50), QColor(colors::green800)};
}

std::vector<std::pair<QString, QString>> studentActions(const StudentOverview &overview)
{
    // Only the education entry depends on the student: its label switches between completing and
    // resuming, while its value stays "education", so whoever handles it has to look at the state
    // itself.
    return {
        {QStringLiteral("open"), QStringLiteral("Öğrenci Kartı")},
        {QStringLiteral("education"),
         overview.lessonsCompleted() ? QStringLiteral("Eğitimi Devam Ettir") : QStringLiteral("Eğitimi Tamamla")},
        {QStringLiteral("payment"), QStringLiteral("Ödemeyi Tamamla")},
        {QStringLiteral("complete_all"), QStringLiteral("Ders ve Ödemeyi Tamamla")},
        {QStringLiteral("delete"), QStringLiteral("Öğrenciyi Sil")},
    };
}

QString studentMoney(qint64 cents)
{
    return currencyText(cents, 2);
}

std::optional<qint64> overviewFigure(const StudentOverview &overview, OverviewFigure figure)
{
    // Asked before the switch, so a stored field that does not stand for a real figure is not
    // handed out as a number.
    if (!overview.computable(figure))
        return std::nullopt;
    switch (figure) {
    case OverviewFigure::totalPrice:
        return overview.totalPriceCents;
    case OverviewFigure::deposit:
        return overview.depositCents;
    case OverviewFigure::paid:
        return overview.paidCents;
    case OverviewFigure::totalHours:
        return overview.totalHours;
    case OverviewFigure::attendedHours:
        return overview.attendedHours;
    case OverviewFigure::attendedLessons:
        return qint64(overview.attendedLessons);
    case OverviewFigure::earned:
        return overview.earnedCents;
    case OverviewFigure::due:
        return overview.dueCents;
    case OverviewFigure::balance:
        return overview.balanceCents;
    }
    // Reached only by a value outside the listed figures. With no default case in the switch,
    // compilers can warn when a new figure is not handled.
    return std::nullopt;
}

std::optional<qint64> studentReceivedCents(const StudentOverview &overview)
{
    const std::optional<qint64> deposit = overviewFigure(overview, OverviewFigure::deposit);
    const std::optional<qint64> paid = overviewFigure(overview, OverviewFigure::paid);
    // Unlike receivedSortKey, which settles for the nearest limit because it only orders rows, a
    // sum shown to the user must be exact, so one that does not fit yields none.
    return deposit && paid ? checkedAdd(*deposit, *paid) : std::nullopt;
}

QString studentInitial(const StudentOverview &overview)
{
    // The plain mapping keeps "i" as "I", whatever the locale.
    return overview.firstName.isEmpty() ? QStringLiteral("?") : overview.firstName.left(1).toUpper();
}

QString syncResultMessage(const SyncResult &result)
{
    // Failures take precedence over the counts: a run with 5 sent and 1 failed reports only the
    // failure.
    if (result.failed >= 1)
        return QStringLiteral("%1 işlem eşitlenemedi; kayıtlar cihazda korunuyor. İşlem günlüğünden inceleyin.")
            .arg(result.failed);
    // One non-zero count is enough, and both are then shown, so receiving 3 changes without
    // sending any reads as 0 sent and 3 received.
    if (result.delivered != 0 || result.pulled != 0)
        return QStringLiteral("%1 işlem gönderildi, %2 değişiklik alındı.").arg(result.delivered).arg(result.pulled);
    return QStringLiteral("Cihaz güncel.");
}

QString pendingChangesText(qint64 count)
{
    return count == 0 ? QStringLiteral("Cihaz güncel") : QStringLiteral("%1 işlem eşitleme bekliyor").arg(count);
}

} // namespace kav
