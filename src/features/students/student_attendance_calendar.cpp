/*
 * Shows one student's attendance as a month grid, and wraps that history in an overlay dialog. The
 * calendar takes its whole state through setInput, sums the hours per day, and gives the day
 * buttons a mark; month changes and day taps go back to the owner through callbacks. The dialog
 * watches the student record and switches between a loading indicator, a message and the
 * attendance tab, which it creates once a student has arrived. showStudentAttendanceCalendar finds
 * the navigator and scope from a widget and waits on the overlay.
 */
#include "features/students/student_attendance_calendar.h"

#include "core/education/lesson_date_key.h"
#include "core/formatters/display_text.h"
#include "core/formatters/shown_text.h"
#include "core/providers/provider_scope.h"
#include "core/widgets/month_grid.h"
#include "core/widgets/navigator.h"
#include "core/widgets/stream_view.h"
#include "core/widgets/surface_card.h"
#include "core/widgets/text_scale.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/attendance/attendance_widgets.h"
#include "features/students/calendar_months.h"
#include "features/students/student_attendance_tab.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace kav {

namespace {

constexpr qreal kCellRadius = 7;

// Serves both the tooltip and the painted cell. The wording for a day without a record reaches the
// tooltip alone, because the cell stops painting before its word in that case.
QString markWord(AttendanceDayMark mark)
{
    switch (mark) {
    case AttendanceDayMark::present:
        return QStringLiteral("Geldi");
    case AttendanceDayMark::absent:
        return QStringLiteral("Gelmedi");
    case AttendanceDayMark::none:
        break;
    }
    return QStringLiteral("Kayıt yok");
}

// A one-line label that cuts its text with an ellipsis instead of growing.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Replaces QLabel's own painting, so text() still returns the full string while the drawn one
    // is cut to the current width. The cut is worked out again on each repaint and needs no resize
    // handling.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        const QRect box = contentsRect();
        p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(text(), Qt::ElideRight, box.width()));
    }
};

} // namespace

// ---- StudentAttendanceDay ----

StudentAttendanceDay::StudentAttendanceDay(const QDate &date, QWidget *parent)
    : QAbstractButton(parent)
    , m_date(date)
{
    // The name carries the date without zero padding, for example "attendance-day-2024-3-5". Code
    // that looks a cell up by name has to build it the same way.
    setObjectName(QStringLiteral("attendance-day-%1-%2-%3").arg(date.year()).arg(date.month()).arg(date.day()));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(0);
    setMark(AttendanceDayMark::none);
    setTappable(false);
}

// Keeps colour, tooltip and accessible name in step. The accessible name holds the full date and
// the word, so the state can be read without the colour, and also when the cell paints a cross or
// a shortened word.
void StudentAttendanceDay::setMark(AttendanceDayMark mark)
{
    m_mark = mark;
    const QString tip = dateText(m_date) + QStringLiteral(" • ") + markWord(mark);
    setToolTip(tip);
    setAccessibleName(tip);
    update();
}

// A day that cannot be tapped stays an enabled widget, so its look does not turn grey. It merely
// loses the hand cursor and keyboard focus, and the press handlers below turn input away.
void StudentAttendanceDay::setTappable(bool tappable)
{
    m_tappable = tappable;
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(tappable ? Qt::StrongFocus : Qt::NoFocus);
    update();
}

// The limit grows with the text scale, since larger text needs a wider cell for the same word.
bool StudentAttendanceDay::isNarrow() const
{
    return width() < StudentAttendanceCalendar::narrowCellWidth * widgetTextScale(this);
}

void StudentAttendanceDay::mousePressEvent(QMouseEvent *event)
{
    // Skipping the base class keeps the button from going down, so no click follows. Ignoring the
    // event passes it on to the parent widget.
    if (!m_tappable) {
        event->ignore();
        return;
    }
    QAbstractButton::mousePressEvent(event);
}

