/*
 * Turns a finance snapshot into the figures, sort orders and planned dues that a report serves.
 * The constructor does nearly all the work: it folds names, walks the payments once for times,
 * months, search keys and sums, puts them in order, then prices the plans and schedules what is
 * still open. Given a previous report, it carries over what it made of unchanged payments.
 * Everything kept per payment is indexed by the payment's position in the row list, so later
 * selections are lists of positions over shared rows. The free functions at the end write such a
 * selection as CSV.
 */
#include "core/database/store/finance_report.h"

#include "core/database/store/touched_keys.h"
#include "core/education/lesson_date_key.h"
#include "core/education/record_status.h"
#include "core/export/csv_cell.h"
#include "core/finance/installment_schedule.h"
#include "core/formatters/money_text.h"

#include <QThreadPool>
#include <QTime>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <limits>
#include <numeric>

namespace kav {

namespace {

// The note must equal the constant exactly, and a payment without a note is not a deposit. Through
// paysPlan this keeps deposits out of the paid sums, where the plan's own depositCents is added
// instead; counting both would credit the deposit twice.
bool isDepositPayment(const db::Payment &payment)
{
    return payment.note && *payment.note == kDepositPaymentNote;
}

// Whether the payment counts towards its plan's price (a deposit is counted with the plan).
bool paysPlan(const db::Payment &payment)
{
    return payment.enrollmentId && !isDepositPayment(payment);
}

// Consecutive months get consecutive numbers, across years too: December 2024 is 2024 * 12 + 12 =
// 24300 and January 2025 is 24301. The local date decides, so a payment shortly after local
// midnight on the 1st belongs to the new month even if UTC is still in the old one.
int monthNumber(const QDateTime &instant)
{
    const QDate date = instant.toLocalTime().date();
    return date.year() * 12 + date.month();
}

// Ranks of texts: equal texts share a rank, lower ranks come first in code-unit order.
QHash<QString, qint64> textRanks(QStringList texts)
{
    std::sort(texts.begin(), texts.end());
    QHash<QString, qint64> ranks;
    ranks.reserve(texts.size());
    // A rank is the number of distinct texts before it, so ranks have no gaps: b, a, b gives a = 0
    // and b = 1.
    for (const QString &text : texts)
        if (!ranks.contains(text))
            ranks.insert(text, ranks.size());
    return ranks;
}

// No position: a payment new or changed since the previous report.
constexpr quint32 kNone = std::numeric_limits<quint32>::max();

// Each payment's position among the previous ones if its row is unchanged there. Both
// lists come in the snapshot's order, so they are walked side by side.
std::vector<quint32> unchangedPositions(const std::vector<db::Payment> &now, const std::vector<db::Payment> &before)
{
    std::vector<quint32> was(now.size(), kNone);
    std::size_t j = 0;
    for (std::size_t i = 0; i < now.size() && j < before.size();) {
        if (now[i].id == before[j].id) {
            // The same id with a changed row advances both sides but leaves kNone, so callers
            // treat the payment as new and its old version as gone.
            if (now[i] == before[j])
                was[i] = quint32(j);
            ++i;
            ++j;
        } else if (store::paymentBefore(now[i], before[j])) {
            // The current payment sorts before the next previous one, so it has no counterpart
            // there and stays kNone. In the other branch the previous payment is the one without a
            // counterpart. A payment whose change moved it in the order is passed over once on
            // each side and ends up as new.
            ++i;
        } else {
            ++j;
        }
    }
    return was;
}

// The folded student name, receipt number, note and receiver of a payment.
QString searchKey(const db::Payment &payment, const QHash<QString, QString> &foldedNames)
{
    const auto name = foldedNames.constFind(payment.studentId);
    const QStringView parts[] = {payment.receiptNo ? QStringView(*payment.receiptNo) : QStringView(),
                                 payment.note ? QStringView(*payment.note) : QStringView(),
                                 payment.receiverName ? QStringView(*payment.receiverName) : QStringView()};
    QString key;
    key.reserve((name != foldedNames.cend() ? name->size() : 0) + parts[0].size() + parts[1].size() + parts[2].size() +
                3);
    if (name != foldedNames.cend())
        key += *name;
    // A separator goes in even for a missing part, so the end of one text never runs straight into
    // the start of the next and yields a match that neither holds.
    for (const QStringView part : parts) {
        key += QLatin1Char(' ');
        appendFinanceFolded(key, part);
    }
    return std::move(key).trimmed();
}

// An order of the previous payments carried over: the positions still there and kept
// by `keep`, renumbered by `now`, with `placed` put in by `less`.
template <typename Keep, typename Less>
std::vector<quint32> spliceOrder(const std::vector<quint32> &before, const std::vector<quint32> &now, Keep keep,
                                 std::vector<quint32> placed, Less less)
{
    // The kept positions are not sorted again: they must already be in order by `less`, which
    // holds only while nothing `less` compares has changed for them. Callers therefore have to
    // turn away, through `keep`, each payment whose sort key changed and pass it in `placed`
    // instead. The cost is a sort of the few placed ones plus one copy.
    std::sort(placed.begin(), placed.end(), less);
    std::vector<quint32> kept;
    kept.reserve(before.size());
    for (const quint32 at : before)
        if (now[at] != kNone && keep(now[at]))
            kept.push_back(now[at]);
    std::vector<quint32> order;
    order.reserve(kept.size() + placed.size());
    auto from = kept.cbegin();
    // Both lists ascend, so each search can start where the last one ended. With kept amounts 10,
    // 20, 40 and placed 15, 30, the first round copies 10 and adds 15, the second copies 20 and
    // adds 30, and the 40 follows after the loop.
    for (const quint32 at : placed) {
        const auto to = std::lower_bound(from, kept.cend(), at, less);
        order.insert(order.end(), from, to);
        order.push_back(at);
        from = to;
    }
    order.insert(order.end(), from, kept.cend());
    return order;
}

// A branch total over the overviews: a student whose figure cannot be computed is left out.
MoneyTotal overviewTotal(const std::vector<StudentOverview> &overviews, qint64 StudentOverview::*cents,
                         OverviewFigure figure)
{
    MoneySum sum;
    for (const StudentOverview &o : overviews)
        sum.add(o.computable(figure) ? std::optional<qint64>(o.*cents) : std::nullopt);
    return sum.total();
}

// Threads for a report's parts that run beside its build; they never wait on each other.
QThreadPool &reportPartsPool()
{
    // Built on first use and shared by all reports. Since no task waits for another, tasks that
    // queue for a thread still get their turn and cannot block each other for good.
    static QThreadPool pool;
    return pool;
}

} // namespace

FinancePayments::FinancePayments(std::shared_ptr<const std::vector<db::Payment>> rows)
    : m_rows(std::move(rows))
{}

FinancePayments::FinancePayments(std::vector<db::Payment> rows)
    : m_rows(std::make_shared<const std::vector<db::Payment>>(std::move(rows)))
{}

// The positions index into the shared rows, so a selection copies no payments and keeps the rows
// alive by itself.
FinancePayments::FinancePayments(std::shared_ptr<const std::vector<db::Payment>> rows, std::vector<quint32> positions)
    : m_rows(std::move(rows))
    , m_positions(std::make_shared<const std::vector<quint32>>(std::move(positions)))
{}

std::size_t FinancePayments::size() const
{
    // No position list means all rows, while an empty one means that nothing was selected. The two
    // must not be confused: the first gives the row count, the second 0.
    return m_positions ? m_positions->size() : m_rows ? m_rows->size() : 0;
}

// Codes match exactly, case included. An unknown code comes back as it is, so the payment still
// shows something in that column.
QString financeMethodLabel(const QString &method)
{
    if (method == QLatin1String("cash"))
        return QStringLiteral("Nakit");
    if (method == QLatin1String("card"))
        return QStringLiteral("Kredi Kartı");
    if (method == QLatin1String("eft_havale"))
        return QStringLiteral("Havale / EFT");
    return method;
}

FinanceReport::FinanceReport(FinanceSnapshot snapshot)
    : FinanceReport(std::make_shared<const FinanceSnapshot>(std::move(snapshot)))
{}

FinanceReport::FinanceReport(std::shared_ptr<const FinanceSnapshot> shared)
    : FinanceReport(std::move(shared), nullptr)
{}

// The previous report is read only while this constructor runs. What is carried over gets copied,
// so it may be destroyed afterwards.
FinanceReport::FinanceReport(std::shared_ptr<const FinanceSnapshot> shared, const FinanceReport &previous)
    : FinanceReport(std::move(shared), &previous)
{}

// The order of the steps matters. Folded names come before search keys and renames, the payment
// walk fills the times that the orders compare, and the plans are priced only once the payments
// are summed and the lookups are joined. m_payments is never null: an empty list stands in when
// the snapshot shares none.
FinanceReport::FinanceReport(std::shared_ptr<const FinanceSnapshot> shared, const FinanceReport *previous)
    : m_snapshot(std::move(shared))
    , m_payments(m_snapshot->payments.shared() ? m_snapshot->payments.shared()
                                               : std::make_shared<const std::vector<db::Payment>>())
{
    // The lookups copy every overview and plan: made meanwhile on threads of their own.
    QFuture<void> overviewsDone = QtConcurrent::run(&reportPartsPool(), [this] {
        // This task writes m_studentById alone and the next one m_enrollmentById alone. The
        // constructor must touch neither until both have been waited for.
        m_studentById.reserve(qsizetype(m_snapshot->overviews.size()));
        for (const StudentOverview &overview : m_snapshot->overviews)
            m_studentById.insert(overview.id, overview);
    });
    QFuture<void> plansDone = QtConcurrent::run(&reportPartsPool(), [this] {
        m_enrollmentById.reserve(qsizetype(m_snapshot->enrollments.size()));
        for (const db::Enrollment &plan : m_snapshot->enrollments)
            m_enrollmentById.insert(plan.id, plan);
    });
    // They write into this report: it waits for them whatever happens below.
    const struct Joined {
        // If something below throws, locals are destroyed before the members of the half-built
        // report, so this destructor holds the unwinding until the tasks have stopped writing to
        // those members. On the normal path both are already finished and the wait returns at
        // once.
        QFuture<void> &overviews;
        QFuture<void> &plans;
        ~Joined()
        {
            overviews.waitForFinished();
            plans.waitForFinished();
        }
    } joined{overviewsDone, plansDone};
    m_studentNames.reserve(qsizetype(m_snapshot->students.size()));
    for (const db::Student &student : m_snapshot->students)
        m_studentNames.insert(student.id, (student.firstName + QLatin1Char(' ') + student.lastName).trimmed());

    // A student's name is folded once for all of their payments; the key is trimmed whole.
    m_foldedNames.reserve(m_studentNames.size());
    for (auto name = m_studentNames.cbegin(); name != m_studentNames.cend(); ++name) {
        QString folded;
        appendFinanceFolded(folded, name.value());
        m_foldedNames.insert(name.key(), folded);
    }

    // What the previous report made of a payment is kept when its row and its student's
    // name are unchanged; when few are, everything is made again.
    std::vector<quint32> was;
    // Students whose folded name changed, appeared or vanished since the previous report. A change
    // that folds to the same text is not among them, as neither search keys nor the name order
    // would differ.
    QSet<QString> renamed;
    if (previous) {
        was = unchangedPositions(m_snapshot->payments.rows(), previous->m_snapshot->payments.rows());
        const auto kept = std::count_if(was.begin(), was.end(), [](quint32 at) { return at != kNone; });
        // At least seven eighths of the current payments must be unchanged. Of 1000 payments, 875
        // kept gives 7000 against 7000 and carries over; 874 gives 6992 and starts afresh.
        // Clearing `previous` is what switches all later steps to the full build. Payments that
        // merely disappeared do not count against the share.
        if (std::size_t(kept) * 8 < was.size() * 7) {
            previous = nullptr;
        } else {
            for (auto name = m_foldedNames.cbegin(); name != m_foldedNames.cend(); ++name) {
                const auto before = previous->m_foldedNames.constFind(name.key());
                if (before == previous->m_foldedNames.cend() || *before != *name)
                    renamed.insert(name.key());
            }
            for (auto name = previous->m_foldedNames.cbegin(); name != previous->m_foldedNames.cend(); ++name)
                if (!m_foldedNames.contains(name.key()))
                    renamed.insert(name.key());
        }
    }

    QSet<QString> receivers;
    // Points at the last receiver put in the set, so a run of payments with the same receiver is
    // hashed once. Blank receivers are left out of the list.
    const QString *lastReceiver = nullptr;
    // What each plan was paid, less the previous payments gone or changed since.
    QHash<QString, __int128> &paidByPlan = m_paidByPlan;
    if (previous) {
        // Starts from the old sums, takes off the rows that are gone or changed, and lets the walk
        // below add the new ones. If a plan had 300 + 200 and the 200 is corrected to 250, the 500
        // drops to 300 here and rises to 550 there. The sums are 128-bit, so the subtraction is
        // exact even for a plan whose total does not fit 64 bits.
        paidByPlan = previous->m_paidByPlan;
        std::vector<bool> still(previous->m_payments->size());
        for (const quint32 at : was)
            if (at != kNone)
                still[at] = true;
        for (std::size_t at = 0; at < still.size(); ++at) {
            const db::Payment &gone = (*previous->m_payments)[at];
            if (!still[at] && paysPlan(gone))
                paidByPlan[*gone.enrollmentId] -= gone.amountCents;
        }
    } else {
        paidByPlan.reserve(qsizetype(m_snapshot->enrollments.size()));
    }
    // These three lists run parallel to the payments: each payment must append exactly one entry
    // to each, or all later positions would point at the wrong row.
    m_searchKeys.reserve(m_snapshot->payments.size());
    m_paidAtMs.reserve(m_snapshot->payments.size());
    m_months.reserve(m_snapshot->payments.size());
    // The payments come ordered by time, so a month's sum is looked up once per run of it.
    std::optional<int> month;
    QMap<int, MoneySum> monthSums;
    // Points at a value inside the map, which stays in place while other months are inserted. A
    // payment out of month order would cost only another lookup, since the sum is found by its
    // month number.
    MoneySum *monthSum = nullptr;
    MoneySum totalCollected;
    for (std::size_t i = 0; i < m_snapshot->payments.size(); ++i) {
        const db::Payment &payment = m_snapshot->payments[i];
        const quint32 before = previous ? was[i] : kNone;
        if (payment.receiverName && !QStringView(*payment.receiverName).trimmed().isEmpty() &&
            !(lastReceiver && *lastReceiver == *payment.receiverName)) {
            receivers.insert(*payment.receiverName);
            lastReceiver = &*payment.receiverName;
        }
        totalCollected.add(payment.amountCents);
        if (before != kNone) {
            m_paidAtMs.push_back(previous->m_paidAtMs[before]);
            m_months.push_back(previous->m_months[before]);
        } else {
            // A payment without a valid time gets the smallest value, which puts it first in the
            // time order.
            m_paidAtMs.push_back(payment.paidAt.isValid() ? payment.paidAt.toMSecsSinceEpoch()
                                                          : std::numeric_limits<qint64>::min());
            m_months.push_back(monthNumber(payment.paidAt));
        }
        const int paidMonth = m_months.back();
        if (!month || *month != paidMonth)
            monthSum = &monthSums[paidMonth];
        month = paidMonth;
        monthSum->add(payment.amountCents);

        // The key is made of the row and the student's folded name, so both have to be unchanged
        // for the old one to hold.
        if (before != kNone && !renamed.contains(payment.studentId))
            m_searchKeys.push_back(previous->m_searchKeys[before]);
        else
            m_searchKeys.push_back(searchKey(payment, m_foldedNames));
        // Unchanged payments are already in the sums copied from the previous report; adding them
        // here would count them twice.
        if (before == kNone && paysPlan(payment))
            paidByPlan[*payment.enrollmentId] += payment.amountCents;
    }
    // Each month with payments lands in exactly one of the two: its sum, or the set of months
    // whose sum could not be computed.
    for (auto sum = monthSums.cbegin(); sum != monthSums.cend(); ++sum) {
        if (const std::optional<qint64> cents = sum->cents())
            m_monthlyCollectedCents.insert(sum.key(), *cents);
        else
            m_uncomputedMonths.insert(sum.key());
    }
    m_totalCollected = totalCollected.total();
    m_receivers = QStringList(receivers.begin(), receivers.end());
    std::sort(m_receivers.begin(), m_receivers.end());
    // Both ways must give the same orders. They read the times and folded names filled above, so
    // they cannot run earlier.
    if (previous)
        spliceOrders(*previous, was, renamed);
    else
        makeOrders();

    // From here on m_studentById is read, first by `counted`, so the tasks have to be done.
    joined.overviews.waitForFinished();
    joined.plans.waitForFinished();
    // A plan counts when it is not deleted, its status is a counted one and its student has an
    // overview. All plan figures below rest on this one test.
    auto counted = [this](const db::Enrollment &plan) {
        return !plan.deletedAt && isCountedPlanStatus(plan.status) && m_studentById.contains(plan.studentId);
    };
    // Attended lesson days of the open-ended counted plans: their price is per attended
    // lesson day (a day with hours above 0, however many marks it has).
    QHash<QString, qint64> openEndedDays;
    // Every open-ended counted plan is entered with 0, so one without attendance is priced at 0.
    // Nothing is inserted after this loop, which keeps the pointers into the hash taken below
    // valid.
    for (const db::Enrollment &plan : m_snapshot->enrollments)
        if (plan.months == 0 && counted(plan))
            openEndedDays.insert(plan.id, 0);
    if (!openEndedDays.isEmpty()) {
        // (plan's count, day) once per mark with hours; the marks come by plan, so a plan
        // is looked up once per run of its marks.
        std::vector<std::pair<qint64 *, qint64>> days;
        const QString *runPlan = nullptr;
        qint64 *count = nullptr;
        for (const OpenPlanMark &mark : m_snapshot->attendance) {
            if (!runPlan || *runPlan != mark.enrollmentId) {
                runPlan = &mark.enrollmentId;
                const auto found = openEndedDays.find(mark.enrollmentId);
                count = found != openEndedDays.end() ? &*found : nullptr;
            }
            if (count && mark.hours > 0)
                days.emplace_back(count, attendanceDay(mark.attendanceDate).toJulianDay());
        }
        // Sorting only brings equal pairs together; the order among plans has no meaning. Two
        // marks with hours on 5 May and one on 6 May leave two pairs, so the plan counts 2 days.
        std::sort(days.begin(), days.end());
        days.erase(std::unique(days.begin(), days.end()), days.end());
        for (const auto &[plan, day] : days)
            ++*plan;
    }

    const auto plans = qsizetype(m_snapshot->enrollments.size());
    m_studentsWithPlans.reserve(std::min<qsizetype>(plans, m_studentById.size()));
    m_collectedByEnrollment.reserve(plans);
    m_dueByEnrollment.reserve(plans);
    MoneySum advance;
    MoneySum unscheduled;
    for (const db::Enrollment &plan : m_snapshot->enrollments) {
        if (!counted(plan))
            continue;
        // Entered before the amounts are checked, so a student whose only plan cannot be computed
        // still counts as having one.
        m_studentsWithPlans.insert(plan.studentId);
        // Stored amounts meet in 128 bits; a plan whose figures do not fit 64 is left out.
        const __int128 collected = plan.depositCents + paidByPlan.value(plan.id);
        // A plan with months has a fixed price; for an open-ended one totalPriceCents is the price
        // of a day. With 12 attended days at 50000 cents the price is 600000.
        const __int128 price = plan.months != 0 ? __int128(plan.totalPriceCents)
                                                : __int128(openEndedDays.value(plan.id)) * plan.totalPriceCents;
        // What is open, held between 0 and the price. At a price of 100000, 30000 collected leaves
        // 70000 and 120000 leaves 0. If negative payments bring the collected sum to -5000, the
        // due stays at 100000 rather than 105000.
        const __int128 due = std::min(std::max<__int128>(price - collected, 0), price);
        if (!fitCents(collected) || !fitCents(price)) {
            // The plan gets no entry in the due and collected lookups, which also keeps it out of
            // the planned dues. The totals receive a nullopt instead of a 0 that would pass for a
            // real amount.
            m_uncomputedPlans.insert(plan.id);
            advance.add(std::nullopt);
            if (!plan.startDate)
                unscheduled.add(std::nullopt);
            continue;
        }
        m_collectedByEnrollment.insert(plan.id, qint64(collected));
        m_dueByEnrollment.insert(plan.id, qint64(due));
        // The counterpart of the due, so that due minus advance equals price minus collected
        // whatever the signs: 120000 collected on 100000 gives 0 - 20000. Both figures lie between
        // 0 and a value that was just checked to fit, so narrowing them to 64 bits loses nothing.
        advance.add(qint64(std::min(std::max<__int128>(collected - price, 0), collected)));
        if (!plan.startDate)
            unscheduled.add(qint64(due));
    }
    m_advance = advance.total();
    m_unscheduled = unscheduled.total();
    // Has to come last, as it reads the due and collected amounts of each plan.
    makePlannedDues();
}

// Sorts all payments from scratch: by id into m_byId, then into one ascending list of positions
// per sort key. Texts are first turned into numeric ranks, so one sort routine serves all four
// keys. Any change to a key's meaning here must be made in spliceOrders too, or carried-over
// orders would disagree with fresh ones.
void FinanceReport::makeOrders()
{
    const std::vector<db::Payment> &payments = m_snapshot->payments.rows();
    const auto count = quint32(payments.size());
    // Ties go by id: rank the ids once, so that each order compares numbers only. The
    // ids' first code units, packed in order, settle nearly every comparison without
    // reaching for the texts themselves.
    struct IdPrefix {
        quint64 high;
        quint64 low;
        quint32 at;
    };
    std::vector<IdPrefix> byId(count);
    for (quint32 i = 0; i < count; ++i) {
        const QString &id = payments[i].id;
        quint64 words[2] = {0, 0};
        // Four 16-bit units go in each word, the first in the highest bits, so comparing the
        // numbers compares the texts. Unit 5 goes to word 1, shifted by 16 * (3 - 1) = 32. Shorter
        // ids are filled up with zeros and so sort before longer ones that begin the same.
        for (qsizetype u = 0; u < std::min<qsizetype>(id.size(), 8); ++u)
            words[u / 4] |= quint64(id[u].unicode()) << (16 * (3 - u % 4));
        byId[i] = {words[0], words[1], i};
    }
    std::sort(byId.begin(), byId.end(), [&](const IdPrefix &a, const IdPrefix &b) {
        if (a.high != b.high)
            return a.high < b.high;
        if (a.low != b.low)
            return a.low < b.low;
        // Reached only when the packed units are equal, as with ids that share their first eight
        // units.
        return payments[a.at].id < payments[b.at].id;
    });
    m_byId.resize(count);
    // The inverse of m_byId: that one gives the position at a rank, this one the rank of a
    // position.
    std::vector<quint32> idRank(count);
    for (quint32 r = 0; r < count; ++r) {
        m_byId[r] = byId[r].at;
        idRank[byId[r].at] = r;
    }

    // Names order by their folded form; a student without a name row has the empty one.
    QStringList names{QString()};
    for (const QString &folded : m_foldedNames)
        names << folded.trimmed();
    const QHash<QString, qint64> nameRanks = textRanks(names);
    QHash<QString, qint64> studentRank;
    studentRank.reserve(m_foldedNames.size());
    for (auto name = m_foldedNames.cbegin(); name != m_foldedNames.cend(); ++name)
        studentRank.insert(name.key(), nameRanks.value(name.value().trimmed()));
    const qint64 nameless = nameRanks.value(QString());

    // Receivers by their folded form: the few distinct texts are folded once each.
    QHash<QString, qint64> receiverSlot;
    std::vector<qint64> receiverOf(count);
    for (quint32 i = 0; i < count; ++i) {
        const QString receiver = payments[i].receiverName.value_or(QString());
        auto slot = receiverSlot.constFind(receiver);
        if (slot == receiverSlot.cend())
            slot = receiverSlot.insert(receiver, receiverSlot.size());
        receiverOf[i] = *slot;
    }
    QStringList receiverKeys(receiverSlot.size());
    for (auto slot = receiverSlot.cbegin(); slot != receiverSlot.cend(); ++slot)
        receiverKeys[*slot] = financeSearchKey(slot.key());
    const QHash<QString, qint64> receiverRanks = textRanks(receiverKeys);
    std::vector<qint64> receiverRank(receiverKeys.size());
    for (qsizetype slot = 0; slot < receiverKeys.size(); ++slot)
        receiverRank[std::size_t(slot)] = receiverRanks.value(receiverKeys[slot]);

    // Holds all that a comparison needs, so sorting does not reach into the payments. `at` is the
    // position that ends up in the order.
    struct Keyed {
        qint64 key;
        quint32 rank;
        quint32 at;
    };
    std::vector<Keyed> keyed(count);
    for (const FinancePaymentKey key : {FinancePaymentKey::paidAt, FinancePaymentKey::studentName,
                                        FinancePaymentKey::amount, FinancePaymentKey::receiverName}) {
        for (quint32 i = 0; i < count; ++i) {
            const db::Payment &payment = payments[i];
            qint64 k = 0;
            switch (key) {
            case FinancePaymentKey::paidAt:
                k = m_paidAtMs[i];
                break;
            case FinancePaymentKey::studentName:
                k = studentRank.value(payment.studentId, nameless);
                break;
            case FinancePaymentKey::amount:
                k = payment.amountCents;
                break;
            case FinancePaymentKey::receiverName:
                k = receiverRank[std::size_t(receiverOf[i])];
                break;
            }
            keyed[i] = {k, idRank[i], i};
        }
        // No two payments share an id rank, so the comparison leaves no ties and the result does
        // not depend on the sort being stable.
        std::sort(keyed.begin(), keyed.end(),
                  [](const Keyed &a, const Keyed &b) { return a.key != b.key ? a.key < b.key : a.rank < b.rank; });
        std::vector<quint32> &order = m_orders[int(key)];
        order.resize(count);
        for (quint32 i = 0; i < count; ++i)
            order[i] = keyed[i].at;
    }
}

// Gives the orders makeOrders would, but sorts only the new and changed payments and merges them
// into the previous orders. This works because unchanged payments keep their sort keys, and so
// their places relative to each other; only a student's name lies outside the row and needs extra
// care.
void FinanceReport::spliceOrders(const FinanceReport &previous, const std::vector<quint32> &was,
                                 const QSet<QString> &renamed)
{
    const std::vector<db::Payment> &payments = m_snapshot->payments.rows();
    const auto count = quint32(payments.size());
    // Where each of the previous report's payments is now, if unchanged.
    std::vector<quint32> now(previous.m_payments->size(), kNone);
    std::vector<quint32> fresh;
    for (quint32 i = 0; i < count; ++i) {
        if (was[i] != kNone)
            now[was[i]] = i;
        else
            fresh.push_back(i);
    }
    const auto always = [](quint32) { return true; };
    // Comes first because the other orders break ties by the id ranks made from it. New ids shift
    // those ranks, but not the order among the kept payments, so the carried lists stay sorted.
    m_byId = spliceOrder(previous.m_byId, now, always, fresh,
                         [&](quint32 a, quint32 b) { return payments[a].id < payments[b].id; });
    std::vector<quint32> idRank(count);
    for (quint32 r = 0; r < count; ++r)
        idRank[m_byId[r]] = r;

    m_orders[int(FinancePaymentKey::paidAt)] =
        spliceOrder(previous.m_orders[int(FinancePaymentKey::paidAt)], now, always, fresh, [&](quint32 a, quint32 b) {
            return m_paidAtMs[a] != m_paidAtMs[b] ? m_paidAtMs[a] < m_paidAtMs[b] : idRank[a] < idRank[b];
        });
    m_orders[int(FinancePaymentKey::amount)] =
        spliceOrder(previous.m_orders[int(FinancePaymentKey::amount)], now, always, fresh, [&](quint32 a, quint32 b) {
            const qint64 x = payments[a].amountCents;
            const qint64 y = payments[b].amountCents;
            return x != y ? x < y : idRank[a] < idRank[b];
        });

    // A renamed student's payments move in the names' order: they are placed again.
    const auto named = [&](quint32 i) { return !renamed.contains(payments[i].studentId); };
    std::vector<quint32> placed = fresh;
    if (!renamed.isEmpty())
        for (quint32 i = 0; i < count; ++i)
            if (was[i] != kNone && !named(i))
                placed.push_back(i);
    // Trimmed like the names ranked in makeOrders, with the empty name for a student without one,
    // so both ways compare the same text.
    const auto nameOf = [&](quint32 i) {
        const auto folded = m_foldedNames.constFind(payments[i].studentId);
        return folded != m_foldedNames.cend() ? folded->trimmed() : QString();
    };
    m_orders[int(FinancePaymentKey::studentName)] =
        spliceOrder(previous.m_orders[int(FinancePaymentKey::studentName)], now, named, std::move(placed),
                    [&](quint32 a, quint32 b) {
                        const QString x = nameOf(a);
                        const QString y = nameOf(b);
                        return x != y ? x < y : idRank[a] < idRank[b];
                    });

    QHash<QString, QString> foldedReceivers;
    // Folds each distinct receiver once. It returns a copy on purpose: the second call within a
    // comparison may insert and rehash, which would leave a reference from the first dangling.
    const auto receiverOf = [&](quint32 i) {
        const QString receiver = payments[i].receiverName.value_or(QString());
        auto folded = foldedReceivers.constFind(receiver);
        if (folded == foldedReceivers.cend())
            folded = foldedReceivers.insert(receiver, financeSearchKey(receiver));
        return *folded;
    };
    m_orders[int(FinancePaymentKey::receiverName)] = spliceOrder(
        previous.m_orders[int(FinancePaymentKey::receiverName)], now, always, fresh, [&](quint32 a, quint32 b) {
            const QString x = receiverOf(a);
            const QString y = receiverOf(b);
            return x != y ? x < y : idRank[a] < idRank[b];
        });
}

// Builds a new hash on each call, pairing the parallel lists by position; should an id occur
// twice, the later payment's key stays.
QHash<QString, QString> FinanceReport::paymentSearchKeys() const
{
    QHash<QString, QString> keys;
    keys.reserve(qsizetype(m_searchKeys.size()));
    for (std::size_t i = 0; i < m_searchKeys.size(); ++i)
        keys.insert(m_payments->at(i).id, m_searchKeys[i]);
    return keys;
}

// Counts positive balances only. A student whose balance cannot be computed is left out, whatever
// number is stored.
int FinanceReport::debtorCount() const
{
    return int(std::count_if(m_snapshot->overviews.begin(), m_snapshot->overviews.end(), [](const StudentOverview &o) {
        return o.balanceCents > 0 && o.computable(OverviewFigure::balance);
    }));
}

MoneyTotal FinanceReport::attendanceDue() const
{
    return overviewTotal(m_snapshot->overviews, &StudentOverview::dueCents, OverviewFigure::due);
}

// Balances are added as they stand, with no cut at 0, whereas debtorCount looks only at the
// positive ones.
MoneyTotal FinanceReport::outstanding() const
{
    return overviewTotal(m_snapshot->overviews, &StudentOverview::balanceCents, OverviewFigure::balance);
}

// Archived means having no overview in the snapshot, so an id that is altogether unknown also
// gives true.
bool FinanceReport::isArchived(const QString &studentId) const
{
    return !m_studentById.contains(studentId);
}

// Copies the selected rows into a list of its own; selectPayments gives the same selection without
// copying any.
std::vector<db::Payment> FinanceReport::filterPayments(const std::optional<QString> &method, const QString &search,
                                                       const FinanceDateRange &range,
                                                       const std::optional<QString> &receiverName) const
{
    const FinancePayments selected = selectPayments(method, search, range, receiverName);
    return std::vector<db::Payment>(selected.begin(), selected.end());
}

// Walks the payments in an order that already exists and keeps those passing every given filter,
// so the result needs no sorting. Without an order they come as in the snapshot.
FinancePayments FinanceReport::selectPayments(const std::optional<QString> &method, const QString &search,
                                              const FinanceDateRange &range, const std::optional<QString> &receiverName,
                                              const std::optional<FinancePaymentOrder> &order) const
{
    const QString folded = financeSearchKey(search);
    const qint64 from = range.start().toMSecsSinceEpoch();
    const qint64 to = range.endExclusive().toMSecsSinceEpoch();
    const std::vector<db::Payment> &payments = *m_payments;
    std::vector<quint32> out;
    auto take = [&](quint32 i) {
        // The range is half-open: a payment at exactly `from` is taken, one at exactly `to`
        // belongs to the next range.
        if (m_paidAtMs[i] < from || m_paidAtMs[i] >= to)
            return;
        const db::Payment &payment = payments[i];
        if (method && payment.method != *method)
            return;
        // Compares the receiver's exact text, unlike the folded search. A payment without a
        // receiver does not match a given one.
        if (receiverName && payment.receiverName != receiverName)
            return;
        if (!folded.isEmpty() && !m_searchKeys[i].contains(folded))
            return;
        out.push_back(i);
    };
    const auto count = quint32(payments.size());
    if (!order) {
        for (quint32 i = 0; i < count; ++i)
            take(i);
    } else if (const std::vector<quint32> &positions = m_orders[int(order->key)]; order->ascending) {
        for (const quint32 i : positions)
            take(i);
    } else {
        // Descending is the ascending list read backwards, so payments with equal keys also come
        // in reverse id order.
        for (auto i = positions.rbegin(); i != positions.rend(); ++i)
            take(*i);
    }
    return FinancePayments(m_payments, std::move(out));
}

// Lists the open instalments of all dated, fixed-length plans with something due, ordered by day.
// Each entry points at its student and plan inside the snapshot, so it must not be used after the
// snapshot is gone; the report holds on to it through m_snapshot.
void FinanceReport::makePlannedDues()
{
    QHash<QString, const StudentOverview *> overviews;
    overviews.reserve(qsizetype(m_snapshot->overviews.size()));
    for (const StudentOverview &overview : m_snapshot->overviews)
        overviews.insert(overview.id, &overview);
    struct Scheduled {
        const StudentOverview *student;
        const db::Enrollment *plan;
    };
    std::vector<Scheduled> plans;
    std::size_t instalments = 0;
    for (const db::Enrollment &plan : m_snapshot->enrollments) {
        const auto overview = overviews.constFind(plan.studentId);
        const auto due = m_dueByEnrollment.constFind(plan.id);
        if (overview == overviews.constEnd() || due == m_dueByEnrollment.constEnd() || *due < 1 || !plan.startDate ||
            plan.months == 0)
            continue;
        plans.push_back({*overview, &plan});
        // Only an estimate for reserving memory. The clamp keeps a negative or huge stored month
        // count from asking for an absurd amount.
        instalments += std::size_t(std::clamp<qint64>(plan.months, 0, kLongestPlanMonths));
    }
    // Instalments fall on few distinct days: each day's local midnight is made once (a
    // local time costs a time-zone lookup), and the days are ranked once by it, so the
    // list is ordered by numbers, equal days in the order the plans gave them.
    QHash<qint64, quint32> slotOfDay;
    std::vector<QDateTime> midnights;
    // The dues are put in order before they are made: each is made once, in its place.
    struct Due {
        // Points into `plans`, which is complete by now; adding to it later could move its entries
        // and break these pointers.
        const Scheduled *scheduled;
        qint64 openCents;
    };
    std::vector<Due> dues;
    std::vector<quint32> daySlots;
    dues.reserve(instalments);
    daySlots.reserve(instalments);
    for (const Scheduled &scheduled : plans) {
        const db::Enrollment &plan = *scheduled.plan;
        InstallmentScheduleInput input;
        input.months = plan.months;
        input.paidCents = m_collectedByEnrollment.value(plan.id);
        input.startDate = plan.startDate->toLocalTime().date();
        input.totalPriceCents = plan.totalPriceCents;
        const StoredInstallments schedule = storedInstallmentSchedule(input);
        // Without a schedule the plan is noted and adds no dues. A cut schedule is noted too, but
        // the instalments it has are still used.
        if (!schedule.instalments) {
            m_uncomputedDuePlans.insert(plan.id);
            continue;
        }
        if (schedule.cut)
            m_cutPlans.insert(plan.id);
        for (const InstallmentSummary &instalment : *schedule.instalments) {
            // Only the unpaid part is planned: 50000 with 20000 paid leaves 30000, and an
            // instalment paid in full is dropped.
            const qint64 open = instalment.amountCents() - instalment.paidCents();
            if (open < 1)
                continue;
            auto slot = slotOfDay.constFind(instalment.dueDate().toJulianDay());
            if (slot == slotOfDay.cend()) {
                slot = slotOfDay.insert(instalment.dueDate().toJulianDay(), quint32(midnights.size()));
                midnights.emplace_back(instalment.dueDate(), QTime(0, 0));
            }
            dues.push_back({&scheduled, open});
            daySlots.push_back(*slot);
        }
    }
    std::vector<quint32> byMidnight(midnights.size());
    std::iota(byMidnight.begin(), byMidnight.end(), 0);
    std::stable_sort(byMidnight.begin(), byMidnight.end(),
                     [&](quint32 a, quint32 b) { return midnights[a] < midnights[b]; });
    // Slots are numbered as their days turn up; ranks follow the calendar. Slots for 5 March, 5
    // February and 5 April give byMidnight 1, 0, 2 and ranks 1, 0, 2. The earliest keeps the
    // initial 0, equal midnights share a rank, and with no slots the loop does not run.
    std::vector<quint32> rank(midnights.size());
    for (std::size_t i = 1; i < byMidnight.size(); ++i)
        rank[byMidnight[i]] =
            rank[byMidnight[i - 1]] + (midnights[byMidnight[i - 1]] < midnights[byMidnight[i]] ? 1 : 0);
    std::vector<quint32> order(dues.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](quint32 a, quint32 b) { return rank[daySlots[a]] < rank[daySlots[b]]; });
    m_plannedDues.reserve(dues.size());
    for (const quint32 at : order)
        m_plannedDues.push_back(
            {dues[at].scheduled->student, dues[at].scheduled->plan, midnights[daySlots[at]], dues[at].openCents});
}

