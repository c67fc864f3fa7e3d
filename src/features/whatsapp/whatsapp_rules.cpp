/*
 * Turns loaded rows into the parts of a message: its recipients, the figures of one plan, the text
 * and the link. WhatsappCourseSummary narrows payments and attendance to its plan and works out
 * the debt once, in its constructor; whatsappTemplate() then quotes that summary to the chosen
 * recipient, and whatsappChatLink() encodes the finished text. Sums that overflow travel as empty
 * optionals or an uncomputable debt, so the template can print a substitute text instead of a
 * wrong number.
 */
#include "features/whatsapp/whatsapp_rules.h"

#include "core/communication/whatsapp_phone.h"
#include "core/database/store/plan_attendance.h"
#include "core/finance/education_pricing.h"
#include "core/finance/money_math.h"
#include "core/formatters/money_text.h"
#include "core/formatters/search_fold.h"
#include "core/formatters/shown_text.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace kav {

namespace {

// Deposit payments are recognised by this exact note, so a change here must match the notes
// already stored with payments.
const QString kDepositNote = QStringLiteral("Kayıt sırasında alınan peşinat (Kapora)");

void addPerson(std::vector<WhatsappRecipient> &out, const QString &ownerId, const QString &type, const QString &name,
               const std::optional<QString> &phoneField)
{
    static const QRegularExpression separators(QStringLiteral("[,;\\n]"));
    // Holds the numbers as whatsappPhone() returns them, so two spellings with the same result
    // count once. It lives for one call: a mother and a father who share a number each stay a
    // recipient.
    QSet<QString> seen;
    for (const QString &piece : phoneField.value_or(QString()).split(separators)) {
        const std::optional<QString> phone = whatsappPhone(piece);
        if (!phone || seen.contains(*phone))
            continue;
        seen.insert(*phone);
        out.push_back({ownerId, type, name, *phone});
    }
}

int hoursPerDayOf(const db::Enrollment &plan)
{
    try {
        return plan.educationRules().hoursPerDay();
    } catch (...) {
        // An unreadable stored policy counts as the default one rather than failing the message.
        return EducationPolicy().hoursPerDay();
    }
}

} // namespace

QString WhatsappRecipient::key() const
{
    // The name is left out, so a renamed person keeps the key, while each number of one person has
    // its own.
    return type + QLatin1Char(':') + ownerId + QLatin1Char(':') + phone;
}

QString WhatsappRecipient::label() const
{
    return whatsappTypeWord(type) + QStringLiteral(": ") + name + QStringLiteral(" • +") + phone;
}

QString whatsappTypeWord(const QString &type)
{
    if (type == QLatin1String("student"))
        return QStringLiteral("Öğrenci");
    if (type == QLatin1String("mother"))
        return QStringLiteral("Anne");
    if (type == QLatin1String("father"))
        return QStringLiteral("Baba");
    return QStringLiteral("Veli");
}

std::vector<WhatsappRecipient> whatsappRecipients(const db::Student &student,
                                                  const std::vector<db::Guardian> &guardians)
{
    std::vector<WhatsappRecipient> out;
    addPerson(out, student.id, QStringLiteral("student"),
              shownText((student.firstName + QLatin1Char(' ') + student.lastName).trimmed()), student.phone);
    for (const db::Guardian &g : guardians) {
        if (g.status == QLatin1String("active"))
            addPerson(out, g.id, g.relation, shownText(g.fullName), g.phone);
    }
    return out;
}