void StudentAttendanceDay::keyPressEvent(QKeyEvent *event)
{
    // The keyboard needs the same guard as the mouse, because the base class would otherwise let
    // the space bar press the button.
    if (!m_tappable) {
        event->ignore();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void StudentAttendanceDay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The grid has no spacing, so this inset makes the gap: 2.5 on both sides leaves 5 pixels
    // between neighbouring boxes. The half pixel puts the one-pixel border on whole pixels at
    // normal scale, which keeps it sharp.
    const QRectF box = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
    QPainterPath path;
    path.addRoundedRect(box, kCellRadius, kCellRadius);
    QColor fill(colors::slate50);
    QColor border(colors::slate200);
    QColor text = Theme::scheme().onSurface;
    if (m_mark == AttendanceDayMark::absent)
        fill = border = QColor(colors::red700), text = Qt::white;
    else if (m_mark == AttendanceDayMark::present)
        fill = border = QColor(colors::green700), text = Qt::white;
    p.fillPath(path, fill);
    p.setPen(QPen(border, 1));
    p.drawPath(path);
    // The focus ring follows the border's path and must come after it, or the border would be
    // drawn over the ring.
    if (hasFocus() && m_tappable) {
        p.setPen(QPen(Theme::scheme().primary, 2));
        p.drawPath(path);
    }

    p.setPen(text);
    p.setFont(Theme::font(typeSize::body, QFont::Bold));
    const QFontMetricsF numberMetrics(p.font());
    const qreal numberHeight = numberMetrics.height();
    const qreal wordHeight =
        m_mark == AttendanceDayMark::none ? 0 : QFontMetricsF(Theme::font(typeSize::small)).height();
    // Number and word are centred as one block. With a box centre at 26, a number 18 high and a
    // word 14 high, the block starts at 26 - 16 = 10. Without a mark the word height is 0 and the
    // number sits in the middle.
    const qreal top = box.center().y() - (numberHeight + wordHeight) / 2;
    p.drawText(QRectF(box.left(), top, box.width(), numberHeight), Qt::AlignCenter, QString::number(m_date.day()));
    if (m_mark == AttendanceDayMark::none)
        return;
    const QRectF below(box.left(), top + numberHeight, box.width(), wordHeight);
    // A narrow absent cell gets a cross, where the word would be cut to a few letters. A narrow
    // present cell keeps its shortened word, so the two states differ in more than colour.
    if (m_mark == AttendanceDayMark::absent && isNarrow()) {
        const QPointF c = below.center();
        // The arm length follows the line height but stops at 4.5: a height of 12 gives 4, a
        // height of 15 would give 5 and is held at 4.5.
        const qreal r = std::min<qreal>(4.5, wordHeight / 3);
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
        p.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
        return;
    }
    p.setFont(Theme::font(typeSize::small));
    p.drawText(below, Qt::AlignCenter, p.fontMetrics().elidedText(markWord(m_mark), Qt::ElideRight, int(box.width())));
}

// ---- StudentAttendanceCalendar ----

StudentAttendanceCalendar::StudentAttendanceCalendar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("attendance-calendar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::sm);

    auto *header = new QHBoxLayout;
    m_previous = toolIconButton(ToolIcon::chevronLeft, QStringLiteral("Önceki ay"),
                                QStringLiteral("attendance-calendar-previous"), this);
    m_next = toolIconButton(ToolIcon::chevronRight, QStringLiteral("Sonraki ay"),
                            QStringLiteral("attendance-calendar-next"), this);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("attendance-calendar-title"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(Theme::font(typeSize::title, QFont::Bold));
    header->addWidget(m_previous);
    header->addWidget(m_title, 1);
    header->addWidget(m_next);
    column->addLayout(header);
    // The arrows do not change the month themselves. They ask the owner, who has to answer with
    // setInput. The limit is tested here as well, because the buttons are not enabled or disabled
    // until the first setInput.
    connect(m_previous, &QToolButton::clicked, this, [this] {
        if (m_input.onPrevious && m_first > firstCalendarMonth())
            m_input.onPrevious();
    });
    connect(m_next, &QToolButton::clicked, this, [this] {
        if (m_input.onNext && m_first < lastCalendarMonth())
            m_input.onNext();
    });

    m_grid = new QGridLayout;
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(0);
    // Row 0 holds the weekday names, with weekday 1 in column 0. Equal stretch together with a
    // minimum width of 0 lets the seven columns shrink evenly, whatever the length of the names.
    for (int weekday = 1; weekday <= 7; ++weekday) {
        auto *head = new QLabel(turkishWeekdayName(weekday), this);
        head->setObjectName(QStringLiteral("attendance-weekday-%1").arg(weekday));
        head->setAlignment(Qt::AlignCenter);
        head->setFont(Theme::font(typeSize::small, QFont::Bold));
        Theme::setTextRole(head, TextRole::Muted);
        head->setMinimumWidth(0);
        m_grid->addWidget(head, 0, weekday - 1);
        m_grid->setColumnStretch(weekday - 1, 1);
    }
    m_grid->setRowMinimumHeight(0, 24);
    column->addLayout(m_grid);
    const QDate today = QDate::currentDate();
    // Starting on the current month gives the widget a complete grid before any input arrives; its
    // days are unmarked and cannot be tapped.
    m_input.month = QDate(today.year(), today.month(), 1);
    m_first = m_input.month;
    rebuildGrid();
}

void StudentAttendanceCalendar::setInput(Input input)
{
    // Any day of the month may be passed in. The first of the month is taken before the input is
    // moved away, and it is what the comparisons below rely on.
    const QDate first(input.month.year(), input.month.month(), 1);
    m_input = std::move(input);
    // A mark past the last month is one the back-end cannot keep.
    m_previous->setEnabled(first > firstCalendarMonth());
    m_next->setEnabled(first < lastCalendarMonth());
    // Cells are rebuilt for a new month alone. New marks for the same month reuse the existing
    // buttons, so keyboard focus on a day survives a data update. Both paths read m_input, which
    // therefore has to be stored first.
    if (first != m_first) {
        m_first = first;
        rebuildGrid();
    } else {
        refreshCells();
    }
}

StudentAttendanceDay *StudentAttendanceCalendar::dayCell(int day) const
{
    // Days count from 1 while the list counts from 0; a day outside the month gives null. The
    // pointer stays valid until the month changes, when the cells are deleted.
    return day >= 1 && day <= m_days.size() ? m_days[day - 1] : nullptr;
}

int StudentAttendanceCalendar::cellCount() const
{
    return MonthGrid::cellCount(m_first);
}

int StudentAttendanceCalendar::leadingBlanks() const
{
    return MonthGrid::leadingBlanks(m_first);
}

// A day has an entry as soon as one row falls on it, even if its hours add up to 0. Callers depend
// on that difference: a missing key means no record, a key with 0 means absence.
QHash<int, qint64> StudentAttendanceCalendar::dayHours(const QDate &month,
                                                       const std::vector<db::AttendanceData> &attendance)
{
    QHash<int, qint64> sums;
    for (const db::AttendanceData &row : attendance) {
        // The mark's own calendar day, the way the store keys it (not shifted by the zone).
        const QDate day = QDate::fromString(attendanceDateKey(row.attendanceDate), Qt::ISODate);
        // Rows of other months and rows whose date cannot be read are skipped, so the caller may
        // pass attendance that reaches beyond the month.
        if (!day.isValid() || day.year() != month.year() || day.month() != month.month())
            continue;
        // A new entry starts at 0 and several rows of one day add up: rows of 0 and 3 hours give
        // 3, which counts as present.
        sums[day.day()] += row.hours;
    }
    return sums;
}

QString StudentAttendanceCalendar::monthTitle(const QDate &month)
{
    return turkishMonthName(month.month()) + QLatin1Char(' ') + QString::number(month.year());
}

void StudentAttendanceCalendar::rebuildGrid()
{
    // The old cells are deleted at once, and Qt takes a deleted widget out of its layout. The
    // lists are cleared right after so that they hold no dead pointers.
    qDeleteAll(m_days);
    qDeleteAll(m_blanks);
    m_days.clear();
    m_blanks.clear();
    const int blanks = MonthGrid::leadingBlanks(m_first);
    const int count = MonthGrid::cellCount(m_first);
    const int last = m_first.daysInMonth();
    for (int index = 0; index < count; ++index) {
        // Turns a grid position into a day number. With 2 leading blanks, index 0 gives -1 and
        // index 2 gives 1; in a month of 30 days index 32 gives 31, which becomes a blank again.
        const int day = index - blanks + 1;
        QWidget *cell;
        if (day >= 1 && day <= last) {
            auto *button = new StudentAttendanceDay(QDate(m_first.year(), m_first.month(), day), this);
            // The callback is looked up at the time of the click, so one replaced by a later
            // setInput takes effect without connecting the button again.
            connect(button, &QAbstractButton::clicked, this, [this, button] {
                if (m_input.onDayTap && button->isTappable())
                    m_input.onDayTap(button->date());
            });
            m_days.append(button);
            cell = button;
        } else {
            cell = new QWidget(this);
            cell->setMinimumWidth(0);
            m_blanks.append(cell);
        }
        // The weekday names occupy row 0, so the days begin one row lower: index 9 lands in row 2,
        // column 2.
        m_grid->addWidget(cell, 1 + index / 7, index % 7);
    }
    // New cells have neither height nor mark yet, so both steps have to follow every rebuild.
    applyRowHeight();
    refreshCells();
}

void StudentAttendanceCalendar::refreshCells()
{
    m_title->setText(monthTitle(m_first));
    m_title->setAccessibleName(m_title->text());
    const QHash<int, qint64> sums = dayHours(m_first, m_input.attendance);
    const bool tappable = bool(m_input.onDayTap);
    for (StudentAttendanceDay *cell : m_days) {
        const auto found = sums.constFind(cell->date().day());
        // No entry means no record, a sum of 0 means absent, and any other sum means present.
        // Presence is thus judged by the whole day, not by a single row.
        cell->setMark(found == sums.constEnd() ? AttendanceDayMark::none
                      : *found == 0            ? AttendanceDayMark::absent
                                               : AttendanceDayMark::present);
        cell->setTappable(tappable);
    }
}

void StudentAttendanceCalendar::applyRowHeight()
{
    // Blanks get the same scaled height as the days.
    const int height = int(std::lround(rowHeight * widgetTextScale(this)));
    for (QWidget *cell : m_days)
        cell->setFixedHeight(height);
    for (QWidget *cell : m_blanks)
        cell->setFixedHeight(height);
}

void StudentAttendanceCalendar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The narrow form of an absence depends on the cell width.
    for (StudentAttendanceDay *cell : m_days)
        cell->update();
}

void StudentAttendanceCalendar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The row height is a fixed number of pixels taken from the text scale, so it has to be set
    // again when the font changes; a layout pass alone would keep the old height.
    if (event->type() == QEvent::FontChange)
        applyRowHeight();
}

