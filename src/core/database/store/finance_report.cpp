#include "core/database/store/finance_report.h"

#include "core/database/store/plan_attendance.h"
#include "core/export/csv_cell.h"
#include "core/finance/installment_schedule.h"
#include "core/formatters/money_text.h"

#include <QTime>

#include <algorithm>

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

} // namespace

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
    : m_snapshot(std::move(snapshot))
{
    m_studentById.reserve(qsizetype(m_snapshot.overviews.size()));
    for (const StudentOverview &overview : m_snapshot.overviews)
        m_studentById.insert(overview.id, overview);
    m_studentNames.reserve(qsizetype(m_snapshot.students.size()));
    for (const db::Student &student : m_snapshot.students)
        m_studentNames.insert(student.id, (student.firstName + QLatin1Char(' ') + student.lastName).trimmed());
    m_enrollmentById.reserve(qsizetype(m_snapshot.enrollments.size()));
    for (const db::Enrollment &plan : m_snapshot.enrollments)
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
    paidByPlan.reserve(qsizetype(m_snapshot.enrollments.size()));
    m_searchKeys.reserve(m_snapshot.payments.size());
    m_paymentSearchKeys.reserve(qsizetype(m_snapshot.payments.size()));
    // The payments come ordered by time, so a month's sum is added to the map in one step.
    std::optional<int> month;
    qint64 monthSum = 0;
    for (const db::Payment &payment : m_snapshot.payments) {
        if (payment.receiverName && !QStringView(*payment.receiverName).trimmed().isEmpty() &&
            !(lastReceiver && *lastReceiver == *payment.receiverName)) {
            receivers.insert(*payment.receiverName);
            lastReceiver = &*payment.receiverName;
        }
        m_totalCollectedCents += payment.amountCents;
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
        m_paymentSearchKeys.insert(payment.id, key);
        m_searchKeys.push_back(std::move(key));
        if (payment.enrollmentId && !isDepositPayment(payment))
            paidByPlan[*payment.enrollmentId] += payment.amountCents;
    }
    if (month)
        m_monthlyCollectedCents[*month] += monthSum;
    m_receivers = QStringList(receivers.begin(), receivers.end());
    std::sort(m_receivers.begin(), m_receivers.end());

    auto counted = [this](const db::Enrollment &plan) {
        return !plan.deletedAt &&
               (plan.status == QLatin1String("active") || plan.status == QLatin1String("completed")) &&
               m_studentById.contains(plan.studentId);
    };
    // Attendance of the open-ended counted plans: their price is per attended lesson day.
    QHash<QString, std::vector<db::AttendanceData>> openEndedRows;
    for (const db::Enrollment &plan : m_snapshot.enrollments)
        if (plan.months == 0 && counted(plan))
            openEndedRows.insert(plan.id, {});
    if (!openEndedRows.isEmpty()) {
        for (const db::AttendanceData &mark : m_snapshot.attendance) {
            if (!mark.enrollmentId)
                continue;
            const auto rows = openEndedRows.find(*mark.enrollmentId);
            if (rows != openEndedRows.end())
                rows->push_back(mark);
        }
    }

    for (const db::Enrollment &plan : m_snapshot.enrollments) {
        if (!counted(plan))
            continue;
        m_studentsWithPlans.insert(plan.studentId);
        const qint64 collected = plan.depositCents + paidByPlan.value(plan.id);
        m_collectedByEnrollment.insert(plan.id, collected);
        const qint64 price = plan.months != 0
                                 ? plan.totalPriceCents
                                 : qint64(planAttendedLessons(plan, openEndedRows[plan.id])) * plan.totalPriceCents;
        m_dueByEnrollment.insert(plan.id, std::min(std::max<qint64>(price - collected, 0), price));
        m_advanceCents += std::min(std::max<qint64>(collected - price, 0), collected);
    }
}

int FinanceReport::debtorCount() const
{
    return int(std::count_if(m_snapshot.overviews.begin(), m_snapshot.overviews.end(),
                             [](const StudentOverview &o) { return o.balanceCents > 0; }));
}

qint64 FinanceReport::attendanceDueCents() const
{
    qint64 sum = 0;
    for (const StudentOverview &o : m_snapshot.overviews)
        sum += o.dueCents;
    return sum;
}

qint64 FinanceReport::outstandingCents() const
{
    qint64 sum = 0;
    for (const StudentOverview &o : m_snapshot.overviews)
        sum += o.balanceCents;
    return sum;
}

qint64 FinanceReport::unscheduledCents() const
{
    qint64 sum = 0;
    for (const db::Enrollment &plan : m_snapshot.enrollments)
        if (!plan.startDate)
            sum += m_dueByEnrollment.value(plan.id);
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
    const QString folded = financeSearchKey(search);
    std::vector<db::Payment> out;
    for (std::size_t i = 0; i < m_snapshot.payments.size(); ++i) {
        const db::Payment &payment = m_snapshot.payments[i];
        if (!range.contains(payment.paidAt))
            continue;
        if (method && payment.method != *method)
            continue;
        if (receiverName && payment.receiverName != receiverName)
            continue;
        if (!folded.isEmpty() && !m_searchKeys[i].contains(folded))
            continue;
        out.push_back(payment);
    }
    return out;
}

std::vector<FinancePlannedDue> FinanceReport::plannedDues() const
{
    std::vector<FinancePlannedDue> dues;
    for (const db::Enrollment &plan : m_snapshot.enrollments) {
        const auto overview = m_studentById.constFind(plan.studentId);
        const auto due = m_dueByEnrollment.constFind(plan.id);
        if (overview == m_studentById.constEnd() || due == m_dueByEnrollment.constEnd() || *due < 1 ||
            !plan.startDate || plan.months < 1)
            continue;
        InstallmentScheduleInput input;
        input.months = int(plan.months);
        input.paidCents = m_collectedByEnrollment.value(plan.id);
        input.startDate = plan.startDate->toLocalTime().date();
        input.totalPriceCents = plan.totalPriceCents;
        for (const InstallmentSummary &instalment : installmentSchedule(input)) {
            const qint64 open = instalment.amountCents() - instalment.paidCents();
            if (open >= 1)
                dues.push_back({*overview, plan, QDateTime(instalment.dueDate(), QTime(0, 0)), open});
        }
    }
    std::stable_sort(dues.begin(), dues.end(),
                     [](const FinancePlannedDue &a, const FinancePlannedDue &b) { return a.dueDate < b.dueDate; });
    return dues;
}

QString financePaymentsCsv(const std::vector<db::Payment> &payments, const QHash<QString, QString> &studentNames)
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
