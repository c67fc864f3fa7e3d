#include "core/database/store/finance_report.h"

#include "core/database/store/plan_attendance.h"
#include "core/export/csv_cell.h"
#include "core/finance/installment_schedule.h"
#include "core/formatters/money_text.h"

#include <QTime>

#include <algorithm>
#include <limits>
#include <numeric>

namespace kav {

namespace {

bool isDepositPayment(const db::Payment &payment)
{
    return payment.note && *payment.note == kDepositPaymentNote;
}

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
    for (const QString &text : texts)
        if (!ranks.contains(text))
            ranks.insert(text, ranks.size());
    return ranks;
}

} // namespace

FinancePayments::FinancePayments(std::shared_ptr<const std::vector<db::Payment>> rows)
    : m_rows(std::move(rows))
{}

FinancePayments::FinancePayments(std::vector<db::Payment> rows)
    : m_rows(std::make_shared<const std::vector<db::Payment>>(std::move(rows)))
{}

FinancePayments::FinancePayments(std::shared_ptr<const std::vector<db::Payment>> rows, std::vector<quint32> positions)
    : m_rows(std::move(rows))
    , m_positions(std::make_shared<const std::vector<quint32>>(std::move(positions)))
{}

std::size_t FinancePayments::size() const
{
    return m_positions ? m_positions->size() : m_rows ? m_rows->size() : 0;
}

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
    : m_snapshot(std::move(shared))
    , m_payments(m_snapshot, &m_snapshot->payments)
{
    m_studentById.reserve(qsizetype(m_snapshot->overviews.size()));
    for (const StudentOverview &overview : m_snapshot->overviews)
        m_studentById.insert(overview.id, overview);
    m_studentNames.reserve(qsizetype(m_snapshot->students.size()));
    for (const db::Student &student : m_snapshot->students)
        m_studentNames.insert(student.id, (student.firstName + QLatin1Char(' ') + student.lastName).trimmed());
    m_enrollmentById.reserve(qsizetype(m_snapshot->enrollments.size()));
    for (const db::Enrollment &plan : m_snapshot->enrollments)
        m_enrollmentById.insert(plan.id, plan);

    // A student's name is folded once for all of their payments; the key is trimmed whole.
    QHash<QString, QString> foldedNames;
    foldedNames.reserve(m_studentNames.size());
    for (auto name = m_studentNames.cbegin(); name != m_studentNames.cend(); ++name) {
        QString folded;
        appendFinanceFolded(folded, name.value());
        foldedNames.insert(name.key(), folded);
    }

    QSet<QString> receivers;
    const QString *lastReceiver = nullptr;
    QHash<QString, qint64> paidByPlan;
    paidByPlan.reserve(qsizetype(m_snapshot->enrollments.size()));
    m_searchKeys.reserve(m_snapshot->payments.size());
    m_paidAtMs.reserve(m_snapshot->payments.size());
    // The payments come ordered by time, so a month's sum is added to the map in one step.
    std::optional<int> month;
    qint64 monthSum = 0;
    for (const db::Payment &payment : m_snapshot->payments) {
        if (payment.receiverName && !QStringView(*payment.receiverName).trimmed().isEmpty() &&
            !(lastReceiver && *lastReceiver == *payment.receiverName)) {
            receivers.insert(*payment.receiverName);
            lastReceiver = &*payment.receiverName;
        }
        m_totalCollectedCents += payment.amountCents;
        m_paidAtMs.push_back(payment.paidAt.isValid() ? payment.paidAt.toMSecsSinceEpoch()
                                                      : std::numeric_limits<qint64>::min());
        const int paidMonth = monthNumber(payment.paidAt);
        if (month && *month != paidMonth) {
            m_monthlyCollectedCents[*month] += monthSum;
            monthSum = 0;
        }
        month = paidMonth;
        monthSum += payment.amountCents;

        const auto name = foldedNames.constFind(payment.studentId);
        const QStringView parts[] = {payment.receiptNo ? QStringView(*payment.receiptNo) : QStringView(),
                                     payment.note ? QStringView(*payment.note) : QStringView(),
                                     payment.receiverName ? QStringView(*payment.receiverName) : QStringView()};
        QString key;
        key.reserve((name != foldedNames.cend() ? name->size() : 0) + parts[0].size() + parts[1].size() +
                    parts[2].size() + 3);
        if (name != foldedNames.cend())
            key += *name;
        for (const QStringView part : parts) {
            key += QLatin1Char(' ');
            appendFinanceFolded(key, part);
        }
        key = std::move(key).trimmed();
        m_searchKeys.push_back(std::move(key));
        if (payment.enrollmentId && !isDepositPayment(payment))
            paidByPlan[*payment.enrollmentId] += payment.amountCents;
    }
    if (month)
        m_monthlyCollectedCents[*month] += monthSum;
    m_receivers = QStringList(receivers.begin(), receivers.end());
    std::sort(m_receivers.begin(), m_receivers.end());
    makeOrders(foldedNames);

    auto counted = [this](const db::Enrollment &plan) {
        return !plan.deletedAt &&
               (plan.status == QLatin1String("active") || plan.status == QLatin1String("completed")) &&
               m_studentById.contains(plan.studentId);
    };
    // Attended days of the open-ended counted plans: their price is per attended lesson day.
    QHash<QString, QList<AttendedHours>> openEndedDays;
    for (const db::Enrollment &plan : m_snapshot->enrollments)
        if (plan.months == 0 && counted(plan))
            openEndedDays.insert(plan.id, {});
    if (!openEndedDays.isEmpty()) {
        for (const OpenPlanMark &mark : m_snapshot->attendance) {
            const auto days = openEndedDays.find(mark.enrollmentId);
            if (days != openEndedDays.end())
                days->append(attendedHoursOf(mark.attendanceDate, mark.hours));
        }
    }

    for (const db::Enrollment &plan : m_snapshot->enrollments) {
        if (!counted(plan))
            continue;
        m_studentsWithPlans.insert(plan.studentId);
        const qint64 collected = plan.depositCents + paidByPlan.value(plan.id);
        m_collectedByEnrollment.insert(plan.id, collected);
        const qint64 price = plan.months != 0
                                 ? plan.totalPriceCents
                                 : qint64(attendedLessonDays(openEndedDays.value(plan.id))) * plan.totalPriceCents;
        m_dueByEnrollment.insert(plan.id, std::min(std::max<qint64>(price - collected, 0), price));
        m_advanceCents += std::min(std::max<qint64>(collected - price, 0), collected);
        if (!plan.startDate)
            m_unscheduledCents += m_dueByEnrollment.value(plan.id);
    }
    makePlannedDues();
}

