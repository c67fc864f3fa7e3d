/*
 * Draws students as a column of cards and turns clicks and keys on a card into callbacks. The
 * model holds the row list and builds the text lines, and the delegate paints them and computes
 * where the name link and the menu button lie. The view tests the mouse against those same
 * rectangles, so the painted and the clickable areas come from one calculation. The view and the
 * delegate each keep the compact flag, and setDensity changes both together. Opening a student and
 * choosing a menu action end in the callbacks given to the constructor.
 */
#include "features/students/student_cards.h"

#include "core/formatters/money_text.h"
#include "core/formatters/shown_text.h"
#include "core/widgets/theme.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kav {

namespace {

// Null and empty text both become a dash, so a line keeps its shape: a student without a grade
// still shows the dash, the bullet and then the phone.
QString dashIfMissing(const std::optional<QString> &value)
{
    return value && !value->isEmpty() ? shownText(*value) : QStringLiteral("-");
}

QString fullName(const StudentOverview &s)
{
    return shownText(s.firstName + QLatin1Char(' ') + s.lastName);
}

// The 16 px are room around the text inside the pill. paint elides the text to the pill's width
// less 12, so a pill that gets its full width has 4 px to spare and shows its text whole.
int badgeWidth(const StudentCardDelegate::Metrics &m, const StudentOverview &s, int available)
{
    return std::min(available, QFontMetrics(m.badge).horizontalAdvance(statusBadge(s).text) + 16);
}

} // namespace

// ---- model ----

void StudentCardsModel::setStudents(StudentRowList students)
{
    // The list is swapped between the two reset calls, so the view drops its current index and
    // everything else it derived from the old rows.
    beginResetModel();
    m_students = std::move(students);
    endResetModel();
}

QString StudentCardsModel::detailLine(const StudentOverview &s)
{
    return dashIfMissing(s.gradeLevel) + QStringLiteral(" • ") + dashIfMissing(s.phone);
}

QString StudentCardsModel::moneyLine(const StudentOverview &s)
{
    return QStringLiteral("Toplam: ") + figureText(overviewFigure(s, OverviewFigure::totalPrice), studentMoney) +
           QStringLiteral(" • Kalan: ") + figureText(overviewFigure(s, OverviewFigure::balance), studentMoney);
}

// Hours are written as plain numbers and the due amount as money. The two-argument arg() fills %1
// and %2 in one pass, so the text put in for %1 is not searched for further markers.
QString StudentCardsModel::attendanceLine(const StudentOverview &s)
{
    auto hours = [](qint64 h) { return QString::number(h); };
    return QStringLiteral("Yoklama: %1/%2 Saat • Talep: ")
               .arg(figureText(overviewFigure(s, OverviewFigure::attendedHours), hours),
                    figureText(overviewFigure(s, OverviewFigure::totalHours), hours)) +
           figureText(overviewFigure(s, OverviewFigure::due), studentMoney);
}

// A valid parent asks for children, and cards have none. A list that is still null counts as
// empty; callers can rely on this count before they use student(), which checks neither the
// pointer nor the row.
int StudentCardsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_students ? 0 : int(m_students->size());
}

QVariant StudentCardsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const StudentOverview &s = student(index.row());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return fullName(s);
    if (role == Qt::ToolTipRole)
        return fullName(s) + QStringLiteral(" • ") + statusBadge(s).text;
    // paint does not go through data(), so these roles serve tooltips and assistive tools. The
    // description reads the badge and then the same three lines that the card paints.
    if (role == Qt::AccessibleDescriptionRole)
        return statusBadge(s).text + QStringLiteral(". ") + detailLine(s) + QStringLiteral(". ") + moneyLine(s) +
               QStringLiteral(". ") + attendanceLine(s);
    return {};
}

// ---- delegate ----

StudentCardDelegate::Metrics StudentCardDelegate::metrics(bool compact)
{
    // The values follow the field order of Metrics: height, padding, avatar, menu, pill, linesGap,
    // then the fonts of the initial, name, badge and lines. The text lines start at padding +
    // avatar + linesGap, which is 10 + 32 + 8 = 50 px below the card's top when compact and 14 +
    // 40 + 10 = 64 px otherwise; the rest of the height must hold all three.
    if (compact)
        return {compactCardHeight,
                10,
                32,
                StudentListDensity::compactControl,
                20,
                8,
                Theme::font(typeSize::small, QFont::Bold),
                Theme::font(typeSize::small, QFont::DemiBold),
                Theme::font(typeSize::caption, QFont::Bold),
                Theme::font(typeSize::caption)};
    return {cardHeight,
            14,
            40,
            32,
            22,
            10,
            Theme::font(typeSize::title, QFont::Bold),
            Theme::font(typeSize::body, QFont::DemiBold),
            Theme::font(10, QFont::Bold),
            Theme::font(typeSize::small)};
}