// Writes a header and one line per payment, in the order of the selection given. Each cell passes
// through csvCell before the semicolons join them. The cells of a payment must stay in the order
// of the header's seven titles.
QString financePaymentsCsv(const FinancePayments &payments, const QHash<QString, QString> &studentNames)
{
    auto row = [](const QStringList &cells) {
        QStringList quoted;
        quoted.reserve(cells.size());
        for (const QString &cell : cells)
            quoted << csvCell(cell);
        return quoted.join(QLatin1Char(';'));
    };
    QStringList rows;
    rows.reserve(qsizetype(payments.size()) + 1);
    rows << row({QStringLiteral("Tarih"), QStringLiteral("Öğrenci"), QStringLiteral("Tutar"),
                 QStringLiteral("Ödeme Yöntemi"), QStringLiteral("Not"), QStringLiteral("Alan Kişi"),
                 QStringLiteral("Makbuz No")});
    for (const db::Payment &payment : payments) {
        const QDate day = payment.paidAt.toLocalTime().date();
        const auto name = studentNames.constFind(payment.studentId);
        // The date is written as local day, month and year with leading zeros, such as 05.03.2024.
        // A payment whose student has no name entry keeps its line and gets a fixed text instead.
        rows << row({QString::asprintf("%02d.%02d.%04d", day.day(), day.month(), day.year()),
                     name != studentNames.constEnd() ? *name : QStringLiteral("Öğrenci kaydı bulunamadı"),
                     moneyInputText(payment.amountCents), financeMethodLabel(payment.method),
                     payment.note.value_or(QString()), payment.receiverName.value_or(QString()),
                     payment.receiptNo.value_or(QString())});
    }
    // The byte order mark in front lets spreadsheet programs recognise the encoded text as
    // Unicode, which the Turkish letters need. Lines are separated by CR LF, with none after the
    // last.
    return QChar(0xFEFF) + rows.join(QStringLiteral("\r\n"));
}

// Local time down to the millisecond keeps quick successive exports apart. The name has no colons,
// which Windows does not allow in file names, and sorts by time as plain text.
QString financeCsvFileName(const QDateTime &now)
{
    return QStringLiteral("finans_raporu_") + now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HHmmss_zzz")) +
           QStringLiteral(".csv");
}

} // namespace kav
