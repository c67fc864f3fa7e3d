/*
 * Builds and fills one reusable list card that shows a plan's attendance and payment state and
 * asks for marks. The constructor creates the widgets and connects their signals once; setData
 * then takes a row, derives the payment state, texts, colours, visibility and focus from it, and
 * picks the layout near its end. Nothing is saved here: a click only emits markRequested or
 * calendarRequested, and the card changes when the next setData arrives. m_present and
 * m_hoursPerDay, both set in setData, decide what the main button sends, and m_level with
 * m_present decides the painted background.
 */
#include "features/attendance/attendance_student_card.h"

#include "core/finance/attendance_debt.h"
#include "core/finance/education_pricing.h"
#include "core/finance/money_math.h"
#include "core/formatters/display_text.h"
#include "core/formatters/money_text.h"
#include "core/formatters/shown_text.h"
#include "core/widgets/flow_layout.h"
#include "core/widgets/text_scale.h"
#include "core/widgets/theme.h"
#include "features/attendance/attendance_widgets.h"
#include "features/shell/shell_icons.h"
#include "features/students/plan_texts.h"

#include <QAction>
#include <QBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

namespace kav {

namespace {

// The colours one payment level gives the card: text and background go to the state pill, text
// also to the detail sentence, bar to the progress bar and card to paintEvent.
struct LevelColors {
    QRgb text;
    QRgb background;
    QRgb bar;
    // 0: the default card, or green while present.
    QRgb card;
};

// The switch has no default, so a compiler can warn about a level added without colours. none, and
// a value outside the enum, end at the neutral slate after it. unpaidContinuing has amber texts
// but keeps the indigo bar that paid and continuing use.
LevelColors levelColors(AttendancePaymentLevel level)
{
    switch (level) {
    case AttendancePaymentLevel::critical:
        return {colors::red500, colors::red50, colors::red500, colors::red25};
    case AttendancePaymentLevel::warning:
        return {colors::amber500, colors::amber50, colors::amber500, colors::amber50};
    case AttendancePaymentLevel::unpaidContinuing:
        return {colors::amber700, colors::amber100, colors::indigo500, colors::yellow50};
    case AttendancePaymentLevel::paid:
        return {colors::emerald500, colors::emerald50, colors::indigo500, 0};
    case AttendancePaymentLevel::continuing:
        return {colors::indigo500, colors::indigo50, colors::indigo500, 0};
    case AttendancePaymentLevel::none:
        break;
    }
    return {colors::slate400, colors::slate50, colors::indigo500, 0};
}

// Wrapping is on by default, so a long text adds lines instead of widening the card; a caller that
// needs one line turns it off, as the hours-left label does.
QLabel *mutedLabel(QWidget *parent, int size = typeSize::small)
{
    auto *label = new QLabel(parent);
    label->setFont(Theme::font(size));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgb(colors::slate500));
    label->setPalette(palette);
    label->setWordWrap(true);
    return label;
}

// Changes only the WindowText role on a copy of the palette, leaving the label's other colours as
// they are.
void setTextColor(QLabel *label, QRgb color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgb(color));
    label->setPalette(palette);
}

} // namespace

// A plan with months shows hours against its total, such as "32 / 90 saat"; with months 0 it
// counts lessons instead, such as "4 ders • 12 saat". Missing hours are replaced by
// uncomputedFigureText() in both forms.
QString attendanceHoursText(const db::Enrollment &plan, std::optional<qint64> attendedHours, int attendedLessons)
{
    const QString hours = attendedHours ? QString::number(*attendedHours) : uncomputedFigureText();
    if (plan.months != 0)
        return QStringLiteral("%1 / %2 saat").arg(hours).arg(plan.totalHours);
    return QStringLiteral("%1 ders • %2 saat").arg(attendedLessons).arg(hours);
}