void FinanceReport::makeOrders(const QHash<QString, QString> &foldedNames)
{
    const std::vector<db::Payment> &payments = m_snapshot->payments;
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
        for (qsizetype u = 0; u < std::min<qsizetype>(id.size(), 8); ++u)
            words[u / 4] |= quint64(id[u].unicode()) << (16 * (3 - u % 4));
        byId[i] = {words[0], words[1], i};
    }
    std::sort(byId.begin(), byId.end(), [&](const IdPrefix &a, const IdPrefix &b) {
        if (a.high != b.high)
            return a.high < b.high;
        if (a.low != b.low)
            return a.low < b.low;
        return payments[a.at].id < payments[b.at].id;
    });
    std::vector<quint32> idRank(count);
    for (quint32 r = 0; r < count; ++r)
        idRank[byId[r].at] = r;

    // Names order by their folded form; a student without a name row has the empty one.
    QStringList names{QString()};
    for (const QString &folded : foldedNames)
        names << folded.trimmed();
    const QHash<QString, qint64> nameRanks = textRanks(names);
    QHash<QString, qint64> studentRank;
    studentRank.reserve(foldedNames.size());
    for (auto name = foldedNames.cbegin(); name != foldedNames.cend(); ++name)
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
        std::sort(keyed.begin(), keyed.end(),
                  [](const Keyed &a, const Keyed &b) { return a.key != b.key ? a.key < b.key : a.rank < b.rank; });
        std::vector<quint32> &order = m_orders[int(key)];
        order.resize(count);
        for (quint32 i = 0; i < count; ++i)
            order[i] = keyed[i].at;
    }
}

QHash<QString, QString> FinanceReport::paymentSearchKeys() const
{
    QHash<QString, QString> keys;
    keys.reserve(qsizetype(m_searchKeys.size()));
    for (std::size_t i = 0; i < m_searchKeys.size(); ++i)
        keys.insert(m_payments->at(i).id, m_searchKeys[i]);
    return keys;
}