// ---- StudentAttendanceHistoryDialog ----

StudentAttendanceHistoryDialog::StudentAttendanceHistoryDialog(ProviderScope &scope, QString studentId,
                                                               QString enrollmentId, QDate month, bool readOnly,
                                                               QWidget *parent)
    : QWidget(parent)
    , m_scope(scope)
    , m_studentId(std::move(studentId))
    , m_enrollmentId(std::move(enrollmentId))
    , m_month(month)
    , m_readOnly(readOnly)
{
    setObjectName(QStringLiteral("attendance-history-dialog"));
    m_card = surfaceCard(QStringLiteral("attendance-history-card"), this);
    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QWidget(m_card);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(spacing::xl, spacing::sm, spacing::sm, spacing::sm);
    m_title = new ElidedLabel(bar);
    m_title->setObjectName(QStringLiteral("attendance-history-title"));
    m_title->setTextFormat(Qt::PlainText);
    Theme::setTextRole(m_title, TextRole::Title);
    m_title->setMinimumWidth(0);
    // The label would still ask for the width of its full text. Ignoring that wish lets a long
    // name shrink to the space beside the close button, where it is cut with an ellipsis.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_title, 1);
    m_close = toolIconButton(ToolIcon::close, QStringLiteral("Takvimi kapat"),
                             QStringLiteral("attendance-history-close"), bar);
    row->addWidget(m_close);
    column->addWidget(bar);
    auto *line = new QFrame(m_card);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(Theme::scheme().outlineVariant.name()));
    column->addWidget(line);

    auto *body = new QWidget(m_card);
    // The stack starts with the loading indicator and the message; the tab joins later. onStudent
    // fetches this layout again through the indicator's parent, so the indicator has to remain a
    // direct child of this body.
    auto *stack = new QStackedLayout(body);
    m_loading = attendanceProgressIndicator(QStringLiteral("attendance-history-loading"), body);
    stack->addWidget(m_loading);
    m_message = new QLabel(body);
    m_message->setObjectName(QStringLiteral("attendance-history-message"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    stack->addWidget(m_message);
    column->addWidget(body, 1);

    // The navigator is looked up on the click, since the dialog is created before it is placed on
    // one.
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (Navigator *navigator = Navigator::of(this))
            navigator->popRoute(this);
    });
    m_fullTitle = QStringLiteral("Devam Geçmişi");
    // Subscribing comes last because onStudent uses the title, message and stack built above, and
    // a value may already be there.
    watchStream<std::optional<db::Student>>(m_scope.studentProvider(m_studentId), this,
                                            [this](const AsyncValue<std::optional<db::Student>> &) { onStudent(); });
}