// With 90 planned hours, 32 attended and 3 a day this gives 58 hours left and 10.7 of 30 days.
// Past the plan, at 95 hours, the hours left stop at 0 while the day count goes on to 31.7.
QString attendanceRemainingHoursText(const db::Enrollment &plan, std::optional<qint64> attendedHours, int hoursPerDay)
{
    // An empty text makes setData hide the label: an open-ended plan has no end to count to, and
    // unknown hours leave nothing to subtract.
    if (plan.months == 0 || !attendedHours)
        return {};
    // A negative total counts as 0, which also keeps the clamp's upper bound from falling under
    // its lower one. The subtraction is done in 128 bits because the difference of two 64-bit
    // values can overflow 64.
    const qint64 total = std::max<qint64>(0, plan.totalHours);
    // Kept between 0 and the planned hours, so it fits.
    const auto left = qint64(std::clamp<__int128>(__int128(total) - *attendedHours, 0, total));
    // At least 1, since the value is a divisor below.
    const qint64 perDay = std::max(1, hoursPerDay);
    const qint64 attended = *attendedHours;
    // A point as the decimal separator, one decimal only for a part day.
    const QString days = attended % perDay == 0 ? QString::number(attended / perDay)
                                                : QString::number(double(attended) / double(perDay), 'f', 1);
    // The planned days are whole days only: 100 hours at 3 a day read 33.
    return QStringLiteral("Bitmeye %1 saat kaldı (%2/%3 gün)").arg(left).arg(days).arg(total / perDay);
}