int FinanceReport::debtorCount() const
{
    return int(std::count_if(m_snapshot->overviews.begin(), m_snapshot->overviews.end(),
                             [](const StudentOverview &o) { return o.balanceCents > 0; }));
}

qint64 FinanceReport::attendanceDueCents() const
{
    qint64 sum = 0;
    for (const StudentOverview &o : m_snapshot->overviews)
        sum += o.dueCents;
    return sum;
}

qint64 FinanceReport::outstandingCents() const
{
    qint64 sum = 0;
    for (const StudentOverview &o : m_snapshot->overviews)
        sum += o.balanceCents;
    return sum;
}

bool FinanceReport::isArchived(const QString &studentId) const
{
    return !m_studentById.contains(studentId);
}

std::vector<db::Payment> FinanceReport::filterPayments(const std::optional<QString> &method, const QString &search,
                                                       const FinanceDateRange &range,
                                                       const std::optional<QString> &receiverName) const
{
    const FinancePayments selected = selectPayments(method, search, range, receiverName);
    return std::vector<db::Payment>(selected.begin(), selected.end());
}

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
        if (m_paidAtMs[i] < from || m_paidAtMs[i] >= to)
            return;
        const db::Payment &payment = payments[i];
        if (method && payment.method != *method)
            return;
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
        for (auto i = positions.rbegin(); i != positions.rend(); ++i)
            take(*i);
    }
    return FinancePayments(m_payments, std::move(out));
}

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
            plan.months < 1)
            continue;
        plans.push_back({*overview, &plan});
        instalments += std::size_t(plan.months);
    }
    // Instalments fall on few distinct days: each day's local midnight is made once (a
    // local time costs a time-zone lookup), and the days are ranked once by it, so the
    // list is ordered by numbers, equal days in the order the plans gave them.
    QHash<qint64, quint32> slotOfDay;
    std::vector<QDateTime> midnights;
    std::vector<FinancePlannedDue> dues;
    std::vector<quint32> daySlots;
    dues.reserve(instalments);
    daySlots.reserve(instalments);
    for (const Scheduled &scheduled : plans) {
        const db::Enrollment &plan = *scheduled.plan;
        InstallmentScheduleInput input;
        input.months = int(plan.months);
        input.paidCents = m_collectedByEnrollment.value(plan.id);
        input.startDate = plan.startDate->toLocalTime().date();
        input.totalPriceCents = plan.totalPriceCents;
        for (const InstallmentSummary &instalment : installmentSchedule(input)) {
            const qint64 open = instalment.amountCents() - instalment.paidCents();
            if (open < 1)
                continue;
            auto slot = slotOfDay.constFind(instalment.dueDate().toJulianDay());
            if (slot == slotOfDay.cend()) {
                slot = slotOfDay.insert(instalment.dueDate().toJulianDay(), quint32(midnights.size()));
                midnights.emplace_back(instalment.dueDate(), QTime(0, 0));
            }
            dues.push_back({scheduled.student, &plan, midnights[*slot], open});
            daySlots.push_back(*slot);
        }
    }
    std::vector<quint32> byMidnight(midnights.size());
    std::iota(byMidnight.begin(), byMidnight.end(), 0);
    std::stable_sort(byMidnight.begin(), byMidnight.end(),
                     [&](quint32 a, quint32 b) { return midnights[a] < midnights[b]; });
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
        m_plannedDues.push_back(dues[at]);
}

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
        rows << row({QString::asprintf("%02d.%02d.%04d", day.day(), day.month(), day.year()),
                     name != studentNames.constEnd() ? *name : QStringLiteral("Öğrenci kaydı bulunamadı"),
                     moneyInputText(payment.amountCents), financeMethodLabel(payment.method),
                     payment.note.value_or(QString()), payment.receiverName.value_or(QString()),
                     payment.receiptNo.value_or(QString())});
    }
    return QChar(0xFEFF) + rows.join(QStringLiteral("\r\n"));
}

QString financeCsvFileName(const QDateTime &now)
{
    return QStringLiteral("finans_raporu_") + now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HHmmss_zzz")) +
           QStringLiteral(".csv");
}

} // namespace kav
