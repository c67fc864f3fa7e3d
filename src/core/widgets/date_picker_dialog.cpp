/*
 * Builds a month calendar and asks the user for one day through it. The panel keeps two dates
 * apart: the selected day, held within the allowed range, and the first of the month on show,
 * which can be paged without touching the selection. Clicks and keys both go through
 * setSelectedDate, which stores the day, turns to its month, redraws the cells and then reports a
 * change. pickDate puts the panel on a dialog route, suspends until that route is popped, and
 * turns the popped value into a date or none.
 */
#include "core/widgets/date_picker_dialog.h"

#include "core/formatters/display_text.h"
#include "core/widgets/navigator.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kav {

namespace {

// Side of a square day cell in pixels; half of it, 19, is the corner radius that makes the
// highlight a circle.
constexpr int kCell = 38;
// Six rows hold the longest layout: 6 blank cells before a month that starts on Sunday plus 31
// days take 37 of the 42 cells.
constexpr int kWeeks = 6;

QString cellStyle(bool selected, bool today)
{
    const ColorScheme &s = Theme::scheme();
    if (selected)
        return QStringLiteral("QToolButton { border: none; border-radius: %1px; background: %2; color: %3; "
                              "font-weight: 600; }")
            .arg(kCell / 2)
            .arg(s.primary.name(), s.onPrimary.name());
    // Each arg call fills the lowest placeholders still open, so the calls must stay in the order
    // of the numbers in the text.
    return QStringLiteral("QToolButton { border: %1; border-radius: %2px; background: transparent; color: %3; }"
                          "QToolButton:hover { background: %4; }"
                          "QToolButton:disabled { color: %5; }")
        .arg(today ? QStringLiteral("1px solid ") + s.primary.name() : QStringLiteral("none"))
        .arg(kCell / 2)
        .arg(s.onSurface.name(), s.surfaceContainerHigh.name(), s.outlineVariant.name());
}

} // namespace