// Makes the widgets once and leaves the row's texts, colours and visibility to setData, so reusing
// a card for another row creates no widgets and adds no connections. The children are owned
// through their Qt parents.
AttendanceStudentCard::AttendanceStudentCard(QWidget *parent)
    : QWidget(parent)
{
    // paintEvent draws the card's background itself.
    setAttribute(Qt::WA_StyledBackground, false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Starts stacked, which matches m_beside being false; arrange() compares both before it skips
    // its work.
    m_box = new QBoxLayout(QBoxLayout::TopToBottom, this);
    m_box->setContentsMargins(spacing::lg, spacing::md, spacing::lg, spacing::md);
    m_box->setSpacing(spacing::md);

    m_details = new QWidget(this);
    auto *details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(6);

    auto *line = new QWidget(m_details);
    auto *flow = new FlowLayout(line, 8, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    // The name exists twice, as a flat button that opens the calendar and as a plain label;
    // setData fills both and shows the one that canOpenCalendar calls for.
    m_name = new QPushButton(line);
    m_name->setObjectName(QStringLiteral("attendance-student-name"));
    m_name->setFlat(true);
    m_name->setCursor(Qt::PointingHandCursor);
    m_name->setFont(Theme::font(typeSize::body, QFont::Bold));
    Theme::setVariant(m_name, ButtonVariant::Text);
    connect(m_name, &QPushButton::clicked, this, &AttendanceStudentCard::calendarRequested);
    m_nameLabel = new QLabel(line);
    m_nameLabel->setObjectName(QStringLiteral("attendance-student-name-text"));
    m_nameLabel->setFont(Theme::font(typeSize::body, QFont::Bold));
    m_gradePill = new PillLabel({}, QColor::fromRgb(colors::slate500), QColor::fromRgb(colors::slate100), line);
    // The payment pill and the day pill get their text and colours from setData, as both change
    // with the row.
    m_statePill = new PillLabel({}, QColor(), QColor(), line);
    m_statePill->setObjectName(QStringLiteral("attendance-payment-state"));
    m_fullPill = new PillLabel(QStringLiteral("Plan saati doldu"), QColor::fromRgb(colors::red800),
                               QColor::fromRgb(colors::red50), line);
    m_dayPill = new PillLabel({}, QColor(), QColor(), line);
    m_dayPill->setObjectName(QStringLiteral("attendance-day-mark"));
    for (QWidget *w :
         {static_cast<QWidget *>(m_name), static_cast<QWidget *>(m_nameLabel), static_cast<QWidget *>(m_gradePill),
          static_cast<QWidget *>(m_statePill), static_cast<QWidget *>(m_fullPill), static_cast<QWidget *>(m_dayPill)})
        flow->addWidget(w);
    details->addWidget(line);

    m_service = mutedLabel(m_details);
    details->addWidget(m_service);
    m_progress = new AttendanceProgressBar(m_details);
    details->addWidget(m_progress);

    auto *hoursLine = new QWidget(m_details);
    auto *hoursFlow = new FlowLayout(hoursLine, 10, 2);
    hoursFlow->setContentsMargins(0, 0, 0, 0);
    m_hours = new QLabel(hoursLine);
    m_hours->setObjectName(QStringLiteral("attendance-hours"));
    m_hours->setFont(Theme::font(typeSize::body, QFont::DemiBold));
    m_hoursLeft = mutedLabel(hoursLine);
    // Unlike the other muted labels, this one keeps to a single line.
    m_hoursLeft->setWordWrap(false);
    m_hoursLeft->setObjectName(QStringLiteral("attendance-hours-left"));
    hoursFlow->addWidget(m_hours);
    hoursFlow->addWidget(m_hoursLeft);
    details->addWidget(hoursLine);

    m_detail = new QLabel(m_details);
    m_detail->setObjectName(QStringLiteral("attendance-payment-detail"));
    m_detail->setWordWrap(true);
    m_detail->setFont(Theme::font(typeSize::small));
    details->addWidget(m_detail);
    m_remaining = mutedLabel(m_details);
    m_remaining->setObjectName(QStringLiteral("attendance-remaining"));
    details->addWidget(m_remaining);

    m_actions = new QWidget(this);
    auto *actions = new FlowLayout(m_actions, 8, 8);
    actions->setContentsMargins(0, 0, 0, 0);
    m_main = new QPushButton(m_actions);
    m_main->setObjectName(QStringLiteral("attendance-main-action"));
    m_main->setCursor(Qt::PointingHandCursor);
    m_main->setMinimumHeight(density::controlHeight + 4);
    // The lambda reads m_present and m_hoursPerDay at the click, so one connection serves each row
    // the card is given. The button is a toggle: it clears the mark of a present student and
    // otherwise marks a full day's hours, also for one marked absent.
    connect(m_main, &QPushButton::clicked, this, [this] { Q_EMIT markRequested(m_present ? -1 : m_hoursPerDay); });
    m_menuButton = new QPushButton(QStringLiteral("İşlem"), m_actions);
    m_menuButton->setObjectName(QStringLiteral("attendance-action-menu"));
    m_menuButton->setToolTip(QStringLiteral("Yoklama işlemi"));
    m_menuButton->setAccessibleName(QStringLiteral("Yoklama işlemi"));
    m_menuButton->setIcon(shellIcon(ShellIcon::dropDown, Theme::scheme().primary));
    // Right-to-left direction puts the drop-down icon after the text.
    m_menuButton->setLayoutDirection(Qt::RightToLeft);
    m_menuButton->setMinimumHeight(density::controlHeight + 4);
    m_menuButton->setCursor(Qt::PointingHandCursor);
    Theme::setVariant(m_menuButton, ButtonVariant::Outlined);
    // The menu belongs to the card and lives as long; setData updates its entries and closes it
    // when needed.
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("attendance-action-entries"));
    m_presentAction = m_menu->addAction(QString());
    m_absentAction = m_menu->addAction(QStringLiteral("Gelmedi • 0 Saat"));
    m_clearAction = m_menu->addAction(QStringLiteral("İşlemi temizle"));
    connect(m_presentAction, &QAction::triggered, this, [this] { Q_EMIT markRequested(m_hoursPerDay); });
    connect(m_absentAction, &QAction::triggered, this, [this] { Q_EMIT markRequested(0); });
    connect(m_clearAction, &QAction::triggered, this, [this] { Q_EMIT markRequested(-1); });
    // popup(), not exec(): no nested event loop.
    connect(m_menuButton, &QPushButton::clicked, this, [this] { m_menu->popup(menuPosition()); });
    m_archivedPill = new PillLabel(QStringLiteral("Geçmiş Kayıt"), QColor::fromRgb(colors::slate600),
                                   QColor::fromRgb(colors::slate100), m_actions);
    m_archivedPill->setObjectName(QStringLiteral("attendance-archived-chip"));
    actions->addWidget(m_main);
    actions->addWidget(m_menuButton);
    actions->addWidget(m_archivedPill);

    // The stretch gives spare room to the details rather than to the actions.
    m_box->addWidget(m_details, 1);
    m_box->addWidget(m_actions);
}

QPoint AttendanceStudentCard::menuPosition() const
{
    // Below the button from its left edge; as far left as it takes to stay inside the
    // window (the button stands at the card's right end), and above the button when
    // there is no room below it.
    const QSize menu = m_menu->sizeHint();
    const QWidget *frame = window();
    // All positions here are global, as popup() expects, and the window's rectangle is the limit
    // rather than the screen's.
    const QRect inside(frame->mapToGlobal(QPoint(0, 0)), frame->size());
    const QPoint below = m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height()));
    // QRect::right() is the last pixel inside, so 1 is added to get the edge. In a window from x 0
    // to 1000, a 200 wide menu for a button at 950 opens at 800. The outer max wins when the menu
    // is wider than the window, so its left side stays visible.
    const int x = std::max(inside.left(), std::min(below.x(), inside.right() + 1 - menu.width()));
    const int top = m_menuButton->mapToGlobal(QPoint(0, 0)).y();
    // With the button from y 700 to 740 and the window ending at 800, a menu 100 high would reach
    // 840, so it opens at 600 and ends at the button's top. In a window too low for that it starts
    // at the window's top edge.
    const int y =
        below.y() + menu.height() <= inside.bottom() + 1 ? below.y() : std::max(inside.top(), top - menu.height());
    return {x, y};
}