WhatsappCourseSummary::WhatsappCourseSummary(db::Enrollment plan, const std::vector<db::Payment> &payments,
                                             const std::vector<db::AttendanceData> &attendance)
    : m_plan(std::move(plan))
{
    MoneySum paid;
    for (const db::Payment &p : payments) {
        // The deposit reaches the debt rules separately as depositCents; adding its payment here
        // would enter the same money twice.
        if (p.enrollmentId == m_plan.id && !p.deletedAt && p.note.value_or(QString()) != kDepositNote)
            paid.add(p.amountCents);
    }
    m_paidCents = paid.cents();
    for (const db::AttendanceData &a : attendance) {
        if (a.enrollmentId == m_plan.id && !a.deletedAt)
            m_entries.push_back(a);
    }
    // The sort is stable, so rows of the same date keep the order in which they were passed.
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const auto &a, const auto &b) { return a.attendanceDate > b.attendanceDate; });
    // MoneySum serves here as an adder that notices 64-bit overflow; the unit is hours, not cents.
    MoneySum hours;
    // The debt rules count a day's hours and their sum in int.
    bool hoursFit = true;
    for (const auto &a : m_entries) {
        hours.add(a.hours);
        hoursFit = hoursFit && fitsInt(a.hours);
    }
    m_attendedHours = hours.cents();
    // The sum needs its own check: two rows of 2000000000 hours each fit an int, but their total
    // of 4000000000 does not.
    hoursFit = hoursFit && m_attendedHours && fitsInt(*m_attendedHours);

    AttendanceDebtInput in;
    // The zeros used here and for missing payments only fill the input; countable is false in
    // those cases and the debt is not calculated from them.
    in.attendedHours = hoursFit ? int(*m_attendedHours) : 0;
    in.depositCents = m_plan.depositCents;
    // A count that clampedInt() has to change no longer equals the stored one, and the comparison
    // below then makes the debt uncomputable.
    in.monthlyHours = clampedInt(m_plan.monthlyHours);
    in.months = clampedInt(m_plan.months);
    in.totalHours = clampedInt(m_plan.totalHours);
    in.totalPriceCents = m_plan.totalPriceCents;
    in.paidCents = m_paidCents.value_or(0);
    in.monthlyDays = parseMonthlyDays(m_plan.monthlyDays);
    in.hoursPerDay = hoursPerDayOf(m_plan);
    in.attendedLessons = planAttendedLessons(m_plan, m_entries);
    in.attendedMonthlyHours = planAttendanceMonthHours(m_plan, m_entries);
    // Counts the debt rules cannot take as stored, or payments beyond 64 bits, give no debt.
    const bool countable = m_paidCents && hoursFit && in.months == m_plan.months &&
                           in.totalHours == m_plan.totalHours && in.monthlyHours == m_plan.monthlyHours;
    m_debt = countable ? calculateAttendanceDebt(in) : AttendanceDebt::uncomputable();
}

int WhatsappCourseSummary::attendedLessons() const
{
    return planAttendedLessons(m_plan, m_entries);
}

