/*
 * Shows one student's attendance marks as a plan filter, a total of hours, a month calendar and a
 * list, and writes a single mark through a form dialog. The tab keeps just the chosen month and
 * plan as its own choices; `rebuild()` derives the rest from the provider streams and runs again
 * on their changes and after the user's choices. The mark button or a day tap leads through
 * `openDialog()` to `StudentAttendanceDialog::open()`, and from there `_save()` calls
 * `markAttendance()`. The dialog returns no result to the tab, which sees a new mark through the
 * attendance stream. Both classes await other dialogs or the database, so code that goes on
 * afterwards first checks that its widget still exists.
 */
#include "features/students/student_attendance_tab.h"

#include "core/database/app_database.h"
#include "core/education/lesson_date_key.h"
#include "core/formatters/display_text.h"
#include "core/formatters/shown_text.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "core/support/error_text.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/choice_box.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/attendance/attendance_providers.h"
#include "features/attendance/attendance_rows.h"
#include "features/attendance/attendance_widgets.h"
#include "features/students/calendar_months.h"
#include "features/students/student_attendance_calendar.h"
#include "features/students/student_detail_support.h"
#include "features/update/dialog_fit.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <set>

namespace kav {

namespace {

// Card height and gap together are one list row of 64 pixels. The delegate's size hint and the
// fixed list height in `rebuild()` both use this sum, and rows are cut off if the two differ.
constexpr int kMarkRowHeight = 56;
constexpr int kMarkGap = 8;
// Width of the heading row, not of the window: at 459 the button goes below the title, at 460 it
// stays beside it.
constexpr int kHeadingWrapWidth = 460;

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(Theme::font(typeSize::small, QFont::DemiBold));
    Theme::setTextRole(label, TextRole::Muted);
    return label;
}

// The mark's own calendar day (a mark is stored at its day's UTC midnight).
QDate markDay(const db::AttendanceData &row)
{
    // The day is read through the date key instead of local time. West of UTC, midnight UTC still
    // belongs to the evening before, so a local conversion would show a mark one day early.
    return QDate::fromString(attendanceDateKey(row.attendanceDate), Qt::ISODate);
}

// Zero hours is a stored absence, not a missing mark: 3 gives "3 Saat", 0 gives "Gelmedi". The
// delegate tests `hours > 0` as well, so that the marker and the text agree; change both together.
QString hoursText(qint64 hours)
{
    return hours > 0 ? QStringLiteral("%1 Saat").arg(hours) : QStringLiteral("Gelmedi");
}

} // namespace

// The marks in scope, newest day first, as the list below the calendar shows them.
class AttendanceMarkModel : public QAbstractListModel {
public:
    // Raw values for the delegate, which needs the hours and the day apart and would otherwise
    // have to parse the display text.
    enum Role { HoursRole = Qt::UserRole + 1, DayRole };

    using QAbstractListModel::QAbstractListModel;

    // Replaces the whole content as a model reset, so indexes taken earlier are void. Nothing here
    // sorts: the list has the order in which the rows are passed in.
    void setRows(std::vector<db::AttendanceData> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }

    // A flat list: a valid parent is a row, and rows have no children.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= int(m_rows.size()))
            return {};
        // `data()` has checked the upper bound just before, so an index left over from a longer
        // list gets an empty value instead of reading past the end.
        const db::AttendanceData &row = m_rows[size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            // The delegate paints from the two roles below, so this joined text mainly serves
            // screen readers and other users of the standard roles.
            return dateText(markDay(row)) + QStringLiteral(" • ") + hoursText(row.hours);
        case HoursRole:
            return row.hours;
        case DayRole:
            return markDay(row);
        default:
            return {};
        }
    }

private:
    std::vector<db::AttendanceData> m_rows;
};

