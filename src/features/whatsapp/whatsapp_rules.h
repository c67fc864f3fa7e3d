#pragma once

// Who may receive a WhatsApp message about a student, the facts of one plan that
// messages quote, the message templates, the search fold and the click-to-chat link.
// Pure rules over rows the workspace has already loaded.

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/student_tables.h"
#include "core/finance/attendance_debt.h"

#include <QMetaType>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace kav {

struct WhatsappRecipient {
    QString ownerId;
    // "student", or the guardian's relation.
    QString type;
    QString name;
    // International digits without "+".
    QString phone;

    QString key() const;
    QString label() const;
    friend bool operator==(const WhatsappRecipient &, const WhatsappRecipient &) = default;
};

// "Öğrenci", "Anne", "Baba", or "Veli" for any other type.
QString whatsappTypeWord(const QString &type);

// The student first, then its active guardians in list order; one recipient per distinct
// valid number of each person.
std::vector<WhatsappRecipient> whatsappRecipients(const db::Student &student,
                                                  const std::vector<db::Guardian> &guardians);

class WhatsappCourseSummary {
public:
    WhatsappCourseSummary(db::Enrollment plan, const std::vector<db::Payment> &payments,
                          const std::vector<db::AttendanceData> &attendance);

    const db::Enrollment &plan() const { return m_plan; }
    // Live payments of the plan, deposit payments left out; none beyond 64 bits.
    std::optional<qint64> paidCents() const { return m_paidCents; }
    // Live attendance rows of the plan, newest date first.
    const std::vector<db::AttendanceData> &entries() const { return m_entries; }
    // Hours of the plan's live rows; none when they do not add up within 64 bits.
    std::optional<qint64> attendedHours() const { return m_attendedHours; }
    int attendedLessons() const;
    const AttendanceDebt &debt() const { return m_debt; }

private:
    db::Enrollment m_plan;
    std::optional<qint64> m_paidCents = 0;
    std::vector<db::AttendanceData> m_entries;
    std::optional<qint64> m_attendedHours = 0;
    AttendanceDebt m_debt{0, 0, 0};
};

// The message text of a template ("general", "attendance", "payment").
QString whatsappTemplate(const WhatsappCourseSummary *summary, const std::optional<QString> &planName,
                         const WhatsappRecipient *recipient, const db::Student &student, const QString &templateKey);

// Lower case with the Turkish letters folded to their plain forms (foldSearchText).
QString whatsappSearchText(const QString &text);

// The click-to-chat link: https://<host>/<digits>?text=<trimmed text, form-encoded>.
QUrl whatsappChatLink(const QString &host, const QString &phoneDigits, const QString &text);

} // namespace kav

Q_DECLARE_METATYPE(kav::WhatsappRecipient)