// Applies a row in an order that later steps depend on: the plan change is read first, the policy
// and payment state next, since texts, colours and actions use them, then focus is handled around
// enabling the buttons. What a former row set is set again or hidden, because the card is reused.
void AttendanceStudentCard::setData(Data data)
{
    // Must be read before m_boundPlan is replaced. A change of plan restarts the progress bar from
    // 0, drops a held focus and closes an open menu.
    const bool newPlan = data.row.enrollment.id != m_boundPlan;
    m_data = std::move(data);
    m_boundPlan = m_data.row.enrollment.id;
    // Accessible names go through this check so that a card used only for measuring stays silent;
    // the visible texts are set either way, as the height depends on them.
    const auto name = [this](QWidget *widget, const QString &text) {
        if (!m_measuredOnly)
            widget->setAccessibleName(text);
    };
    const auto describe = [this](QWidget *widget, const QString &text) {
        if (!m_measuredOnly)
            widget->setAccessibleDescription(text);
    };
    const AttendanceListRow &row = m_data.row;
    const db::Enrollment &plan = row.enrollment;
    const EducationPolicy policy = attendancePlanRules(plan);
    m_hoursPerDay = policy.hoursPerDay();

    // Absent attended hours or payments are entered as 0; the input is used only when
    // row.countable() holds.
    AttendancePaymentInput payment;
    payment.attendedHours = clampedInt(row.attendedHours.value_or(0));
    payment.attendedLessons = row.attendedLessons;
    payment.attendedMonthlyHours = row.monthHours;
    payment.depositCents = plan.depositCents;
    payment.educationPolicy = policy;
    payment.monthlyDays = parseMonthlyDays(plan.monthlyDays);
    payment.monthlyHours = clampedInt(plan.monthlyHours);
    payment.months = clampedInt(plan.months);
    payment.paidCents = row.paidCents.value_or(0);
    payment.totalHours = clampedInt(plan.totalHours);
    payment.totalPriceCents = plan.totalPriceCents;
    // Counts or sums the rules cannot take as stored give no payment state.
    const AttendancePaymentState state = row.countable() ? attendancePaymentState(payment) : uncomputedPaymentState();
    m_level = state.level();
    const LevelColors levelColor = levelColors(m_level);

    // Three cases come from dayMark: no mark, a mark with 0 hours for absent, and one with hours
    // for present. m_present does not tell the first two apart, so the day pill and the clear
    // entry look at dayMark itself.
    const qint64 dayHours = row.dayMark ? row.dayMark->hours : 0;
    m_present = dayHours > 0;

    const QString fullName = shownText(row.overview.firstName + QLatin1Char(' ') + row.overview.lastName);
    m_name->setText(fullName);
    name(m_name, fullName);
    m_name->setVisible(m_data.canOpenCalendar);
    m_nameLabel->setText(fullName);
    name(m_nameLabel, fullName);
    m_nameLabel->setVisible(!m_data.canOpenCalendar);
    const QString grade = row.overview.gradeLevel.value_or(QString());
    m_gradePill->setText(grade);
    name(m_gradePill, grade);
    m_gradePill->setVisible(!grade.isEmpty());
    m_statePill->setText(state.title());
    name(m_statePill, state.title());
    m_statePill->setColors(QColor::fromRgb(levelColor.text), QColor::fromRgb(levelColor.background));
    // Reached hours are pointed out only next to a critical or warning level; a paid plan with
    // full hours gets no such pill.
    m_fullPill->setVisible(attendanceHoursReached(row) &&
                           (m_level == AttendancePaymentLevel::critical || m_level == AttendancePaymentLevel::warning));
    // Without a mark the pill keeps its old text and is just hidden below.
    if (row.dayMark) {
        const QString text = m_present ? QStringLiteral("✓ ") + m_data.dayLabel + QStringLiteral(" Geldi")
                                       : m_data.dayLabel + QStringLiteral(" gelmedi");
        m_dayPill->setText(text);
        name(m_dayPill, text);
        m_dayPill->setColors(QColor::fromRgb(m_present ? colors::green600 : colors::red700),
                             QColor::fromRgb(m_present ? colors::green100 : colors::red50));
    }
    m_dayPill->setVisible(bool(row.dayMark));
    // PillLabel works out its size hint from its text, so the layout is asked to measure the pills
    // again.
    for (PillLabel *pill : {m_gradePill, m_statePill, m_fullPill, m_dayPill})
        pill->updateGeometry();

    m_service->setText(row.serviceName);
    name(m_service, row.serviceName);

    // 0 when there is no planned total to divide by or no known hours; hours past the plan stop at
    // a full bar. 45 of 90 hours gives 0.5.
    const double progress = plan.totalHours > 0 && row.attendedHours
                                ? std::clamp(double(*row.attendedHours) / double(plan.totalHours), 0.0, 1.0)
                                : 0.0;
    // The name carries the plan id, so it has to follow the card to each new plan.
    m_progress->setObjectName(QStringLiteral("attendance-progress-") + plan.id);
    m_progress->setColor(QColor::fromRgb(levelColor.bar));
    // A new plan fills the bar from 0; the same plan moves it on from where it stands.
    m_progress->setProgress(progress, newPlan);
    name(m_progress, QStringLiteral("%1 ders ilerlemesi: %2 / %3 saat")
                         .arg(shownText(row.overview.firstName))
                         .arg(figureText(row.attendedHours, [](qint64 h) { return QString::number(h); }))
                         .arg(plan.totalHours));

    m_hours->setText(attendanceHoursText(plan, row.attendedHours, row.attendedLessons));
    name(m_hours, m_hours->text());
    const QString left = attendanceRemainingHoursText(plan, row.attendedHours, m_hoursPerDay);
    m_hoursLeft->setText(left);
    name(m_hoursLeft, left);
    m_hoursLeft->setVisible(!left.isEmpty());

    QString detail = state.detail();
    // Marked absent, a plan with months still has no attended hour, but it has a record:
    // its "no record yet" sentence goes (an open-ended plan's sentence tells its rule).
    if (row.markCount > 0 && m_level == AttendancePaymentLevel::none && plan.months != 0)
        detail.clear();
    // Debt is added after the clearing above, so a due amount shows even when the state's own
    // sentence was dropped. A due of 0 or less adds nothing.
    if (state.debt().dueCents() >= 1)
        detail += QStringLiteral(" Cari borç: ") + currencyText(state.debt().dueCents());
    m_detail->setText(detail);
    name(m_detail, detail);
    m_detail->setVisible(!detail.isEmpty());
    setTextColor(m_detail, levelColor.text);
    m_remaining->setText(QStringLiteral("Toplam kalan: ") +
                         figureText(row.remainingCents(), [](qint64 cents) { return currencyText(cents); }));
    name(m_remaining, m_remaining->text());

    // Actions.
    m_main->setVisible(!m_data.archived);
    m_menuButton->setVisible(!m_data.archived);
    m_archivedPill->setVisible(m_data.archived);
    // Both branches set text, variant, style sheet and icon, since a reused card still carries
    // those of its former row. The empty style sheet takes off the red of the cancel look.
    if (m_present) {
        m_main->setText(QStringLiteral("İptal Et"));
        Theme::setVariant(m_main, ButtonVariant::Outlined);
        m_main->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; border-color: %1; }").arg(QColor::fromRgb(colors::red600).name()));
        m_main->setIcon(attendanceIcon(AttendanceIcon::undo, QColor::fromRgb(colors::red600)));
    } else {
        m_main->setText(QStringLiteral("Geldi İşaretle"));
        Theme::setVariant(m_main, ButtonVariant::Filled);
        m_main->setStyleSheet(QString());
        m_main->setIcon(attendanceIcon(AttendanceIcon::personCheck, Theme::scheme().onPrimary));
    }
    // Replaces only the text and icon and keeps the button's variant, so the icon colour follows
    // m_present to fit it. A row that is busy but not yet saving, as during a confirmation, keeps
    // the normal text.
    if (m_data.saving) {
        m_main->setText(QStringLiteral("Kaydediliyor…"));
        m_main->setIcon(attendanceIcon(AttendanceIcon::busy,
                                       m_present ? QColor::fromRgb(colors::red600) : Theme::scheme().onPrimary));
    }
    name(m_main, m_main->text());
    // The actions are the same on every row: the student tells tools which row's they are.
    describe(m_main, fullName);
    describe(m_menuButton, fullName);
    name(m_actions, fullName);
    // A disabled action hands the focus on, to the next row or out of the list: while the row
    // is busy the card holds it (read by the student's name), then gives it back to the action.
    // The window's focus, also while a popup (the row's menu, closing) has the keyboard.
    QWidget *focused = window()->focusWidget();
    // A held focus belongs to the former plan's button, so a card given another plan forgets it.
    // On a repeated busy update the focus is already on the card, neither button matches, and
    // m_heldFrom stays as it was.
    if (newPlan)
        m_heldFrom = nullptr;
    else if (m_data.busy && (focused == m_main || focused == m_menuButton)) {
        // The focus has to move before the buttons are disabled below, or Qt would pass it on to
        // another widget.
        m_heldFrom = focused;
        setFocus(Qt::OtherFocusReason);
    }
    m_main->setEnabled(!m_data.busy);
    m_menuButton->setEnabled(!m_data.busy);
    // Runs after the buttons are enabled, since a disabled widget cannot take the focus. It
    // returns only if it is still on the card, so a user who moved elsewhere meanwhile is not
    // pulled back, and a button hidden by archiving gets none.
    if (!m_data.busy && m_heldFrom) {
        if (focused == this && m_heldFrom->isVisible())
            m_heldFrom->setFocus(Qt::OtherFocusReason);
        m_heldFrom = nullptr;
    }
    m_presentAction->setText(QStringLiteral("Geldi • %1 Saat").arg(m_hoursPerDay));
    // Clearing a day without a mark would change nothing.
    m_clearAction->setEnabled(bool(row.dayMark));
    // An open menu acts on the row it was opened for: a busy row or a card reused
    // for another row closes it.
    if ((m_data.busy || newPlan) && m_menu->isVisible())
        m_menu->hide();

    name(this, fullName);
    // New data need not bring a resize, so the layout choice is checked here too.
    arrange(width());
    // The painted background depends on m_level and m_present, so the card itself needs a repaint.
    update();
}