// An invalid first day becomes 1 January 1900; a last day that is invalid or before the first
// becomes 31 December 2100. m_last is worked out from m_first, so m_first must stay declared
// before it.
DatePickerPanel::DatePickerPanel(QDate initial, QDate first, QDate last, QWidget *parent)
    : QWidget(parent)
    , m_first(first.isValid() ? first : QDate(1900, 1, 1))
    , m_last(last.isValid() && last >= m_first ? last : QDate(2100, 12, 31))
    , m_title(new QLabel(this))
    , m_previous(toolIconButton(ToolIcon::chevronLeft, QStringLiteral("Önceki ay"),
                                QStringLiteral("date-picker-previous"), this))
    , m_next(toolIconButton(ToolIcon::chevronRight, QStringLiteral("Sonraki ay"), QStringLiteral("date-picker-next"),
                            this))
{
    setObjectName(QStringLiteral("date-picker-panel"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Takvim"));
    // Stored directly instead of through setSelectedDate, because the cells are not built yet and
    // nobody can be listening for a change.
    m_selected = clamp(initial.isValid() ? initial : QDate::currentDate());
    m_month = QDate(m_selected.year(), m_selected.month(), 1);

    m_title->setObjectName(QStringLiteral("date-picker-month"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(Theme::font(typeSize::body, QFont::DemiBold));
    auto *header = new QHBoxLayout;
    header->addWidget(m_previous);
    header->addWidget(m_title, 1);
    header->addWidget(m_next);
    // The arrows and the day cells refuse the focus so that it stays on the panel, whose
    // keyPressEvent handles the keys after a click too.
    m_previous->setFocusPolicy(Qt::NoFocus);
    m_next->setFocusPolicy(Qt::NoFocus);
    connect(m_previous, &QToolButton::clicked, this, [this] { showMonth(m_month.addMonths(-1)); });
    connect(m_next, &QToolButton::clicked, this, [this] { showMonth(m_month.addMonths(1)); });

    auto *grid = new QGridLayout;
    grid->setSpacing(2);
    for (int weekday = 1; weekday <= 7; ++weekday) {
        auto *head = new QLabel(turkishWeekdayName(weekday), this);
        head->setAlignment(Qt::AlignCenter);
        Theme::setTextRole(head, TextRole::Caption);
        head->setFont(Theme::font(typeSize::small, QFont::DemiBold));
        grid->addWidget(head, 0, weekday - 1);
    }
    // The 42 cells are made once and reused for each month; refresh gives them their texts and
    // states.
    for (int i = 0; i < kWeeks * 7; ++i) {
        auto *cell = new QToolButton(this);
        cell->setFixedSize(kCell, kCell);
        cell->setFocusPolicy(Qt::NoFocus);
        cell->setCursor(Qt::PointingHandCursor);
        // The panel watches the cells because a double click is delivered to the button under the
        // pointer, not to its parent.
        cell->installEventFilter(this);
        connect(cell, &QToolButton::clicked, this, [this, i] {
            // Worked out at click time from the month then on show. 1 May 2024 is a Wednesday (3),
            // so two cells lead it: cell 0 is 29 April, cell 2 is 1 May.
            const QDate date = m_month.addDays(i - (m_month.dayOfWeek() - 1));
            setSelectedDate(date);
        });
        grid->addWidget(cell, 1 + i / 7, i % 7);
        m_cells.append(cell);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::sm);
    layout->addLayout(header);
    layout->addLayout(grid);
    refresh();
}

QDate DatePickerPanel::clamp(QDate date) const
{
    // std::clamp needs m_first to be no later than m_last.
    return std::clamp(date, m_first, m_last);
}

// The month and the cells are refreshed even when the day is the same, which brings the view back
// to the selection after paging away. The signal goes out last, so a listener already finds the
// new state, and stays silent when nothing changed.
void DatePickerPanel::setSelectedDate(QDate date)
{
    date = clamp(date);
    if (!date.isValid())
        return;
    const bool changed = date != m_selected;
    m_selected = date;
    m_month = QDate(date.year(), date.month(), 1);
    refresh();
    if (changed)
        Q_EMIT selectedDateChanged(date);
}

// A month is refused when it has no allowed day. With 15 March as the first day, March passes
// because 1 April is later than that, while February fails because 1 March is not. The selection
// stays as it is.
void DatePickerPanel::showMonth(QDate anyDayOfMonth)
{
    const QDate month(anyDayOfMonth.year(), anyDayOfMonth.month(), 1);
    if (!month.isValid() || month > m_last || month.addMonths(1) <= m_first)
        return;
    m_month = month;
    refresh();
}

// The reverse of the sum in the click handler: with two leading cells, day 10 sits at index 2 + 10
// - 1 = 11.
QToolButton *DatePickerPanel::dayButton(int day) const
{
    const int lead = m_month.dayOfWeek() - 1;
    const int index = lead + day - 1;
    if (day < 1 || day > m_month.daysInMonth())
        return nullptr;
    return m_cells.value(index);
}

// Redraws the header and all cells from m_month and m_selected, so it must run after either
// changes. September 2024 starts on a Sunday: 6 leading cells and 30 days make 36, so the sixth
// week is shown.
void DatePickerPanel::refresh()
{
    m_title->setText(turkishMonthName(m_month.month()) + QLatin1Char(' ') + QString::number(m_month.year()));
    m_title->setAccessibleName(m_title->text());
    // Both arrows follow the limits of showMonth, so an enabled arrow leads to a month with at
    // least one allowed day.
    m_previous->setEnabled(m_month > m_first);
    m_next->setEnabled(m_month.addMonths(1) <= m_last);
    const int lead = m_month.dayOfWeek() - 1;
    const QDate today = QDate::currentDate();
    for (int i = 0; i < m_cells.size(); ++i) {
        QToolButton *cell = m_cells[i];
        const QDate date = m_month.addDays(i - lead);
        // Comparing the month number alone is enough, since 42 consecutive days cannot reach the
        // same month of another year.
        const bool inMonth = date.month() == m_month.month();
        // Cells outside the month lose their name, so a name left from the month shown before
        // cannot point to the wrong cell.
        cell->setObjectName(inMonth ? QStringLiteral("date-picker-day-%1").arg(date.day()) : QString());
        cell->setText(inMonth ? QString::number(date.day()) : QString());
        cell->setEnabled(inMonth && date >= m_first && date <= m_last);
        cell->setAccessibleName(inMonth ? dateText(date) : QString());
        cell->setStyleSheet(cellStyle(inMonth && date == m_selected, inMonth && date == today));
        // The sixth week shows only when the month reaches it.
        cell->setVisible(i < 35 || lead + m_month.daysInMonth() > 35);
    }
}

// Left and right step a day, up and down a week within the same column. The limits are applied by
// setSelectedDate, so a step past the last day lands on the last day.
void DatePickerPanel::keyPressEvent(QKeyEvent *event)
{
    int step = 0;
    switch (event->key()) {
    case Qt::Key_Left:
        step = -1;
        break;
    case Qt::Key_Right:
        step = 1;
        break;
    case Qt::Key_Up:
        step = -7;
        break;
    case Qt::Key_Down:
        step = 7;
        break;
    case Qt::Key_PageUp:
        // addMonths shortens the day to fit the month: 31 March becomes 30 April, and paging back
        // then gives 30 March.
        setSelectedDate(m_selected.addMonths(-1));
        return;
    case Qt::Key_PageDown:
        setSelectedDate(m_selected.addMonths(1));
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Q_EMIT activated(m_selected);
        return;
    default:
        // Other keys go to the base class, which leaves them unaccepted so that they travel on to
        // the parent widgets.
        QWidget::keyPressEvent(event);
        return;
    }
    setSelectedDate(m_selected.addDays(step));
}

// The first click of a left double click has already selected the day, so m_selected is the day to
// report. Returning true keeps the button from taking the second press as another click.
bool DatePickerPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (auto *cell = qobject_cast<QToolButton *>(watched); cell && cell->isEnabled() && !cell->text().isEmpty()) {
            Q_EMIT activated(m_selected);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The options are taken by value so that they live in the coroutine's own frame.
QCoro::Task<std::optional<QDate>> pickDate(Navigator &navigator, DatePickerOptions options)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("date-picker"));
    auto *help = new QLabel(options.helpText, content);
    help->setObjectName(QStringLiteral("date-picker-help"));
    Theme::setTextRole(help, TextRole::Muted);
    auto *chosen = new QLabel(content);
    chosen->setObjectName(QStringLiteral("date-picker-selected"));
    Theme::setTextRole(chosen, TextRole::Headline);
    auto *panel = new DatePickerPanel(options.initial, options.first, options.last, content);
    auto showChosen = [chosen, panel] {
        const QDate d = panel->selectedDate();
        chosen->setText(QStringLiteral("%1 %2 %3, %4")
                            .arg(d.day())
                            .arg(turkishMonthName(d.month()))
                            .arg(d.year())
                            .arg(turkishWeekdayName(d.dayOfWeek())));
        chosen->setAccessibleName(chosen->text());
    };
    // The panel made its first selection before anything was connected, so the label needs this
    // first fill by hand.
    showChosen();
    QObject::connect(panel, &DatePickerPanel::selectedDateChanged, content, showChosen);

    auto *cancel = dialogButton(options.cancelText, QStringLiteral("date-picker-cancel"), ButtonVariant::Text, content);
    auto *confirm =
        dialogButton(options.confirmText, QStringLiteral("date-picker-confirm"), ButtonVariant::Filled, content);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);

    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::md);
    layout->addWidget(help);
    layout->addWidget(chosen);
    layout->addWidget(panel);
    layout->addLayout(buttons);

    // The navigator may be destroyed while the dialog is open; the handlers then do nothing.
    QPointer<Navigator> nav(&navigator);
    auto answer = [nav, content, panel] {
        if (nav)
            nav->popRoute(content, panel->selectedDate());
    };
    QObject::connect(confirm, &QPushButton::clicked, content, answer);
    QObject::connect(panel, &DatePickerPanel::activated, content, answer);
    // Popping without a value gives an invalid result, which is read below as no choice.
    QObject::connect(cancel, &QPushButton::clicked, content, [nav, content] {
        if (nav)
            nav->popRoute(content);
    });
    auto route = navigator.showDialog(content, true);
    // The focus has to be set before the wait, as the code after co_await runs once the dialog is
    // gone.
    panel->setFocus(Qt::OtherFocusReason);
    const QVariant result = co_await std::move(route);
    if (!result.isValid() || !result.canConvert<QDate>())
        co_return std::nullopt;
    co_return result.toDate();
}

} // namespace kav
