/*
 * Builds the first screen of the attendance section as a scrolling column: a heading, a grid of
 * live courses and, if there are some, a grid of archived ones. CoursePicker splits the
 * destinations, each CourseGrid creates its cards and places them itself without a QLayout, and
 * each CourseCard paints its own box and reports its scope through the callback. Heights come from
 * the inside out: a card's height at a given width sets the height of its row, and the rows add up
 * to the grid's. Cards are found again by their object name, which is made from the scope's key.
 */
#include "features/attendance/course_picker.h"

#include "core/widgets/pressable_accessible.h"
#include "core/widgets/theme.h"
#include "features/attendance/attendance_widgets.h"
#include "features/shell/shell_icons.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace kav {

namespace {

// A label that lets the mouse through: on a card, a click on the text has to reach the card
// underneath, which handles it.
QLabel *wrapped(const QString &text, TextRole role, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    Theme::setTextRole(label, role);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

// ---- CourseCard ----

CourseCard::CourseCard(const AttendanceDestination &destination, AttendanceSelect onSelect, QWidget *parent)
    : QWidget(parent)
    , m_destination(destination)
    , m_onSelect(std::move(onSelect))
{
    installPressableAccessible<CourseCard>();
    // cardFor() builds the same name to find the card, so the two must change together.
    setObjectName(QStringLiteral("attendance-course-") + destination.scope.key());
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    const bool unassigned = !destination.scope.serviceId;
    const QString title = destination.name + QStringLiteral(" Yoklaması");
    const QString action = destination.archived ? QStringLiteral("Geçmişi Gör") : QStringLiteral("Yoklamayı Aç");
    setAccessibleName(title + QStringLiteral(", ") + action);
    setAccessibleDescription(QString::number(destination.studentCount) + QStringLiteral(" öğrencinin eğitim kaydı"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
    layout->setSpacing(spacing::sm);
    auto *icon = new QLabel(this);
    // Archived comes first: an archived course without a service gets the history icon, though the
    // note about the missing service still appears below.
    const ShellIcon kind = destination.archived ? ShellIcon::history : unassigned ? ShellIcon::help : ShellIcon::book;
    icon->setPixmap(shellIcon(kind, Theme::scheme().primary).pixmap(30, 30));
    icon->setFixedSize(30, 30);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(icon);
    auto *titleLabel = wrapped(title, TextRole::Title, this);
    titleLabel->setFont(Theme::font(typeSize::title, QFont::Bold));
    layout->addWidget(titleLabel);
    layout->addWidget(wrapped(QString::number(destination.studentCount) + QStringLiteral(" öğrencinin eğitim kaydı"),
                              TextRole::Muted, this));
    if (unassigned)
        layout->addWidget(wrapped(QStringLiteral("Eski kayıtlarda hizmet seçilmemiş. Eğitim ve Ödemeler sekmesinden "
                                                 "ilgili planı düzenleyebilirsiniz."),
                                  TextRole::Caption, this));
    auto *row = new QHBoxLayout;
    row->setSpacing(spacing::xs);
    auto *actionLabel = new QLabel(action, this);
    actionLabel->setFont(Theme::font(typeSize::body, QFont::DemiBold));
    // A changed copy of the label's palette: only the text colour differs, the other roles stay.
    QPalette palette = actionLabel->palette();
    palette.setColor(QPalette::WindowText, Theme::scheme().primary);
    actionLabel->setPalette(palette);
    actionLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *arrow = new QLabel(this);
    arrow->setPixmap(attendanceIcon(AttendanceIcon::arrowForward, Theme::scheme().primary).pixmap(18, 18));
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(actionLabel);
    row->addWidget(arrow);
    row->addStretch(1);
    // Takes the spare height when a neighbour makes the row taller, so the action lines of a row
    // stay level at the bottom.
    layout->addStretch(1);
    layout->addLayout(row);
}

int CourseCard::heightForWidth(int width) const
{
    // Includes the margins and the wrapped lines of the labels. The grid asks for this before it
    // gives the card its geometry.
    return layout()->totalHeightForWidth(width);
}

void CourseCard::activate()
{
    if (m_onSelect)
        m_onSelect(m_destination.scope);
}

void CourseCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixel puts the 1 px line on pixel centres, so it stays sharp: on a card 300 px wide
    // the box runs from 0.5 to 299.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool focused = hasFocus();
    painter.setPen(QPen(focused ? Theme::scheme().primary : QColor::fromRgb(colors::slate200), focused ? 2 : 1));
    painter.setBrush(m_hovered ? QColor::fromRgb(colors::slate50) : Theme::scheme().surfaceContainerLowest);
    painter.drawRoundedRect(box, radius::large, radius::large);
}

void CourseCard::mouseReleaseEvent(QMouseEvent *event)
{
    // Qt sends the release to the widget that got the press, even when the pointer has left it;
    // dragging off the card therefore cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        activate();
}

void CourseCard::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        activate();
        return;
    default:
        // The base class leaves the key unhandled, so it goes on to the parents, where the scroll
        // area can use keys such as Page Down.
        QWidget::keyPressEvent(event);
    }
}

void CourseCard::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void CourseCard::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void CourseCard::focusInEvent(QFocusEvent *event)
{
    // The border's colour and width depend on hasFocus(), so each change of focus needs a repaint.
    update();
    QWidget::focusInEvent(event);
}

void CourseCard::focusOutEvent(QFocusEvent *event)
{
    update();
    QWidget::focusOutEvent(event);
}

// ---- CourseGrid ----

CourseGrid::CourseGrid(const std::vector<AttendanceDestination> &destinations, AttendanceSelect onSelect,
                       QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    for (const AttendanceDestination &destination : destinations)
        m_cards.push_back(new CourseCard(destination, onSelect, this));
}

int CourseGrid::columnsFor(int width)
{
    return width >= 1040 ? 3 : width >= 640 ? 2 : 1;
}

// Measures and, with `apply`, also places the cards. Both uses share the same arithmetic, so the
// height reported to the layout is the one the cards then fill.
int CourseGrid::arrange(int width, bool apply) const
{
    if (m_cards.empty())
        return 0;
    const int columns = columnsFor(width);
    // The gaps come off first: at 1040 px, 3 columns leave (1040 - 24) / 3 = 338 px a card, and
    // the 2 px lost in rounding stay free on the right.
    const int cardWidth = std::max(0, (width - (columns - 1) * gap) / columns);
    int y = 0;
    for (size_t start = 0; start < m_cards.size(); start += size_t(columns)) {
        // The last row may be short: 7 cards in 3 columns give rows of 3, 3 and 1.
        const size_t end = std::min(m_cards.size(), start + size_t(columns));
        int rowHeight = 0;
        // The tallest card sets the height for its whole row.
        for (size_t i = start; i < end; ++i)
            rowHeight = std::max(rowHeight, m_cards[i]->heightForWidth(cardWidth));
        // With 338 px cards, the third one of a row starts at 2 * (338 + 12) = 700.
        if (apply)
            for (size_t i = start; i < end; ++i)
                m_cards[i]->setGeometry(int(i - start) * (cardWidth + gap), y, cardWidth, rowHeight);
        y += rowHeight + gap;
    }
    // Drops the gap after the last row: two rows of 150 px give 312. An empty grid has returned 0
    // above, since it would come out as -12 here.
    return y - gap;
}

int CourseGrid::heightForWidth(int width) const
{
    return arrange(width, false);
}

QSize CourseGrid::sizeHint() const
{
    // At 600 px there is one column, so this is the height of all the cards stacked.
    return {600, arrange(600, false)};
}

void CourseGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout manages the cards, so this is the one place where they get their position and
    // size.
    arrange(width(), true);
}

