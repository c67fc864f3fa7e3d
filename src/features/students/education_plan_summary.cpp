/*
 * Builds the summary card of one education plan, from the agreed price down to the debt by
 * attendance. The constructor sets up the column and hands over to build(), which reads the plan's
 * rules, derives the month schedule and the debt, and only then creates widgets. A plan with 0
 * months is open-ended and takes a short path; a limited plan also gets the deposit, the
 * explanation and the month breakdown. Value and month labels are recorded as they are made, so
 * value() and monthLines() read back what the card shows. An exception thrown on the way ends as
 * an error label in the same column.
 */
#include "features/students/education_plan_summary.h"

#include "core/finance/attendance_debt.h"
#include "core/finance/education_pricing.h"
#include "core/finance/money_math.h"
#include "core/formatters/display_text.h"
#include "core/formatters/money_text.h"
#include "core/support/error_text.h"
#include "core/widgets/collapsible_section.h"
#include "core/widgets/flow_layout.h"
#include "core/widgets/theme.h"
#include "core/widgets/wrap_label.h"
#include "features/students/plan_icons.h"
#include "features/students/plan_texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kav {

namespace {

QLabel *boldLabel(const QString &text, int size, QWidget *parent)
{
    auto *label = new WrapLabel(text, parent);
    label->setFont(Theme::font(size, QFont::Bold));
    return label;
}

QPushButton *actionButton(const QString &text, PlanIcon icon, ButtonVariant variant, const QString &name,
                          QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAccessibleName(text);
    button->setIcon(planIcon(icon, Theme::scheme().primary));
    Theme::setVariant(button, variant);
    return button;
}

} // namespace

// The layout has to be installed before build() runs, because build() fetches it back through
// layout(). After the move the parameter is empty, so everything reads m_params. When reading the
// stored rules throws, no widget has been made yet: the error label is the card's only content,
// and heading() and editButton() return null.
EducationPlanSummary::EducationPlanSummary(Params params, QWidget *parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    setObjectName(QStringLiteral("plan-summary-") + m_params.enrollment.id);
    Theme::setCard(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    try {
        build();
    } catch (const std::exception &e) {
        // A stored policy that does not decode: say so instead of showing wrong amounts.
        m_error = new QLabel(errorSentence(e), this);
        m_error->setWordWrap(true);
        Theme::setTextRole(m_error, TextRole::Error);
        column->addWidget(m_error);
    }
}

// Finds the label by an exact match on the caption, and the first match wins. Captions depend on
// the kind of plan: the debt is under "Cari borç" for an open-ended plan but under "Yoklamaya göre
// cari borç" for a limited one.
QLabel *EducationPlanSummary::value(const QString &caption) const
{
    for (const auto &[name, label] : m_values)
        if (name == caption)
            return label;
    return nullptr;
}

// Reads the texts from the labels themselves, in schedule order. The list is empty for an
// open-ended plan, since build() returns before it makes any lines.
QStringList EducationPlanSummary::monthLines() const
{
    QStringList lines;
    for (const QLabel *line : m_monthLines)
        lines << line->text();
    return lines;
}

// Besides building the box, this records the label in m_values, so a figure added without it
// cannot be found by value(). The accessible name joins caption and value, because the bold figure
// alone would not tell a screen reader what it stands for.
QWidget *EducationPlanSummary::_value(const QString &caption, const QString &value)
{
    auto *box = new QWidget(this);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 12, 0);
    layout->setSpacing(2);
    auto *captionLabel = new QLabel(caption, box);
    captionLabel->setFont(Theme::font(typeSize::small));
    Theme::setTextRole(captionLabel, TextRole::Muted);
    auto *valueLabel = boldLabel(value, typeSize::body, box);
    // boldLabel() returns a wrapping label; a figure should stay on one line.
    valueLabel->setWordWrap(false);
    valueLabel->setAccessibleName(caption + QStringLiteral(": ") + value);
    layout->addWidget(captionLabel);
    layout->addWidget(valueLabel);
    box->setMinimumWidth(150);
    m_values.append({caption, valueLabel});
    return box;
}