// Joins a greeting, a body and a fixed closing. Without a recipient the greeting addresses an
// unnamed parent; without a summary, or with a key other than "payment" and "attendance", the body
// is the general one. A student is addressed directly ("Eğitiminiz"), while other recipients read
// the student's name in the subject.
QString whatsappTemplate(const WhatsappCourseSummary *summary, const std::optional<QString> &planName,
                         const WhatsappRecipient *recipient, const db::Student &student, const QString &templateKey)
{
    const bool toStudent = recipient && recipient->type == QLatin1String("student");
    QString greeting;
    if (!recipient)
        greeting = QStringLiteral("Değerli Velimiz, 💐");
    else if (toStudent)
        greeting = QStringLiteral("Değerli Öğrencimiz ") + recipient->name + QStringLiteral(", 💐");
    else
        greeting = QStringLiteral("Değerli Velimiz ") + recipient->name + QStringLiteral(", 💐");

    const QString subject = toStudent ? QStringLiteral("Eğitiminiz")
                                      : shownText(student.firstName + QLatin1Char(' ') + student.lastName) +
                                            QStringLiteral(" öğrencimizin eğitimi");
    const QString planPart = planName ? QStringLiteral(" (") + *planName + QLatin1Char(')') : QString();

    QString body;
    if (summary && templateKey == QLatin1String("payment")) {
        const auto &debt = summary->debt();
        // A plan of one month or more quotes the open balance of its contract, a plan without
        // months the lesson fees accrued so far. The attendance text divides plans in the same
        // way.
        const bool monthly = summary->plan().months >= 1;
        // A figure the panel cannot compute is never sent as a number, nor as "nothing is due".
        const auto amount = [&debt](qint64 cents) {
            return debt.computable() ? groupedMoneyInputText(cents) + QStringLiteral(" TL") : uncomputedFigureText();
        };
        // Stays empty when the debt is uncomputable, so the message then neither asks for payment
        // nor says that none is due. A due amount of 0 or less counts as nothing to pay.
        QString closing;
        if (debt.computable())
            closing = debt.dueCents() <= 0 ? QStringLiteral("Yoklamaya göre şu anda talep edilen ödeme bulunmuyor. ")
                                           : QStringLiteral("Ödemenizi tamamlamanızı rica ederiz. ");
        body = subject + planPart + QStringLiteral(" için ödeme bilgilendirmesidir.\n\n*Ödeme tutarı: ") +
               amount(debt.dueCents()) + QStringLiteral("*\n") +
               (monthly ? QStringLiteral("Kalan sözleşme borcu") : QStringLiteral("Biriken ders ücreti")) +
               QStringLiteral(": ") + amount(monthly ? debt.openBalanceCents() : debt.accruedCents()) +
               QStringLiteral("\n\n") + closing +
               QStringLiteral("Herhangi bir sorunuz veya yardım talebiniz olursa bizimle iletişime geçebilirsiniz.");
    } else if (summary && templateKey == QLatin1String("attendance")) {
        const auto &plan = summary->plan();
        const std::optional<qint64> attendedHours = summary->attendedHours();
        const QString hours = attendedHours ? QString::number(*attendedHours) : uncomputedFigureText();
        // With 12 attended hours, a plan of 3 months and 96 hours gives "12 / 96 saat"; a plan
        // without months and with 8 attended lessons gives "8 ders • 12 saat".
        const QString attended = plan.months >= 1 ? hours + QStringLiteral(" / ") + QString::number(plan.totalHours) +
                                                        QStringLiteral(" saat")
                                                  : QString::number(summary->attendedLessons()) +
                                                        QStringLiteral(" ders • ") + hours + QStringLiteral(" saat");
        body = subject + planPart + QStringLiteral(" hakkında yoklama bilgilendirmesidir.\n\nKatılım: ") + attended +
               QStringLiteral(".\nHerhangi bir sorunuz olursa bizimle iletişime geçebilirsiniz.");
    } else {
        body = subject + QStringLiteral(" hakkında bizimle iletişime geçebilirsiniz. Herhangi bir sorunuz veya yardım "
                                        "talebiniz olursa size yardımcı olmaktan memnuniyet duyarız.");
    }
    return greeting + QStringLiteral("\n\n") + body + QStringLiteral("\n\nSaygılarımızla,\nVEXA Yönetimi 💐");
}

QString whatsappSearchText(const QString &text)
{
    QString folded;
    appendSearchFolded(folded, text);
    return folded;
}

QUrl whatsappChatLink(const QString &host, const QString &phoneDigits, const QString &text)
{
    // Form encoding: unreserved bytes stay, a blank becomes "+", every other byte is %XX.
    QByteArray encoded = text.trimmed().toUtf8().toPercentEncoding(QByteArray(" "));
    // Blanks were kept out of the percent encoding so that they can be replaced here. A typed "+"
    // has already become %2B and cannot be confused with them: "a+b c" gives "a%2Bb+c".
    encoded.replace(' ', '+');
    const QByteArray link = "https://" + QUrl::toAce(host) + '/' + phoneDigits.toLatin1() + "?text=" + encoded;
    // The bytes are parsed as already encoded, so their percent signs are not encoded again;
    // strict mode gives an invalid QUrl for a malformed link instead of repairing it.
    return QUrl::fromEncoded(link, QUrl::StrictMode);
}

} // namespace kav