QString StudentAttendanceHistoryDialog::titleText() const
{
    return m_fullTitle;
}

QString StudentAttendanceHistoryDialog::messageText() const
{
    // The message label keeps its old text after the view moves on, so the text counts only while
    // an error or a missing student is shown.
    return m_shown == Shown::Error || m_shown == Shown::Missing ? m_message->text() : QString();
}

void StudentAttendanceHistoryDialog::onStudent()
{
    auto &stream = m_scope.studentProvider(m_studentId);
    auto *stack = static_cast<QStackedLayout *>(m_loading->parentWidget()->layout());
    // The error is tested first, so it hides a tab already on display. The tab is not deleted, and
    // the next student value brings it back as it was.
    if (stream.hasError()) {
        m_shown = Shown::Error;
        m_message->setText(QStringLiteral("Öğrenci bilgileri yüklenemedi."));
        m_fullTitle = QStringLiteral("Devam Geçmişi");
    } else if (!stream.value()) {
        // Loading again keeps the tab that is shown, and its title.
        if (m_shown != Shown::Tab) {
            m_shown = Shown::Loading;
            m_fullTitle = QStringLiteral("Devam Geçmişi");
        }
    } else if (!stream.value()->has_value()) {
        m_shown = Shown::Missing;
        m_message->setText(QStringLiteral("Öğrenci bulunamadı."));
        m_fullTitle = QStringLiteral("Devam Geçmişi");
    } else {
        m_shown = Shown::Tab;
        const db::Student &student = **stream.value();
        m_fullTitle =
            shownText(student.firstName + QLatin1Char(' ') + student.lastName) + QStringLiteral(" — Devam Geçmişi");
    }
    // Created once, on the first student found. Later updates of the record change the title but
    // leave the tab and its state alone.
    if (m_shown == Shown::Tab && !m_tab) {
        StudentAttendanceTab::Options options;
        options.studentId = m_studentId;
        options.enrollmentId = m_enrollmentId;
        options.month = m_month;
        options.inDialog = true;
        options.readOnly = m_readOnly;
        m_tab = new StudentAttendanceTab(m_scope, options, m_loading->parentWidget());
        stack->addWidget(m_tab);
    }
    m_message->setAccessibleName(m_message->text());
    m_title->setText(m_fullTitle);
    m_title->setAccessibleName(m_fullTitle);
    m_title->setToolTip(m_fullTitle);
    // Error and missing student share the message label, which is why it is the default.
    QWidget *current = m_message;
    if (m_shown == Shown::Loading)
        current = m_loading;
    else if (m_shown == Shown::Tab)
        current = m_tab;
    stack->setCurrentWidget(current);
}