// `rect` is the whole row, including the gap below the card, which is taken off first. For a
// regular row at 0,0 that is 400 px wide, right() is 399, so the button starts at x = 399 - 14 -
// 32 + 4 = 357 and y = 14.
QRect StudentCardDelegate::menuRect(const QRect &rect, bool compact)
{
    const Metrics m = metrics(compact);
    const QRect card = rect.adjusted(0, 0, 0, -gap);
    return QRect(card.right() - m.padding - m.menu + 4, card.top() + m.padding, m.menu, m.menu);
}

// Gives the clickable area of the name, which ends with the text instead of filling the row. In
// the 400 px example, left is 64 and the menu starts at 357, so 287 px are free; the badge is held
// to 143 of them, and a badge that long leaves the name 287 - 143 - 8 = 136 px.
QRect StudentCardDelegate::nameRect(const QRect &rect, const StudentOverview &student, bool compact)
{
    const Metrics m = metrics(compact);
    const QRect card = rect.adjusted(0, 0, 0, -gap);
    const int left = card.left() + m.padding + m.avatar + 10;
    const QRect menu = menuRect(rect, compact);
    const int free = menu.left() - 6 - left;
    // The badge may shrink; the name keeps at least half the row.
    const int badge = badgeWidth(m, student, std::max(0, free / 2));
    const int width = std::max(0, free - badge - 8);
    // A short name gets only its own text width, so the empty space after it is not a link. The 2
    // px keep rounding in the measured width from wrapping the last word.
    const int textWidth = std::min(width, QFontMetrics(m.name).horizontalAdvance(fullName(student)) + 2);
    return QRect(left, card.top() + m.padding - 4, textWidth, m.avatar + 8);
}

void StudentCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Students are read through the model's own student() and not through data(), so an index of
    // another model, such as a proxy, paints nothing.
    const auto *model = qobject_cast<const StudentCardsModel *>(index.model());
    if (!model)
        return;
    const StudentOverview &s = model->student(index.row());
    const ColorScheme &scheme = Theme::scheme();
    const Metrics m = metrics(m_compact);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset below puts the 1 px outline on pixel centres, which keeps it sharp with
    // antialiasing on. The outline colour is the only sign of keyboard focus on a card.
    const QRect card = option.rect.adjusted(0, 0, -1, -gap);
    painter->setPen(QPen(option.state & QStyle::State_HasFocus ? scheme.primary : scheme.outlineVariant, 1));
    painter->setBrush(scheme.surfaceContainerLowest);
    painter->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), radius::large, radius::large);

    // Avatar with the initial.
    const QRect avatar(card.left() + m.padding, card.top() + m.padding, m.avatar, m.avatar);
    painter->setPen(Qt::NoPen);
    painter->setBrush(scheme.primaryContainer);
    painter->drawEllipse(avatar);
    painter->setPen(scheme.onPrimaryContainer);
    painter->setFont(m.initial);
    painter->drawText(avatar, Qt::AlignCenter, studentInitial(s));

    // Name link, badge and menu button on the first row.
    const QRect name = nameRect(option.rect, s, m_compact);
    painter->setFont(m.name);
    painter->setPen(scheme.primary);
    // The name may wrap onto two lines, so it is elided to twice the rectangle's width.
    painter->drawText(name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                      QFontMetrics(m.name).elidedText(fullName(s), Qt::ElideRight, name.width() * 2));
    const QRect menu = menuRect(option.rect, m_compact);
    const StatusBadge badge = statusBadge(s);
    // The badge is measured again from where the name really ends, so it may use what a short name
    // leaves. With a 100 px name in the 400 px example, the badge can take 180 px instead of 143.
    // It is aligned to the menu button, not to the name.
    const int badgeLeft = name.right() + 8;
    const int width = badgeWidth(m, s, std::max(0, menu.left() - 6 - badgeLeft));
    const QRect pill(menu.left() - 6 - width, avatar.center().y() - m.pill / 2, width, m.pill);
    painter->setPen(Qt::NoPen);
    painter->setBrush(badge.background);
    painter->drawRoundedRect(pill, m.pill / 2.0, m.pill / 2.0);
    painter->setFont(m.badge);
    painter->setPen(badge.foreground);
    painter->drawText(pill, Qt::AlignCenter,
                      QFontMetrics(m.badge).elidedText(badge.text, Qt::ElideRight, std::max(0, pill.width() - 12)));
    painter->setPen(QPen(scheme.onSurfaceVariant, 0));
    painter->setBrush(scheme.onSurfaceVariant);
    // Three dots, 5 px apart, stand for the menu button.
    for (int k = -1; k <= 1; ++k)
        painter->drawEllipse(QPointF(menu.center().x() + 0.5, menu.center().y() + 0.5 + k * 5), 1.6, 1.6);

    // Three lines below.
    const int textLeft = card.left() + m.padding;
    int y = avatar.bottom() + 1 + m.linesGap;
    const int lineWidth = card.width() - 2 * m.padding;
    // From here on this local hides the static metrics() function, so the sizes have to be taken
    // into m before it.
    const QFontMetrics metrics(m.line);
    painter->setFont(m.line);
    painter->setPen(scheme.onSurfaceVariant);
    for (const QString &line :
         {StudentCardsModel::detailLine(s), StudentCardsModel::moneyLine(s), StudentCardsModel::attendanceLine(s)}) {
        painter->drawText(QRect(textLeft, y, lineWidth, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(line, Qt::ElideRight, lineWidth));
        y += metrics.height() + 4;
    }
    // The painter is shared by all rows, so its pen, brush, font and hints go back to what they
    // were.
    painter->restore();
}