namespace {

// One mark as a card: a round marker (a check on green, a cross on red), the day, and the
// hours or "Gelmedi" at the right.
class AttendanceMarkDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // The gap is part of the row, since the view itself adds no spacing; `paint()` leaves it
        // blank under the card.
        return {200, kMarkRowHeight + kMarkGap};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The view uses one painter for its rows, so pen, brush, font and render hint must be put
        // back for the next one.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // The half pixel puts the one-pixel frame on whole pixels. In a row of 64 pixels the card
        // runs from 0.5 to 55.5, and the rest is the gap to the next card.
        const QRectF card = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -kMarkGap - 0.5);
        QPainterPath path;
        path.addRoundedRect(card, radius::large, radius::large);
        p->fillPath(path, Theme::scheme().surfaceContainerLowest);
        p->setPen(QPen(Theme::scheme().outlineVariant, 1));
        p->drawPath(path);

        const qint64 hours = index.data(AttendanceMarkModel::HoursRole).toLongLong();
        const bool present = hours > 0;
        // A circle of 32 pixels, raised by half its size from the middle of the card to be centred
        // vertically.
        const QRectF marker(card.left() + spacing::lg, card.center().y() - 16, 32, 32);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(present ? colors::green100 : colors::red100));
        p->drawEllipse(marker);
        p->setPen(
            QPen(QColor(present ? colors::green700 : colors::red700), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The strokes of both signs are offsets from the centre of the circle, so they move with
        // it if the card's size changes.
        const QPointF c = marker.center();
        if (present) {
            p->drawLine(c + QPointF(-6, 0), c + QPointF(-2, 4));
            p->drawLine(c + QPointF(-2, 4), c + QPointF(6, -5));
        } else {
            p->drawLine(c + QPointF(-5, -5), c + QPointF(5, 5));
            p->drawLine(c + QPointF(-5, 5), c + QPointF(5, -5));
        }

        const QString right = hoursText(hours);
        p->setFont(Theme::font(typeSize::body, QFont::Bold));
        // Measured after the bold font is set, because the width depends on it. The right text
        // gets exactly this width and the day gets what is left.
        const int rightWidth = p->fontMetrics().horizontalAdvance(right);
        const QRectF rightBox(card.right() - spacing::lg - rightWidth, card.top(), rightWidth, card.height());
        p->setPen(Theme::scheme().onSurface);
        p->drawText(rightBox, Qt::AlignVCenter | Qt::AlignRight, right);
        p->setFont(Theme::font(typeSize::body, QFont::DemiBold));
        // The width takes off the gap twice: once after the marker and once before the hours.
        const QRectF dayBox(marker.right() + spacing::md, card.top(),
                            rightBox.left() - marker.right() - 2 * spacing::md, card.height());
        p->drawText(dayBox, Qt::AlignVCenter | Qt::AlignLeft,
                    dateText(index.data(AttendanceMarkModel::DayRole).toDate()));
        p->restore();
    }
};