// From 700 by 500 upwards the card floats with a margin of 16; below either limit it fills the
// dialog. A width of 1000 gives a card of 760 at x = 120, a width of 700 gives 668 at x = 16.
void StudentAttendanceHistoryDialog::place()
{
    const bool roomy = width() >= 700 && height() >= 500;
    m_fullScreen = !roomy;
    if (m_fullScreen) {
        m_card->setGeometry(rect());
    } else {
        const int w = std::min(760, width() - 32);
        m_card->setGeometry((width() - w) / 2, 16, w, height() - 32);
    }
    update();
}

void StudentAttendanceHistoryDialog::resizeEvent(QResizeEvent *)
{
    place();
}

void StudentAttendanceHistoryDialog::showEvent(QShowEvent *)
{
    place();
}

void StudentAttendanceHistoryDialog::paintEvent(QPaintEvent *)
{
    // In full screen the card covers the whole dialog, leaving nothing to dim.
    if (m_fullScreen)
        return;
    // The page underneath stays in sight, dimmed as under the form dialogs.
    QColor scrim = Theme::scheme().scrim;
    scrim.setAlphaF(0.45f);
    QPainter p(this);
    p.fillRect(rect(), scrim);
}

void StudentAttendanceHistoryDialog::mousePressEvent(QMouseEvent *event)
{
    // A tap outside the card does not close the dialog.
    event->accept();
}

void StudentAttendanceHistoryDialog::keyPressEvent(QKeyEvent *event)
{
    // Nothing here is left unsaved, so Escape closes it as the close button does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Accepting the key keeps Escape from also reaching a parent widget. With a modifier held
        // it is treated like any other key and goes to the base class.
        event->accept();
        if (Navigator *navigator = Navigator::of(this))
            navigator->popRoute(this);
        return;
    }
    QWidget::keyPressEvent(event);
}

QCoro::Task<> showStudentAttendanceCalendar(QWidget *context, const QString &studentId, const QString &enrollmentId,
                                            QDate month, bool readOnly)
{
    // The context may be the navigator itself or a widget below one. If no navigator or no scope
    // is found, the call ends without showing anything.
    Navigator *navigator = qobject_cast<Navigator *>(context);
    if (!navigator && context)
        navigator = Navigator::of(context);
    ProviderScope *scope = ProviderScope::of(context);
    if (!navigator || !scope)
        co_return;
    // The ids arrive as references, and the dialog takes its own copies here, before the coroutine
    // first suspends. Using the references after the wait could read strings the caller has
    // already destroyed.
    auto *dialog = new StudentAttendanceHistoryDialog(*scope, studentId, enrollmentId, month, readOnly);
    co_await navigator->showOverlay(dialog);
}

} // namespace kav