// The actions stand beside the details from 720 pixels on, as long as the text scale is at most
// 1.5 (14 times 1.5 is 21); larger text or a narrower card puts them below.
void AttendanceStudentCard::arrange(int width)
{
    const bool beside = width >= rowMinWidth && widgetTextScale(this) * 14 <= 21;
    // Runs on each resize and each setData, so it leaves the layout alone when the choice is
    // unchanged.
    if (beside == m_beside && m_box->direction() == (beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom))
        return;
    m_beside = beside;
    m_box->setDirection(beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Beside, the actions stay at the top right at no more than their own width; below, the empty
    // alignment lets them use the whole width.
    m_box->setAlignment(m_actions, beside ? Qt::AlignTop | Qt::AlignRight : Qt::Alignment());
    m_actions->setSizePolicy(beside ? QSizePolicy::Maximum : QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Drops cached sizes, so a height asked for right after, as in measure(), fits the new
    // direction.
    m_box->invalidate();
}

// Call it before the first setData, so the labels have their fixed name before any row text
// reaches them. The search covers nested children, and PillLabel is a QLabel, so the pills are
// included.
void AttendanceStudentCard::setMeasuredOnly(bool measuredOnly)
{
    m_measuredOnly = measuredOnly;
    // A label without a name of its own announces each new text as its name: named once here
    // (setData names nothing on this card), it announces nothing.
    if (measuredOnly)
        for (QLabel *label : findChildren<QLabel *>())
            label->setAccessibleName(QStringLiteral("-"));
}

// Changes the layout and is not a plain query: the card stays arranged for this width until
// arrange() runs again. Data has to be set first, as the height comes from the texts.
int AttendanceStudentCard::measure(int width)
{
    arrange(width);
    return heightForWidth(width);
}

// Uses the direction the card has now, without choosing one for the given width; measure() does
// both.
int AttendanceStudentCard::heightForWidth(int width) const
{
    return layout()->totalHeightForWidth(width);
}

void AttendanceStudentCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(width());
}

// A level's own card colour comes before the green of a present student, so a critical plan keeps
// its red card on a day it is marked present.
void AttendanceStudentCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const LevelColors levelColor = levelColors(m_level);
    QColor background = Theme::scheme().surfaceContainerLowest;
    if (levelColor.card)
        background = QColor::fromRgb(levelColor.card);
    else if (m_present)
        background = QColor::fromRgb(colors::green50);
    painter.setPen(QPen(QColor::fromRgb(colors::slate200), 1));
    painter.setBrush(background);
    // Half a pixel in on each side, so the 1 pixel outline, centred on the path, is not cut off at
    // the widget's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius::large, radius::large);
}

// Makes the card's free area a way to the calendar: plain labels leave mouse events to their
// parent, while the buttons handle their own clicks. A release outside the card, as when the press
// is dragged away, asks for nothing.
void AttendanceStudentCard::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_data.canOpenCalendar)
        Q_EMIT calendarRequested();
}

} // namespace kav