void EducationPlanSummary::build()
{
    auto *column = static_cast<QVBoxLayout *>(layout());
    const db::Enrollment &plan = m_params.enrollment;
    const QList<int> monthlyDays = parseMonthlyDays(plan.monthlyDays);
    const EducationPolicy rules = plan.educationRules();
    // Hours per day divide the planned hours further down, so they must not be 0.
    const int h = rules.hoursPerDay();
    // As stored: any count, read without narrowing.
    const qint64 months = plan.months;
    // Counts beyond what the debt rules take, or payments beyond 64 bits, give no debt.
    const std::optional<int> attendedHours = m_params.attendedHours.forRules();
    // All of these must hold before a debt is calculated. A total of 3,000,000,000 hours, for
    // example, does not fit a 32-bit int, so the debt figures show the uncomputed text rather than
    // an amount based on a clamped count.
    const bool countable = fitsInt(plan.months) && fitsInt(plan.totalHours) && fitsInt(plan.monthlyHours) &&
                           m_params.paidCents.has_value() && attendedHours.has_value();

    // The schedule is built whether or not the debt is countable, so the month breakdown appears
    // even when the debt figures cannot.
    EducationMonthScheduleInput scheduleInput;
    scheduleInput.hoursPerDay = h;
    scheduleInput.monthlyDays = monthlyDays;
    scheduleInput.months = months;
    scheduleInput.totalHours = clampedInt(plan.totalHours);
    scheduleInput.totalPriceCents = plan.totalPriceCents;
    const QList<EducationMonth> schedule = educationMonthSchedule(scheduleInput);

    // The clamped counts and the zeros standing in for missing sums only fill the struct: when one
    // of them replaces a real figure, countable is false and the input is never used.
    AttendanceDebtInput debtInput;
    debtInput.attendedHours = attendedHours.value_or(0);
    debtInput.depositCents = plan.depositCents;
    debtInput.monthlyHours = clampedInt(plan.monthlyHours);
    debtInput.months = clampedInt(months);
    debtInput.paidCents = m_params.paidCents.value_or(0);
    debtInput.totalHours = clampedInt(plan.totalHours);
    debtInput.totalPriceCents = plan.totalPriceCents;
    debtInput.monthlyDays = monthlyDays;
    debtInput.hoursPerDay = h;
    debtInput.attendedLessons = m_params.attendedLessons;
    debtInput.attendedMonthlyHours = m_params.attendedMonthlyHours;
    const AttendanceDebt debt = countable ? calculateAttendanceDebt(debtInput) : AttendanceDebt::uncomputable();
    // The amount is evaluated before this check, so the getters of an uncomputable debt are called
    // too and their result is dropped.
    auto debtMoney = [&debt](qint64 cents) {
        return debt.computable() ? groupedMoneyTl(cents) : uncomputedFigureText();
    };
    // Depends on the payments alone, so the paid amount stays visible when it is the hours that
    // prevent a debt.
    const QString paid = figureText(m_params.paidCents, groupedMoneyTl);
    const QString status = planStatusLabel(plan.status);
    const QString bullet = QStringLiteral(" • ");

    auto *headRow = new QHBoxLayout;
    // With 8 months the heading reads title • 8 ay • status; with 0 months, "Süresiz" takes the
    // place of the count.
    m_heading = boldLabel(months != 0 ? m_params.title + bullet + QString::number(months) + QStringLiteral(" ay") +
                                            bullet + status
                                      : m_params.title + QStringLiteral(" • Süresiz • ") + status,
                          typeSize::title, this);
    m_heading->setObjectName(QStringLiteral("plan-summary-heading"));
    headRow->addWidget(m_heading, 1);
    if (m_params.menu) {
        // Reparenting makes the card the owner, so the menu is deleted together with it.
        m_params.menu->setParent(this);
        headRow->addWidget(m_params.menu, 0, Qt::AlignTop);
    }
    column->addLayout(headRow);

    // Made before the two kinds of plan part ways, because both place it: below the values for an
    // open-ended plan, above them for a limited one.
    m_edit = actionButton(QStringLiteral("Eğitim Planını Düzenle"), PlanIcon::edit, ButtonVariant::Tonal,
                          QStringLiteral("plan-summary-edit"), this);
    m_edit->setEnabled(bool(m_params.onEdit));
    // Connected only when there is a callback, since calling an empty std::function throws. The
    // lambda keeps its own copy.
    if (m_params.onEdit)
        connect(m_edit, &QPushButton::clicked, this, [onEdit = m_params.onEdit] { onEdit(); });

    auto *values = new QWidget(this);
    auto *flow = new FlowLayout(values, 8, 12);
    flow->setContentsMargins(0, 0, 0, 0);

    // In an open-ended plan totalPriceCents is the price of one lesson, not of the whole contract.
    // The early return leaves paymentsButton(), explanation() and monthSection() null.
    if (months == 0) {
        flow->addWidget(_value(QStringLiteral("Ders başı ücret"), groupedMoneyTl(plan.totalPriceCents)));
        flow->addWidget(
            _value(QStringLiteral("Geldi"), QString::number(m_params.attendedLessons) + QStringLiteral(" ders")));
        flow->addWidget(_value(QStringLiteral("Biriken ücret"), debtMoney(debt.accruedCents())));
        flow->addWidget(_value(QStringLiteral("Alınan ödeme"), paid));
        flow->addWidget(_value(QStringLiteral("Cari borç"), debtMoney(debt.dueCents())));
        column->addWidget(values);
        auto *buttons = new QHBoxLayout;
        buttons->addWidget(m_edit);
        buttons->addStretch(1);
        column->addLayout(buttons);
        return;
    }

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(m_edit);
    if (m_params.onPayments) {
        m_payments = actionButton(QStringLiteral("Bu Eğitimin Ödemeleri"), PlanIcon::payments, ButtonVariant::Outlined,
                                  QStringLiteral("plan-summary-payments"), this);
        connect(m_payments, &QPushButton::clicked, this, [onPayments = m_params.onPayments] { onPayments(); });
        buttons->addWidget(m_payments);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);

    const QString days = QStringLiteral(" gün / ");
    const QString hours = QStringLiteral(" saat");
    flow->addWidget(_value(QStringLiteral("Anlaşılan toplam ücret"), groupedMoneyTl(plan.totalPriceCents)));
    // Shows the first month's price, or 0 when the schedule is empty; the prices of later months
    // appear only in the breakdown.
    flow->addWidget(
        _value(QStringLiteral("Aylık ücret"), groupedMoneyTl(schedule.isEmpty() ? 0 : schedule.first().priceCents())));
    flow->addWidget(
        _value(QStringLiteral("Plan başlangıcı"), plan.startDate ? dateText(*plan.startDate) : QStringLiteral("—")));
    // Whole-number division: 100 hours at 3 hours a day read "33 gün / 100 saat".
    flow->addWidget(_value(QStringLiteral("Planlanan eğitim"),
                           QString::number(plan.totalHours / h) + days + QString::number(plan.totalHours) + hours));
    // The stored sum is shown, not the value narrowed for the debt rules, so a count too large for
    // those rules is still displayed here.
    const std::optional<qint64> attended = m_params.attendedHours.sum;
    flow->addWidget(_value(QStringLiteral("Alınan eğitim"),
                           attended ? lessonDaysText(*attended, h) + days + QString::number(*attended) + hours
                                    : uncomputedFigureText()));
    flow->addWidget(_value(QStringLiteral("Kapora"), groupedMoneyTl(plan.depositCents)));
    flow->addWidget(_value(QStringLiteral("Kapora hariç ödeme"), paid));
    flow->addWidget(_value(QStringLiteral("Yoklamaya göre cari borç"), debtMoney(debt.dueCents())));
    flow->addWidget(_value(QStringLiteral("Toplam sözleşme bakiyesi"), debtMoney(debt.openBalanceCents())));
    column->addWidget(values);

    // The day length and the payment rule in this text come from the same rules object as the
    // debt, so the explanation matches the figures above it.
    m_explanation = new QLabel(
        QStringLiteral("Cari borç, alınan eğitimin ayına ait ücret ve gün sayısıyla hesaplanır. Bir eğitim günü ") +
            QString::number(h) +
            QStringLiteral(
                " saattir. Kapora ilk ay ücretinden, diğer ödemeler cari tutardan düşülür.\nÖdeme kuralı: ") +
            rules.collectionDescription() + QLatin1Char('.'),
        this);
    m_explanation->setObjectName(QStringLiteral("plan-summary-explanation"));
    m_explanation->setWordWrap(true);
    m_explanation->setFont(Theme::font(typeSize::small));
    Theme::setTextRole(m_explanation, TextRole::Muted);
    column->addWidget(m_explanation);

    // The hours per day of the breakdown are the plan's own rules' (read as stored).
    const int lineHours = h;
    // Has no parent yet; it is passed to the collapsible section below. The line labels are its
    // children and go wherever it goes.
    auto *body = new QWidget;
    auto *lines = new QVBoxLayout(body);
    lines->setContentsMargins(4, 4, 4, 4);
    lines->setSpacing(4);
    // One label per month, also kept in m_monthLines for monthLines(). The daily price goes
    // through figureText(), as the paid amount does, so a month without one still gets its line.
    for (const EducationMonth &month : schedule) {
        const QString text = QString::number(month.index()) + QStringLiteral(". ay • ") +
                             lessonDaysText(month.hours(), lineHours) + QStringLiteral(" eğitim günü (") +
                             QString::number(month.hours()) + QStringLiteral(" saat) • ") +
                             groupedMoneyTl(month.priceCents()) + QStringLiteral(" • Günlük ") +
                             figureText(month.dailyPrice(), groupedMoneyTl);
        auto *line = new WrapLabel(text, body);
        m_monthLines << line;
        lines->addWidget(line);
    }
    m_months = new CollapsibleSection(QStringLiteral("Aylara göre eğitim ve ücret"), body, months <= 6, this);
    m_months->setObjectName(QStringLiteral("plan-summary-months"));
    // The range check comes first because the cast would otherwise narrow: 4,294,967,297 months
    // would become 1 in a 32-bit int. A count that large gets the subtitle as well.
    if (!fitsInt(months) || !hasMonthlyDayBreakdown(int(months), monthlyDays))
        m_months->setSubtitle(QStringLiteral("Aylık gün bilgisi eksik. Planı düzenleyerek kontrol edin."));
    column->addWidget(m_months);
}

} // namespace kav
