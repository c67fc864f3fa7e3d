#pragma once

#include "core/database/schema/enrollment_tables.h"
#include "core/database/store/plan_attendance.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace kav {

class CollapsibleSection;

// The card that sums up one education plan: what was agreed, what was planned and
// taken, what was paid and what is owed by attendance. It holds no state: a caller
// whose data changes builds a new card.
class EducationPlanSummary : public QWidget {
    Q_OBJECT
public:
    struct Params {
        db::Enrollment enrollment;
        // The service name, or unnamedPlanTitle().
        QString title;
        // Sum of the hours of the plan's live marks.
        PlanAttendedHours attendedHours;
        // The plan's payments other than its deposit payment; none when they do not add up
        // in 64 bits.
        std::optional<qint64> paidCents = 0;
        // Distinct lesson days with hours above 0 (planAttendedLessons).
        int attendedLessons = 0;
        // planAttendanceMonthHours.
        std::optional<QList<int>> attendedMonthlyHours;
        // None disables "Eğitim Planını Düzenle".
        std::function<void()> onEdit;
        // Shown at the heading's right; the card takes it over.
        QWidget *menu = nullptr;
        // None leaves "Bu Eğitimin Ödemeleri" out.
        std::function<void()> onPayments;
    };

    explicit EducationPlanSummary(Params params, QWidget *parent = nullptr);

    QLabel *heading() const { return m_heading; }
    // The bold value under the caption; null when the card shows no such value.
    QLabel *value(const QString &caption) const;
    QPushButton *editButton() const { return m_edit; }
    QPushButton *paymentsButton() const { return m_payments; }
    QLabel *explanation() const { return m_explanation; }
    // The month breakdown of a limited plan; null for an open-ended one.
    CollapsibleSection *monthSection() const { return m_months; }
    // One line per education month.
    QStringList monthLines() const;
    // The error's sentence when the plan's stored rules could not be read.
    QLabel *errorLabel() const { return m_error; }

private:
    void build();
    // A small caption above the value in bold.
    QWidget *_value(const QString &caption, const QString &value);

    Params m_params;
    QLabel *m_heading = nullptr;
    QPushButton *m_edit = nullptr;
    QPushButton *m_payments = nullptr;
    QLabel *m_explanation = nullptr;
    CollapsibleSection *m_months = nullptr;
    QLabel *m_error = nullptr;
    QList<QPair<QString, QLabel *>> m_values;
    QList<QLabel *> m_monthLines;
};

} // namespace kav