// ---- CoursePicker ----

CoursePicker::CoursePicker(const std::vector<AttendanceDestination> &destinations, AttendanceSelect onSelect,
                           QWidget *parent)
    : QWidget(parent)
    , m_destinations(destinations)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("attendance-course-picker"));
    // Tab goes to the controls inside; the view follows the focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // The content takes the viewport's width, and texts and columns adapt to it instead of
    // scrolling sideways.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);

    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
    layout->setSpacing(spacing::md);
    auto *heading = wrapped(QStringLiteral("Yoklama"), TextRole::Headline, content);
    heading->setObjectName(QStringLiteral("page-title"));
    layout->addWidget(heading);
    layout->addWidget(wrapped(QStringLiteral("Yoklama almak istediğiniz eğitimi seçin."), TextRole::Muted, content));

    std::vector<AttendanceDestination> live;
    std::vector<AttendanceDestination> archived;
    // Both lists keep the order in which the destinations came.
    for (const AttendanceDestination &destination : destinations)
        (destination.archived ? archived : live).push_back(destination);
    // Looks at the live courses alone, so the notice also appears above a filled archive.
    if (live.empty()) {
        auto *empty = new QWidget(content);
        empty->setObjectName(QStringLiteral("attendance-no-courses"));
        Theme::setCard(empty);
        auto *emptyLayout = new QVBoxLayout(empty);
        emptyLayout->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
        emptyLayout->addWidget(wrapped(QStringLiteral("Henüz eğitim bulunmuyor. Ayarlar → Hizmetler bölümünden eklenen "
                                                      "eğitimler burada otomatik görünür."),
                                       TextRole::Body, empty));
        layout->addWidget(empty);
    }
    // Added even without live courses; it then has no cards and a height of 0.
    auto *liveGrid = new CourseGrid(live, onSelect, content);
    liveGrid->setObjectName(QStringLiteral("attendance-course-grid"));
    layout->addWidget(liveGrid);
    if (!archived.empty()) {
        layout->addSpacing(spacing::md);
        auto *heading = wrapped(QStringLiteral("Arşivdeki Eğitimler"), TextRole::Title, content);
        heading->setObjectName(QStringLiteral("attendance-archived-heading"));
        layout->addWidget(heading);
        layout->addWidget(wrapped(QStringLiteral("Geçmiş yoklamalar görüntülenebilir; yeni yoklama alınmaz."),
                                  TextRole::Muted, content));
        auto *archivedGrid = new CourseGrid(archived, onSelect, content);
        archivedGrid->setObjectName(QStringLiteral("attendance-archived-grid"));
        layout->addWidget(archivedGrid);
    }
    layout->addStretch(1);
    // Set once the content has its layout, as QScrollArea requires; the scroll area owns the
    // content from here on.
    m_scroll->setWidget(content);
}

CourseCard *CoursePicker::cardFor(const AttendanceScope &scope) const
{
    // Searches all levels below the picker, so it finds live and archived cards alike, and gives
    // null when the scope has no card.
    return findChild<CourseCard *>(QStringLiteral("attendance-course-") + scope.key());
}

} // namespace kav