// The gap belongs to the row, giving 136 + 8 = 144 px, or 118 when compact. The rectangle
// functions and paint take it off again.
QSize StudentCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), metrics(m_compact).height + gap);
}

// ---- view ----

QMenu *createStudentActionMenu(QWidget *parent, const StudentOverview &student, bool dividerBeforeDelete,
                               std::function<void(const StudentOverview &, const QString &)> onAction)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("student-action-menu"));
    menu->setAccessibleName(QStringLiteral("İşlemler"));
    // The menu deletes itself when it closes, so a caller must not keep the returned pointer
    // beyond that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 34px; }"));
    for (const auto &[value, label] : studentActions(student)) {
        if (dividerBeforeDelete && value == QLatin1String("delete"))
            menu->addSeparator();
        QAction *action = menu->addAction(label);
        action->setObjectName(QStringLiteral("student-action-") + value);
        // The student, the action and the callback are copied into the connection, so a choice
        // still refers to the same student if the list is replaced while the menu is open.
        QObject::connect(action, &QAction::triggered, menu, [student, value = value, onAction] {
            if (onAction)
                onAction(student, value);
        });
    }
    return menu;
}

StudentCards::StudentCards(StudentCardsCallbacks callbacks, QWidget *parent)
    : QListView(parent)
    , m_callbacks(std::move(callbacks))
    , m_model(new StudentCardsModel(this))
{
    setObjectName(QStringLiteral("student-cards"));
    setAccessibleName(QStringLiteral("Öğrenci kartları"));
    setModel(m_model);
    m_delegate = new StudentCardDelegate(this);
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // All cards have one height, so the view can take one size hint for every row.
    setUniformItemSizes(true);
    // Without tracking, move events come only while a button is held, and the hand cursor would
    // not follow the pointer.
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
}

void StudentCards::setStudents(StudentRowList students)
{
    m_model->setStudents(std::move(students));
}

// The view's flag drives hit-testing and the delegate's drives painting, so they must change
// together or clicks would miss the drawn link and button.
void StudentCards::setDensity(const StudentListDensity &density)
{
    if (m_compact == density.compact)
        return;
    m_compact = density.compact;
    m_delegate->setCompact(m_compact);
    // The rows take the new card height.
    scheduleDelayedItemsLayout();
    viewport()->update();
}

// visualRect is in viewport coordinates and follows scrolling, so the result can be compared
// directly with mouse positions. The row must exist, as student() does not check it.
QRect StudentCards::nameRect(int row) const
{
    return StudentCardDelegate::nameRect(visualRect(m_model->index(row)), m_model->student(row), m_compact);
}

QRect StudentCards::menuRect(int row) const
{
    return StudentCardDelegate::menuRect(visualRect(m_model->index(row)), m_compact);
}

void StudentCards::mouseMoveEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    bool overLink = false;
    if (index.isValid()) {
        overLink = nameRect(index.row()).contains(event->position().toPoint()) ||
                   menuRect(index.row()).contains(event->position().toPoint());
    }
    viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QListView::mouseMoveEvent(event);
}

// The base class handles the release first. Only the left button acts, and clicks on the card
// outside the name and the menu button do nothing more.
void StudentCards::mouseReleaseEvent(QMouseEvent *event)
{
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (!index.isValid())
        return;
    if (menuRect(index.row()).contains(at))
        openActionMenu(index.row());
    else if (nameRect(index.row()).contains(at) && m_callbacks.onOpen)
        m_callbacks.onOpen(m_model->student(index.row()).id);
}

// Enter is consumed even without an onOpen callback and does not reach the base class. Without a
// current card, every key goes to the base class.
void StudentCards::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex index = currentIndex();
    if (index.isValid() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        if (m_callbacks.onOpen)
            m_callbacks.onOpen(m_model->student(index.row()).id);
        return;
    }
    if (index.isValid() && event->key() == Qt::Key_Menu) {
        openActionMenu(index.row());
        return;
    }
    QListView::keyPressEvent(event);
}

// Returns null for a row outside the list. popup() does not wait, so the menu is still open when
// the pointer is returned, placed under the card's menu button.
QMenu *StudentCards::openActionMenu(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return nullptr;
    QMenu *menu = createStudentActionMenu(this, m_model->student(row), false, m_callbacks.onAction);
    const QRect button = menuRect(row);
    menu->popup(viewport()->mapToGlobal(button.bottomLeft()));
    return menu;
}

} // namespace kav