// The framed date field of the dialog: "Yoklama Tarihi" above the day, a calendar icon at
// the right; a click opens the date picker.
class AttendanceDateTile : public QAbstractButton {
public:
    explicit AttendanceDateTile(QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("attendance-date"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override { return {240, 60}; }

protected:
    // The day is the button's own `text()`, set by the dialog's `refresh()`; the caption above it
    // is fixed.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset of one pixel leaves room for the focus pen: two pixels wide and centred on the
        // edge, it fills 0 to 2 and is not clipped by the widget.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        const bool strong = hasFocus() || underMouse();
        // Hover and focus share the colour, but focus alone makes the line thicker, so keyboard
        // users can tell them apart.
        p.setPen(QPen(strong ? Theme::scheme().primary : Theme::scheme().outline, hasFocus() ? 2 : 1));
        p.drawRoundedRect(box, radius::medium, radius::medium);
        const QRectF inner = box.adjusted(spacing::md, spacing::sm, -spacing::md, -spacing::sm);
        const int iconSide = 22;
        toolIcon(ToolIcon::calendar, Theme::scheme().primary)
            .paint(&p,
                   QRect(int(inner.right()) - iconSide, int(inner.center().y()) - iconSide / 2, iconSide, iconSide));
        QRectF texts = inner;
        // Ends the text before the icon, so that a long date does not run under it.
        texts.setRight(inner.right() - iconSide - spacing::sm);
        p.setFont(Theme::font(typeSize::small, QFont::DemiBold));
        p.setPen(Theme::scheme().onSurfaceVariant);
        // The caption takes one line of its own font and the day is centred in the remaining
        // height, so the split follows the font size.
        const qreal captionHeight = p.fontMetrics().height();
        p.drawText(QRectF(texts.left(), texts.top(), texts.width(), captionHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Yoklama Tarihi"));
        p.setFont(Theme::font(typeSize::body, QFont::DemiBold));
        p.setPen(Theme::scheme().onSurface);
        p.drawText(QRectF(texts.left(), texts.top() + captionHeight, texts.width(), texts.height() - captionHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, text());
    }
    // `paintEvent()` reads `underMouse()`, so entering and leaving must each ask for a repaint or
    // the frame keeps its old colour.
    void enterEvent(QEnterEvent *event) override
    {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        QAbstractButton::leaveEvent(event);
        update();
    }
};

} // namespace

// ---- StudentAttendanceTab ----

StudentAttendanceTab::StudentAttendanceTab(ProviderScope &scope, Options options, QWidget *parent)
    : QWidget(parent)
    , m_scope(scope)
    , m_options(std::move(options))
    , _month(boundedCalendarMonth(m_options.month ? *m_options.month : m_scope.clock().now().toLocalTime().date()))
    , _planFilter(m_options.enrollmentId)
{
    // Without a month in the options the calendar starts at today's local month. Either way the
    // value passes through `boundedCalendarMonth()`, as it does later in `showMonth()`.
    setObjectName(QStringLiteral("student-attendance-tab"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The pages are addressed by number in `rebuild()`: 0 is loading, 1 the message, 2 the
    // content. The order of the `addWidget()` calls below must stay the same.
    m_states = new QStackedWidget(this);
    outer->addWidget(m_states);
    m_states->addWidget(attendanceProgressIndicator(QStringLiteral("student-attendance-loading"), m_states));
    m_message = new QLabel(m_states);
    m_message->setObjectName(QStringLiteral("student-attendance-message"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_states->addWidget(m_message);

    auto *scroll = new QScrollArea(m_states);
    scroll->setObjectName(QStringLiteral("student-attendance-scroll"));
    // Tab goes to the controls inside; the view follows the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_states->addWidget(scroll);
    auto *body = new QWidget;
    scroll->setWidget(body);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(spacing::md);

    column->addWidget(caption(QStringLiteral("Hizmet / Eğitim Kapsamı"), body));
    m_planBox = choiceBox(QStringLiteral("attendance-calendar-plan-"), QStringLiteral("Hizmet / Eğitim Kapsamı"), body);
    column->addWidget(m_planBox);
    // `activated` comes from the user's choice alone, so refilling the box in `rebuild()` does not
    // come back here. The entry for all services carries an empty id, which is turned into no
    // filter.
    connect(m_planBox, &QComboBox::activated, this, [this](int index) {
        const QString id = m_planBox->itemData(index).toString();
        _planFilter = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
        rebuild();
    });

    m_total = new QLabel(body);
    m_total->setObjectName(QStringLiteral("attendance-calendar-total"));
    m_total->setFont(Theme::font(typeSize::body, QFont::DemiBold));
    column->addWidget(m_total);

    auto *headingRow = new QWidget(body);
    headingRow->setObjectName(QStringLiteral("attendance-heading-row"));
    auto *heading = new QBoxLayout(QBoxLayout::LeftToRight, headingRow);
    heading->setContentsMargins(0, spacing::sm, 0, 0);
    heading->setSpacing(spacing::sm);
    auto *title = new QLabel(QStringLiteral("Yoklama ve Derse Katılım Listesi"), headingRow);
    title->setObjectName(QStringLiteral("attendance-heading"));
    title->setWordWrap(true);
    title->setFont(Theme::font(typeSize::title, QFont::Bold));
    heading->addWidget(title, 1);
    m_markButton = dialogButton(QStringLiteral("Yoklama İşlemi"), QStringLiteral("attendance-mark-button"),
                                ButtonVariant::Filled, headingRow);
    m_markButton->setIcon(toolIcon(ToolIcon::calendar, Theme::scheme().onPrimary));
    heading->addWidget(m_markButton, 0, Qt::AlignLeft);
    column->addWidget(headingRow);
    // No day is passed, so the dialog starts at the current local time. The task is dropped here
    // and runs on by itself.
    connect(m_markButton, &QPushButton::clicked, this, [this] { openDialog(std::nullopt); });
    // The button wraps below the heading on narrow widths.
    auto wrap = [heading, headingRow] {
        heading->setDirection(headingRow->width() < kHeadingWrapWidth ? QBoxLayout::TopToBottom
                                                                      : QBoxLayout::LeftToRight);
    };
    // The filter is needed because the row's own width decides about wrapping, and the tab's
    // resize event can come before the layout has given the row its new width.
    headingRow->installEventFilter(this);
    m_wrapHeading = wrap;

    m_calendar = new StudentAttendanceCalendar(body);
    column->addWidget(m_calendar);

    m_model = new AttendanceMarkModel(this);
    m_list = new QListView(body);
    m_list->setObjectName(QStringLiteral("attendance-mark-list"));
    m_list->setAccessibleName(QStringLiteral("Yoklama kayıtları"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new AttendanceMarkDelegate(m_list));
    // The rows are equally high, so the view can take one size hint for all of them instead of
    // asking for each mark.
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // The list is as tall as its rows and leaves scrolling to the area around it, so it takes
    // neither focus nor scroll bars.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->viewport()->setAutoFillBackground(false);
    // The cards draw their own frames.
    m_list->setStyleSheet(QStringLiteral("QListView#attendance-mark-list { border: none; background: transparent; }"));
    column->addWidget(m_list);

    m_empty = new QLabel(QStringLiteral("Yoklama kaydı bulunmuyor."), body);
    m_empty->setObjectName(QStringLiteral("attendance-mark-empty"));
    Theme::setCard(m_empty);
    static_cast<QLabel *>(m_empty)->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
    column->addWidget(m_empty);
    column->addStretch(1);

    const QString id = m_options.studentId;
    // `rebuild()` reads from these streams. A stream added there must be added here too, or its
    // changes will not be shown.
    QList<StreamProviderBase *> streams{&m_scope.enrollmentsProvider(id), &m_scope.attendanceProvider(id),
                                        &m_scope.servicesProvider()};
    // The dialog form takes its services from another provider, and `rebuild()` waits for that one
    // before it shows content.
    if (m_options.inDialog)
        streams.append(&AttendanceProviders::of(m_scope).attendanceServicesProvider());
    for (StreamProviderBase *stream : streams)
        connect(stream, &StreamProviderBase::changed, this, &StudentAttendanceTab::rebuild);
    // Data that is already loaded may send no further change, so the first state is worked out at
    // once; without data this shows the loading page.
    rebuild();
}

// The label keeps its last text after a recovery, so the state decides whether there is a message.
QString StudentAttendanceTab::messageText() const
{
    return m_shown == Shown::Failed ? m_message->text() : QString();
}

// Installed on the heading row alone. A resize event arrives when the new width is already set, so
// the wrap function can read it directly. The event is passed on, since the row still has to lay
// out its children.
bool StudentAttendanceTab::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && m_wrapHeading)
        m_wrapHeading();
    return QWidget::eventFilter(watched, event);
}

QString StudentAttendanceTab::planChoiceLabel(const db::Enrollment &plan, const std::vector<db::Service> &services)
{
    // Stays as the name when the plan has no service or its service is not in the list. Such a
    // plan of 6 months reads "Eğitim • 6 ay", and one of 0 months "Eğitim • Süresiz".
    QString name = QStringLiteral("Eğitim");
    if (plan.serviceId)
        for (const db::Service &service : services)
            if (service.id == *plan.serviceId)
                name = shownText(service.name);
    return name + QStringLiteral(" • ") +
           (plan.months == 0 ? QStringLiteral("Süresiz") : QString::number(plan.months) + QStringLiteral(" ay"));
}

void StudentAttendanceTab::showMonth(QDate first)
{
    _month = boundedCalendarMonth(first);
    rebuild();
}

// Works in a fixed order: errors, then missing data, then content. An error therefore wins over a
// value that a stream still holds, and the code below can dereference the values it has checked.
void StudentAttendanceTab::rebuild()
{
    auto &plansStream = m_scope.enrollmentsProvider(m_options.studentId);
    auto &marksStream = m_scope.attendanceProvider(m_options.studentId);
    StreamProvider<std::vector<db::Service>> *allServices =
        m_options.inDialog ? &AttendanceProviders::of(m_scope).attendanceServicesProvider() : nullptr;
    // The shown state, the text and the page change together here, because `messageText()` and the
    // loading branch below rely on the state.
    auto fail = [this](const QString &text) {
        m_shown = Shown::Failed;
        m_message->setText(text);
        m_message->setAccessibleName(text);
        m_states->setCurrentIndex(1);
    };
    if (plansStream.hasError() || marksStream.hasError())
        return fail(QStringLiteral("Yoklama bilgileri yüklenemedi."));
    if (allServices && allServices->hasError())
        return fail(QStringLiteral("Eğitim bilgileri okunamadı. Yoklama değiştirilmedi."));
    if (!plansStream.value() || !marksStream.value() || (allServices && !allServices->value())) {
        // Loading again keeps what is shown.
        if (m_shown != Shown::Content) {
            m_shown = Shown::Loading;
            m_states->setCurrentIndex(0);
        }
        return;
    }

    // The dialog form keeps just the plan it was opened for. If that plan is missing or no id was
    // given, the scope is empty, no marks are listed and marking is off.
    std::vector<db::Enrollment> plans;
    for (const db::Enrollment &plan : *plansStream.value())
        if (!m_options.inDialog || (m_options.enrollmentId && plan.id == *m_options.enrollmentId))
            plans.push_back(plan);
    // Outside the dialog form the services are not waited for: until they arrive the plans carry
    // the fallback name, and the stream's change brings another pass.
    std::vector<db::Service> services;
    if (allServices)
        services = *allServices->value();
    else if (m_scope.servicesProvider().value())
        services = *m_scope.servicesProvider().value();

    // Starts from the option on each pass, so the lock goes away again if the service is no longer
    // deleted. In the dialog form a deleted service makes its plan read-only.
    m_readOnly = m_options.readOnly;
    if (m_options.inDialog)
        for (const db::Enrollment &plan : plans)
            for (const db::Service &service : services)
                if (plan.serviceId && service.id == *plan.serviceId && service.deletedAt)
                    m_readOnly = true;

    // The chosen plan counts only while it exists. If it disappears, all plans are shown, but
    // `_planFilter` keeps the id, so the choice applies again when the plan comes back.
    std::optional<QString> filter;
    for (const db::Enrollment &plan : plans)
        if (_planFilter && plan.id == *_planFilter)
            filter = plan.id;
    m_plansInScope.clear();
    QSet<QString> scopeIds;
    for (const db::Enrollment &plan : plans)
        if (!filter || plan.id == *filter) {
            m_plansInScope.push_back(plan);
            scopeIds.insert(plan.id);
        }
    // Marks without a plan are left out even when no filter is set, as they belong to no id in
    // scope. The total covers the marks of every month, not just the one in the calendar.
    m_rowsInScope.clear();
    qint64 total = 0;
    for (const db::AttendanceData &row : *marksStream.value())
        if (row.enrollmentId && scopeIds.contains(*row.enrollmentId)) {
            m_rowsInScope.push_back(row);
            total += row.hours;
        }

    {
        // Clearing and filling the box moves its current index; with signals blocked, nobody
        // listening to the box takes that for a change.
        const QSignalBlocker block(m_planBox);
        m_planBox->clear();
        if (!m_options.inDialog)
            m_planBox->addItem(QStringLiteral("Tüm Hizmetler"), QString());
        for (const db::Enrollment &plan : plans)
            m_planBox->addItem(planChoiceLabel(plan, services), plan.id);
        // With no filter the empty id finds the entry for all services. The dialog form has no
        // such entry, so a failed search gives -1, which is raised to 0 to select the first plan.
        const int current = m_planBox->findData(filter.value_or(QString()));
        m_planBox->setCurrentIndex(std::max(0, current));
        m_planBox->setEnabled(!m_options.inDialog);
        m_planBox->setObjectName(QStringLiteral("attendance-calendar-plan-") + filter.value_or(QString()));
    }
    m_total->setText(QStringLiteral("Toplam: %1 saat tamamlandı").arg(total));
    m_total->setAccessibleName(m_total->text());

    // One condition for the button and the day taps, so the two ways into the dialog open and
    // close together. `openDialog()` checks it again.
    const bool canMark = !m_plansInScope.empty() && !m_readOnly;
    m_markButton->setEnabled(canMark);

    // The calendar keeps these callbacks, so each one goes through a guarded pointer and does
    // nothing once the tab is gone.
    QPointer<StudentAttendanceTab> self(this);
    StudentAttendanceCalendar::Input calendar;
    calendar.month = _month;
    calendar.attendance = m_rowsInScope;
    if (canMark)
        calendar.onDayTap = [self](QDate day) {
            if (self)
                self->openDialog(day);
        };
    // Steps from the first day of the month, so that January 2026 leads back to 1 December 2025.
    // `showMonth()` then applies the bounds.
    calendar.onPrevious = [self] {
        if (self)
            self->showMonth(QDate(self->_month.year(), self->_month.month(), 1).addMonths(-1));
    };
    calendar.onNext = [self] {
        if (self)
            self->showMonth(QDate(self->_month.year(), self->_month.month(), 1).addMonths(1));
    };
    m_calendar->setInput(std::move(calendar));

    m_model->setRows(m_rowsInScope);
    // Three marks give 3 × 64 = 192 pixels. The list cannot scroll by itself, so any smaller
    // height would hide its last rows.
    m_list->setFixedHeight(int(m_rowsInScope.size()) * (kMarkRowHeight + kMarkGap));
    m_list->setVisible(!m_rowsInScope.empty());
    m_empty->setVisible(m_rowsInScope.empty());

    // From here on a stream that loads again leaves the content in place, because the loading
    // branch tests for this state.
    m_shown = Shown::Content;
    m_states->setCurrentIndex(2);
}

// The dialog offers the plans in scope, so an active filter narrows its choice to that plan.
// Nothing of the tab is used after the await, so this coroutine needs no guard.
QCoro::Task<> StudentAttendanceTab::openDialog(std::optional<QDate> day)
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator || m_plansInScope.empty() || m_readOnly)
        co_return;
    co_await StudentAttendanceDialog::open(*navigator, m_scope, m_options.studentId, m_plansInScope, day);
}

// ---- StudentAttendanceDialog ----

StudentAttendanceDialog::StudentAttendanceDialog(ProviderScope &scope, QString studentId,
                                                 std::vector<db::Enrollment> enrollments, std::optional<QDate> date,
                                                 QWidget *parent)
    : QWidget(parent)
    , m_scope(scope)
    , m_studentId(std::move(studentId))
    , m_enrollments(std::move(enrollments))
    , _enrollmentId(m_enrollments.empty() ? QString() : m_enrollments.front().id)
    , _date(date ? QDateTime(*date, QTime(0, 0)) : m_scope.clock().now().toLocalTime())
{
    // A day passed in becomes its local midnight; without one the date is the current local
    // moment. The first plan is preselected, or an empty id if there is none.
    setObjectName(QStringLiteral("attendance-dialog"));
    setMinimumWidth(std::min(formWidth, 300));
    // Starts with a full day of the chosen plan, so a form saved unchanged records a presence and
    // not an absence.
    _hours = hoursPerDayOf(_enrollmentId);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::sm);

    column->addWidget(caption(QStringLiteral("Eğitim / Hizmet"), this));
    m_planBox = choiceBox(QStringLiteral("attendance-plan"), QStringLiteral("Eğitim / Hizmet"), this);
    for (const db::Enrollment &plan : m_enrollments)
        m_planBox->addItem(planLabel(plan), plan.id);
    column->addWidget(m_planBox);
    connect(m_planBox, &QComboBox::activated, this,
            [this](int index) { choosePlan(m_planBox->itemData(index).toString()); });

    m_dateButton = new AttendanceDateTile(this);
    column->addSpacing(spacing::xs);
    column->addWidget(m_dateButton);
    connect(m_dateButton, &QAbstractButton::clicked, this, [this] { pickDay(); });

    column->addSpacing(spacing::xs);
    column->addWidget(caption(QStringLiteral("Katılım"), this));
    m_hoursBox = choiceBox(QStringLiteral("attendance-hours-"), QStringLiteral("Katılım"), this);
    column->addWidget(m_hoursBox);
    connect(m_hoursBox, &QComboBox::activated, this, [this](int index) {
        const QVariant value = m_hoursBox->itemData(index);
        // The entries carry their hours as data, so the label can change freely. An entry without
        // data falls back to the plan's full day.
        _hours = value.isValid() ? value.toInt() : hoursPerDayOf(_enrollmentId);
    });

    m_cancel = dialogButton(QStringLiteral("Vazgeç"), QStringLiteral("attendance-cancel"), ButtonVariant::Text, this);
    m_save = dialogButton(QStringLiteral("Kaydet"), QStringLiteral("attendance-save"), ButtonVariant::Filled, this);
    // The frame is set by `open()`, after this constructor. While a save is running, cancelling
    // does nothing.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_frame && !_saving)
            m_frame->dismiss();
    });
    connect(m_save, &QPushButton::clicked, this, [this] { _save(); });

    // A plan's hours per day may change and the marks may finish loading while the form is open.
    // The casts give both entries one type, which the braced list needs.
    for (StreamProviderBase *stream : {static_cast<StreamProviderBase *>(&m_scope.enrollmentsProvider(m_studentId)),
                                       static_cast<StreamProviderBase *>(&m_scope.attendanceProvider(m_studentId))})
        connect(stream, &StreamProviderBase::changed, this, [this] {
            fillHours();
            refresh();
        });
    fillHours();
    refresh();
}

StudentAttendanceDialog::~StudentAttendanceDialog() = default;

// -1 stands for clearing the mark and 0 for an absence; both come before the hours of a presence.
// The values are stored as item data and reach `markAttendance()` unchanged.
QList<QPair<int, QString>> StudentAttendanceDialog::hoursChoices(int hoursPerDay)
{
    QList<QPair<int, QString>> choices{{-1, QStringLiteral("Yoklama Kaydını Temizle")},
                                       {0, QStringLiteral("Gelmedi • 0 Saat")}};
    // The set sorts the hours and drops a duplicate. With 3 per day the list is 1, 2, "Geldi • 3
    // Saat", 4, 6; with 5 it gains an entry between 4 and 6.
    const std::set<int> present{1, 2, 3, 4, 6, hoursPerDay};
    for (int hours : present)
        choices.append({hours, hours == hoursPerDay ? QStringLiteral("Geldi • %1 Saat").arg(hours)
                                                    : QStringLiteral("%1 Saat").arg(hours)});
    return choices;
}

QString StudentAttendanceDialog::planLabel(const db::Enrollment &plan)
{
    return QStringLiteral("%1 Ay • %2 Saat").arg(plan.months).arg(plan.totalHours);
}

int StudentAttendanceDialog::hoursPerDayOf(const QString &id) const
{
    // The live plans once they are read; the plans given at opening until then.
    const auto &stream = m_scope.enrollmentsProvider(m_studentId);
    const std::vector<db::Enrollment> &plans = stream.value() ? *stream.value() : m_enrollments;
    for (const db::Enrollment &plan : plans)
        if (plan.id == id)
            return attendancePlanRules(plan).hoursPerDay();
    // Reached when the id is not in the list searched, such as an empty id or a plan that the live
    // stream no longer holds.
    return 3;
}

// Choosing a plan drops the hours picked before and takes the full day of the new plan. The hours
// must be set before `fillHours()`, which selects the entry that matches them.
void StudentAttendanceDialog::choosePlan(const QString &id)
{
    if (id.isEmpty())
        return;
    _enrollmentId = id;
    _hours = hoursPerDayOf(id);
    fillHours();
    refresh();
}

// Builds the entries again for the current plan but leaves `_hours` as it is, so a stream change
// does not undo the user's choice.
void StudentAttendanceDialog::fillHours()
{
    const QSignalBlocker block(m_hoursBox);
    m_hoursBox->setObjectName(QStringLiteral("attendance-hours-") + _enrollmentId);
    m_hoursBox->clear();
    for (const auto &[hours, label] : hoursChoices(hoursPerDayOf(_enrollmentId)))
        m_hoursBox->addItem(label, hours);
    const int index = m_hoursBox->findData(_hours);
    m_hoursBox->setCurrentIndex(index);
}

// Copies the fields to the widgets and is called after each change of state. It is the one place
// where `_saving` reaches the buttons and the frame, so code that changes the flag must call it.
void StudentAttendanceDialog::refresh()
{
    // Setting the index from code does not emit `activated`, so this does not run `choosePlan()`
    // and reset the hours.
    m_planBox->setCurrentIndex(m_planBox->findData(_enrollmentId));
    m_dateButton->setText(dateText(_date.date()));
    m_dateButton->setAccessibleName(QStringLiteral("Yoklama Tarihi: ") + m_dateButton->text());
    const auto &marks = m_scope.attendanceProvider(m_studentId);
    // Saving stays off until the student's marks have been read, even if the rest of the form is
    // complete.
    const bool marksReady = marks.hasData() && marks.value();
    m_save->setText(_saving ? QStringLiteral("Kaydediliyor…") : QStringLiteral("Kaydet"));
    m_save->setAccessibleName(m_save->text());
    m_save->setEnabled(!_saving && marksReady);
    m_cancel->setEnabled(!_saving);
    // Still null when the constructor calls this, which is why `open()` calls it again after
    // setting the frame.
    if (m_frame)
        m_frame->setLocked(_saving);
    refitFormDialog(this, m_frame);
}

// The form can be destroyed while the date picker is open, so the guarded pointer is tested before
// any member is used. Closing the picker without a day keeps the old date.
QCoro::Task<> StudentAttendanceDialog::pickDay()
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator || _saving)
        co_return;
    QPointer<StudentAttendanceDialog> self(this);
    DatePickerOptions options;
    options.initial = _date.date();
    const std::optional<QDate> day = co_await pickDate(*navigator, options);
    if (!self || !day)
        co_return;
    // A picked day counts from local midnight. The time of day survives only if the form was
    // opened without a day and none is picked.
    _date = QDateTime(*day, QTime(0, 0));
    refresh();
}

QCoro::Task<> StudentAttendanceDialog::open(Navigator &navigator, ProviderScope &scope, QString studentId,
                                            std::vector<db::Enrollment> enrollments, std::optional<QDate> date)
{
    // The form needs at least one plan to write a mark for, so an empty list opens nothing.
    if (enrollments.empty())
        co_return;
    auto *form = new StudentAttendanceDialog(scope, std::move(studentId), std::move(enrollments), date);
    AdaptiveFormDialog::Options options;
    options.title = QStringLiteral("Yoklama İşlemi");
    options.content = form;
    // The form creates its buttons and handles their clicks, but the frame receives them as its
    // actions, apart from the content.
    options.actions = {form->m_cancel, form->m_save};
    options.maxWidth = formWidth + 2 * spacing::xl;
    auto *frame = new AdaptiveFormDialog(std::move(options));
    frame->setObjectName(QStringLiteral("attendance-dialog-frame"));
    // Must be set before the dialog is shown: cancelling, closing after a save and locking during
    // a save all go through this pointer.
    form->m_frame = frame;
    form->refresh();
    co_await AdaptiveFormDialog::open(navigator, frame, false);
}

// Writes the mark and closes the dialog, or reports the failure and lets the user try again. The
// flag is set before the await, so a second click during the save returns at once.
QCoro::Task<> StudentAttendanceDialog::_save()
{
    if (_saving)
        co_return;
    // Taken before the await and tested after it: if the form is gone by then, no member may be
    // touched, not even to report a failure.
    ScreenGuard guard(this);
    _saving = true;
    refresh();
    MarkAttendanceInput input;
    input.date = _date;
    input.enrollmentId = _enrollmentId;
    input.hours = _hours;
    input.studentId = m_studentId;
    // Carries the error text out of the handler, so success and failure both pass the guard below
    // before they use the form.
    std::optional<QString> failure;
    try {
        co_await m_scope.databaseProvider().markAttendance(std::move(input));
    } catch (const std::exception &e) {
        failure = errorFullText(e);
    }
    if (!guard)
        co_return;
    if (!failure) {
        // `_saving` stays true after a success, so no second save can start while the dialog
        // closes.
        if (m_frame)
            m_frame->dismiss();
        co_return;
    }
    // The dialog stays open with the user's choices.
    _saving = false;
    // Unlocks the buttons and the frame before the message appears, so the user can try again or
    // cancel right away.
    refresh();
    showStudentSnack(this, m_scope, QStringLiteral("Yoklama kaydedilemedi: ") + *failure);
}

} // namespace kav
