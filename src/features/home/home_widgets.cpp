/*
 * Draws the dashboard's cards, list rows, banner and icons, and places cards in wrapping runs. A
 * row on the page and a row in a dialog's list go through the same pair, homeRowHeight for
 * measuring and paintHomeRow for drawing, so the two must stay in step. Icons are drawn on a
 * 24-unit grid by paintHomeIcon and kept in function-local caches. WrapRow uses one routine both
 * to answer height questions and to move its children. The banner's hand is made once on a worker
 * thread, and each mark shares that future and repaints when it finishes. All else here belongs to
 * the UI thread.
 */
#include "features/home/home_widgets.h"

#include "core/support/work_pool.h"
#include "core/widgets/grid_icon.h"
#include "core/widgets/theme.h"
#include "features/home/home_text.h"
#include "features/shell/shell_icons.h"

#include <QApplication>
#include <QEvent>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace kav {

namespace {

// Row metrics in logical pixels, read by measuring and painting alike, so a change here moves both
// together.
constexpr int kRowPadX = 12;
constexpr int kRowPadY = 8;
constexpr int kAvatar = 36;
constexpr int kChevron = 18;

// Shared by homeRowHeight and paintHomeRow: the height is only right if it is measured with the
// font that is drawn.
QFont titleFont()
{
    return Theme::font(typeSize::body, QFont::DemiBold);
}
// Bold text is wider than normal text and may wrap earlier, so measuring and drawing must pass the
// same flag. Trailing text uses the bold form in both places.
QFont lineFont(bool emphasis)
{
    return Theme::font(typeSize::small + 1, emphasis ? QFont::Bold : QFont::Normal);
}

// Outlines on a 24-unit grid of the icons the shell has none of.
QPainterPath outlineOf(HomeIcon icon)
{
    QPainterPath p;
    switch (icon) {
    case HomeIcon::sparkle:
        // Each side of the star is a curve whose control point lies near the centre (10, 10),
        // which pulls the side inwards and leaves four sharp tips. The smaller star below is built
        // the same way round (18, 17.5).
        p.moveTo(10, 3), p.quadTo(11, 9, 17, 10), p.quadTo(11, 11, 10, 17), p.quadTo(9, 11, 3, 10);
        p.quadTo(9, 9, 10, 3);
        p.moveTo(18, 14), p.quadTo(18.5, 17, 21, 17.5), p.quadTo(18.5, 18, 18, 21), p.quadTo(17.5, 18, 15, 17.5);
        p.quadTo(17.5, 17, 18, 14);
        break;
    case HomeIcon::banknotes:
        p.addRoundedRect(QRectF(2.5, 6, 19, 12), 2, 2);
        p.addEllipse(QPointF(12, 12), 2.8, 2.8);
        // A stroke 0.1 units long, with the round caps set in paintHomeIcon, shows as a dot; the
        // warning sign's dot is made this way too.
        p.moveTo(6, 9.5), p.lineTo(6, 9.6), p.moveTo(18, 14.4), p.lineTo(18, 14.5);
        p.moveTo(4.5, 20.5), p.lineTo(19.5, 20.5);
        break;
    case HomeIcon::barChart:
        p.moveTo(4, 20), p.lineTo(20, 20);
        p.addRect(QRectF(6, 11, 3, 9)), p.addRect(QRectF(10.5, 5, 3, 15)), p.addRect(QRectF(15, 14, 3, 6));
        break;
    case HomeIcon::warning:
        p.moveTo(12, 3.5), p.lineTo(21.5, 20), p.lineTo(2.5, 20), p.closeSubpath();
        p.moveTo(12, 9.5), p.lineTo(12, 14), p.moveTo(12, 17), p.lineTo(12, 17.1);
        break;
    case HomeIcon::wallet:
        p.addRoundedRect(QRectF(3, 6, 18, 14), 2.5, 2.5);
        p.moveTo(5, 6), p.lineTo(16, 3), p.lineTo(17, 6);
        p.addRoundedRect(QRectF(14.5, 11, 6.5, 4.5), 1.5, 1.5);
        break;
    case HomeIcon::chevron:
        p.moveTo(9, 5), p.lineTo(16, 12), p.lineTo(9, 19);
        break;
    // The kinds that paintHomeIcon hands to the shell's painter have no outline here and give an
    // empty path.
    default:
        break;
    }
    return p;
}

// Hands three kinds to the shell's painter and strokes the others from outlineOf, fitted to the
// shorter side of the box and centred in it. The caller's painter state is restored afterwards.
void paintHomeIcon(QPainter &painter, HomeIcon icon, const QRectF &box, const QColor &color)
{
    switch (icon) {
    case HomeIcon::people:
        return paintShellIcon(painter, ShellIcon::people, box, color);
    case HomeIcon::history:
        return paintShellIcon(painter, ShellIcon::history, box, color);
    case HomeIcon::chat:
        return paintShellIcon(painter, ShellIcon::chat, box, color);
    default:
        break;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A box of 26 by 20 gives a side of 20: the outline starts 3 units in from the left, and the
    // 1.8 pen is scaled with it to 1.8 * 20 / 24 = 1.5.
    const double side = std::min(box.width(), box.height());
    // Moved before scaling, because the offset is in the caller's units and not in grid units.
    painter.translate(box.center() - QPointF(side / 2, side / 2));
    painter.scale(side / 24.0, side / 24.0);
    painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Callers arrive with a brush set, as StatCard does after filling its card; without this the
    // outline would be filled.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outlineOf(icon));
    painter.restore();
}

QLabel *iconLabel(HomeIcon icon, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(homeIconPixmap(icon, color, size));
    label->setFixedSize(size, size);
    return label;
}

} // namespace

// Answers from a cache keyed by icon, colour with alpha, size and pixel ratio, and draws only on a
// miss. Other ratios than 1 and 2, such as 1.5, are left to QIcon's own choice among the drawn
// sizes.
QPixmap homeIconPixmap(HomeIcon icon, const QColor &color, int size)
{
    // At the usual ratios the one pixmap the icon would pick, drawn alone as it draws it;
    // the icon draws eight.
    const qreal ratio = qApp->devicePixelRatio();
    if (ratio != 1.0 && ratio != 2.0)
        return homeIcon(icon, color).pixmap(QSize(size, size));
    // Has no lock, so only the UI thread may come here. Entries stay until the program ends, one
    // for each distinct combination.
    static std::map<std::tuple<int, QRgb, int, qreal>, QPixmap> made;
    const auto key = std::make_tuple(int(icon), color.rgba(), size, ratio);
    if (const auto found = made.find(key); found != made.end())
        return found->second;
    const QPixmap pixmap =
        gridPixmap([&](QPainter &painter) { paintHomeIcon(painter, icon, QRectF(0, 0, 24, 24), color); }, size, ratio);
    made.emplace(key, pixmap);
    return pixmap;
}

QIcon homeIcon(HomeIcon icon, const QColor &color)
{
    // Made once per icon and colour: the page is built anew each time its section is chosen.
    static QHash<QPair<int, QRgb>, QIcon> made;
    // The alpha is part of the key, so two colours that differ only in opacity do not share an
    // icon.
    const QPair<int, QRgb> key(int(icon), color.rgba());
    if (const auto found = made.constFind(key); found != made.cend())
        return *found;
    const QIcon drawn = gridIcon([=](QPainter &painter) { paintHomeIcon(painter, icon, QRectF(0, 0, 24, 24), color); },
                                 {16, 20, 24, 32});
    made.insert(key, drawn);
    return drawn;
}

// ---- StatCard ----

StatCard::StatCard(HomeIcon icon, const QString &label, const QColor &accent, QWidget *parent)
    : QAbstractButton(parent)
    , m_icon(icon)
    , m_accent(accent)
{
    // The label is kept as the button's own text: label() reads it back and setValue builds the
    // accessible name from it.
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(cardHeight);
}

// Builds the accessible name from text() each time, so repeated calls replace the value instead of
// appending: label "Today" and value "12" are read as "Today: 12".
void StatCard::setValue(const QString &value)
{
    m_value = value;
    setAccessibleName(text() + QStringLiteral(": ") + value);
    update();
}

// Paints the whole button without the base class, from the back to the front: card, focus ring,
// icon, then label and value, each placed below the one before.
void StatCard::paintEvent(QPaintEvent *)
{
    const ColorScheme &scheme = Theme::scheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 1-pixel pen is centred on its path. For a card 240 wide the path runs from 0.5 to 239.5,
    // so the border fills the outermost pixels exactly; on the bare rect half of it would be
    // clipped.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(m_hovered ? m_accent.lighter(150) : scheme.outlineVariant, 1));
    painter.setBrush(scheme.surfaceContainerLowest);
    painter.drawRoundedRect(box, radius::large, radius::large);
    if (hasFocus()) {
        painter.setPen(QPen(scheme.primary, 2));
        painter.setBrush(Qt::NoBrush);
        // The path now lies 2 pixels inside the card, so the 2-pixel pen covers pixels 1 to 3 and
        // the ring sits right inside the border without hiding it.
        painter.drawRoundedRect(box.adjusted(1.5, 1.5, -1.5, -1.5), radius::large - 1, radius::large - 1);
    }
    const int pad = spacing::lg + 2;
    paintHomeIcon(painter, m_icon, QRectF(pad, pad, 26, 26), m_accent);
    // The plain, locale-independent upper case: a dotted "i" becomes "I".
    QFont labelFont = Theme::font(typeSize::small, QFont::Bold);
    // Must come before the QFontMetrics below, which takes the font as it is then; otherwise the
    // elision would ignore the extra spacing.
    labelFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    painter.setFont(labelFont);
    painter.setPen(scheme.onSurfaceVariant);
    const QFontMetrics labelMetrics(labelFont);
    // The label starts below the 26-pixel icon, and the value in turn starts below the label's
    // measured height, so a taller font pushes it down instead of overlapping.
    const int labelTop = pad + 26 + spacing::sm + 2;
    painter.drawText(QRect(pad, labelTop, width() - 2 * pad, labelMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     labelMetrics.elidedText(text().toUpper(), Qt::ElideRight, width() - 2 * pad));
    const QFont valueFont = Theme::font(typeSize::display, QFont::ExtraBold);
    painter.setFont(valueFont);
    painter.setPen(m_accent);
    const QFontMetrics valueMetrics(valueFont);
    painter.drawText(QRect(pad, labelTop + labelMetrics.height() + 2, width() - 2 * pad, valueMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     valueMetrics.elidedText(m_value, Qt::ElideRight, width() - 2 * pad));
}

// paintEvent takes the border colour from this flag, so entering and leaving must each ask for a
// repaint.
void StatCard::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void StatCard::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- DashboardSection ----

DashboardSection::DashboardSection(const QString &title, HomeIcon icon, QWidget *parent)
    : QWidget(parent)
    , m_title(new QLabel(title, this))
    , m_body(new QVBoxLayout(this))
{
    Theme::setCard(this);
    m_body->setContentsMargins(spacing::lg, spacing::md, spacing::lg, spacing::lg);
    m_body->setSpacing(spacing::sm);
    auto *header = new QHBoxLayout;
    header->setSpacing(spacing::sm);
    header->addWidget(iconLabel(icon, Theme::scheme().primary, 20, this));
    m_title->setObjectName(QStringLiteral("home-section-title"));
    m_title->setAccessibleName(title);
    m_title->setFont(Theme::font(typeSize::title, QFont::Bold));
    // A long title grows downwards instead of forcing the card wider.
    m_title->setWordWrap(true);
    header->addWidget(m_title, 1);
    m_body->addLayout(header);
    auto *divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(
        QStringLiteral("background-color: %1; border: none;").arg(Theme::scheme().outlineVariant.name()));
    m_body->addWidget(divider);
    // Sections of one run share its height; their content stays at the top.
    m_body->addStretch(1);
}

QString DashboardSection::title() const
{
    return m_title->text();
}

// Null just clears the section. The widget passed in must not be the one already shown, since the
// old content is scheduled for deletion first.
void DashboardSection::setContent(QWidget *content)
{
    if (m_content) {
        m_body->removeWidget(m_content);
        // deleteLater leaves the old widget a child until the event loop runs, so it is hidden to
        // keep it from showing at its old place. Deferring also lets the old content's own signal
        // handler trigger the replacement.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    if (content) {
        content->setParent(this);
        // The last item is the stretch, so the content goes just before it: with header, divider
        // and stretch the count is 3, the content lands at index 2 and the stretch moves to 3.
        m_body->insertWidget(m_body->count() - 1, content);
        // setParent hides a widget, so it has to be shown again explicitly.
        content->show();
    }
}

// ---- rows ----

QString HomeRowContent::accessibleText() const
{
    // Title "A", lines "B" and "C" and trailing "D" give "A, B, C, D". An empty trailing text is
    // skipped so that the result does not end in a comma; the avatar is left out.
    QStringList parts{title};
    for (const HomeRowLine &line : lines)
        parts << line.text;
    if (!trailing.isEmpty())
        parts << trailing;
    return parts.join(QStringLiteral(", "));
}

namespace {

// Offset from the row's left edge: 12 without an avatar, 12 + 36 + 12 = 60 with one.
int textLeft(const HomeRowContent &row)
{
    return kRowPadX + (row.avatar.isEmpty() ? 0 : kAvatar + kRowPadX);
}

// Right end of the text, as an offset from the row's left edge. A row 320 wide with neither
// chevron nor trailing text gives 308; each of those takes its own width and a gap off that.
int textRight(const HomeRowContent &row, int width)
{
    int right = width - kRowPadX - (row.chevron ? kChevron + spacing::xs : 0);
    if (!row.trailing.isEmpty())
        right -= QFontMetrics(lineFont(true)).horizontalAdvance(row.trailing) + spacing::md;
    return right;
}

} // namespace

// Adds up the title, then 2 pixels and the wrapped height of each line, and takes at least the
// avatar's height. With a title 20 high and one line of 17 that is 20 + 2 + 17 = 39, more than the
// avatar's 36, so the row is 39 + 16 = 55 high.
int homeRowHeight(const HomeRowContent &row, int width)
{
    // A long trailing text on a narrow row could leave no width or a negative one. paintHomeRow
    // applies the same floor of 40, which keeps both line counts equal.
    const int textWidth = std::max(40, textRight(row, width) - textLeft(row));
    int height = QFontMetrics(titleFont()).height();
    for (const HomeRowLine &line : row.lines) {
        const QFont font = lineFont(line.emphasis);
        // A line of at most one line takes one: a text's first line always exists and ends
        // elided; only longer ones are laid out to count their lines.
        const int count = line.maxLines == 1 ? 1 : int(wrappedLines(font, line.text, textWidth, line.maxLines).size());
        height += 2 + count * QFontMetrics(font).height();
    }
    if (!row.avatar.isEmpty())
        height = std::max(height, kAvatar);
    return height + 2 * kRowPadY;
}

// Must repeat homeRowHeight's steps: same fonts, same 2-pixel gaps, same wrapping width. All
// positions start from rect, because a list view passes rows at any offset, while HomeRow passes
// one at the origin.
void paintHomeRow(QPainter &painter, const QRect &rect, const HomeRowContent &row, bool hovered, bool focused)
{
    const ColorScheme &scheme = Theme::scheme();
    // A list view paints many rows with one painter, so the pen, font and hints set here must not
    // reach the next row.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovered || focused) {
        painter.setPen(focused ? QPen(scheme.primary, 1.5) : Qt::NoPen);
        // Focus without hover draws only the ring, hover without focus only the fill.
        painter.setBrush(hovered ? QColor(colors::slate50) : Qt::transparent);
        painter.drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), radius::medium, radius::medium);
    }
    const int left = rect.left() + textLeft(row);
    const int right = rect.left() + textRight(row, rect.width());
    const int textWidth = std::max(40, right - left);
    if (!row.avatar.isEmpty()) {
        const QRectF circle(rect.left() + kRowPadX, rect.center().y() - kAvatar / 2.0, kAvatar, kAvatar);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(colors::indigo50));
        painter.drawEllipse(circle);
        painter.setPen(QColor(colors::indigo600));
        painter.setFont(Theme::font(typeSize::body, QFont::Bold));
        painter.drawText(circle, Qt::AlignCenter, row.avatar);
    }
    int y = rect.top() + kRowPadY;
    const QFont title = titleFont();
    painter.setFont(title);
    painter.setPen(scheme.onSurface);
    const QFontMetrics titleMetrics(title);
    painter.drawText(QRect(left, y, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(row.title, Qt::ElideRight, textWidth));
    y += titleMetrics.height();
    for (const HomeRowLine &line : row.lines) {
        y += 2;
        const QFont font = lineFont(line.emphasis);
        const QFontMetrics metrics(font);
        painter.setFont(font);
        painter.setPen(line.emphasis ? QColor(colors::red600) : scheme.onSurfaceVariant);
        for (const QString &text : wrappedLines(font, line.text, textWidth, line.maxLines)) {
            painter.drawText(QRect(left, y, textWidth, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
            y += metrics.height();
        }
    }
    // QRect::right() is left + width - 1, so for a row 320 wide at 0 the edge is 319 - 12 = 307.
    int edge = rect.right() - kRowPadX;
    if (row.chevron) {
        paintHomeIcon(painter, HomeIcon::chevron,
                      QRectF(edge - kChevron, rect.center().y() - kChevron / 2.0, kChevron, kChevron),
                      scheme.onSurfaceVariant);
        // The same amount textRight takes off for the chevron, so the trailing text keeps its full
        // width in the box between right and edge.
        edge -= kChevron + spacing::xs;
    }
    if (!row.trailing.isEmpty()) {
        painter.setFont(lineFont(true));
        painter.setPen(QColor(colors::red600));
        painter.drawText(QRect(right, rect.top(), edge - right, rect.height()), Qt::AlignRight | Qt::AlignVCenter,
                         row.trailing);
    }
    painter.restore();
}

HomeRow::HomeRow(HomeRowContent content, QWidget *parent)
    : QAbstractButton(parent)
    , m_content(std::move(content))
{
    setText(m_content.title);
    setAccessibleName(m_content.accessibleText());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Fixed applies to the height a layout gets from heightForWidth: the row is never stretched
    // beyond it, while its width may vary.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Measures a width once and then answers from m_heights, with one entry for each distinct width
// asked for. The field is mutable because this method is const.
int HomeRow::heightForWidth(int width) const
{
    auto found = m_heights.constFind(width);
    if (found == m_heights.cend())
        found = m_heights.insert(width, homeRowHeight(m_content, width));
    return *found;
}

void HomeRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintHomeRow(painter, rect(), m_content, m_hovered, hasFocus());
}

void HomeRow::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void HomeRow::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

HomeRowModel::HomeRowModel(std::vector<HomeRowContent> rows, QObject *parent)
    : QAbstractListModel(parent)
    , m_rows(std::move(rows))
{}

// Rows have no children, so a valid parent must give 0 in a flat list.
int HomeRowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant HomeRowModel::data(const QModelIndex &index, int role) const
{
    // A valid index has no negative row, so only the upper bound is left to check before indexing
    // the vector.
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const HomeRowContent &row = m_rows[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return row.title;
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:
        return row.accessibleText();
    case StudentIdRole:
        return row.studentId;
    default:
        return {};
    }
}

// Keeps a plain pointer: the model must live as long as the delegate paints. homeRowListView
// ensures this by making both children of the view.
HomeRowDelegate::HomeRowDelegate(const HomeRowModel *model, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
{}

// Takes the row straight from m_model by number, without a bounds check, so the view must show
// this very model and not a sorting or filtering proxy.
void HomeRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    paintHomeRow(*painter, option.rect, m_model->row(index.row()), option.state & QStyle::State_MouseOver,
                 option.state & QStyle::State_HasFocus);
}

// The option's rect is not used; rows are measured at m_width. That must match the width they are
// painted at, or lines wrap differently from what was measured.
QSize HomeRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    return {m_width, homeRowHeight(m_model->row(index.row()), m_width)};
}

// ---- WrapRow ----

WrapRow::WrapRow(Widths widths, int spacing, QWidget *parent)
    : QWidget(parent)
    , m_widths(std::move(widths))
    , m_spacing(spacing)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The order of calls sets the index handed to the width function. setParent hides the widget,
// hence the show().
void WrapRow::addWidget(QWidget *widget)
{
    widget->setParent(this);
    m_widgets << widget;
    widget->show();
    updateGeometry();
}

QSize WrapRow::sizeHint() const
{
    return {400, heightForWidth(400)};
}

// Fills runs from the left and returns the total height; children are moved only when apply is
// true, so heightForWidth can call it freely. With width 640, spacing 16 and items of 200, three
// stand at 0, 216 and 432; the fourth would start at 648, so it opens a new run.
int WrapRow::arrange(int width, bool apply) const
{
    int x = 0;
    int y = 0;
    int runHeight = 0;
    QList<QWidget *> run;
    // A run's height is known only when its last widget has been measured, so its widgets are
    // stretched to it afterwards. It must run before runHeight is reset.
    auto closeRun = [&] {
        if (apply)
            for (QWidget *w : run)
                w->setGeometry(w->x(), w->y(), w->width(), runHeight);
        run.clear();
    };
    for (int i = 0; i < m_widgets.size(); ++i) {
        QWidget *w = m_widgets[i];
        // isHidden is true only for widgets hidden explicitly. Testing isVisible would skip
        // everything while the page itself is not yet shown. A skipped widget still uses up its
        // index.
        if (w->isHidden())
            continue;
        // The inner max keeps the upper bound from falling below 0, for which std::clamp is
        // undefined.
        const int itemWidth = std::clamp(m_widths(width, i), 0, std::max(width, 0));
        // The first widget of a run is placed whatever its width. The spare pixel allows for
        // rounding: two halves of 601 with spacing 16, rounded up to 293, end at 602 and still
        // share a run.
        if (x > 0 && x + itemWidth > width + 1) {
            closeRun();
            y += runHeight + m_spacing;
            x = 0;
            runHeight = 0;
        }
        const int h = w->hasHeightForWidth() ? w->heightForWidth(itemWidth) : w->sizeHint().height();
        // Respects a minimum height set on the widget, and the 0 catches a negative hint.
        const int itemHeight = std::max({h, w->minimumHeight(), 0});
        if (apply) {
            w->setGeometry(x, y, itemWidth, itemHeight);
            run << w;
        }
        runHeight = std::max(runHeight, itemHeight);
        x += itemWidth + m_spacing;
    }
    // No later widget closes the last run. The sum below adds no spacing after it, and gives 0
    // when nothing is shown.
    closeRun();
    return y + runHeight;
}

void WrapRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(width(), true);
}

bool WrapRow::event(QEvent *event)
{
    // A child's content changed its height.
    if (event->type() == QEvent::LayoutRequest) {
        // The first call tells the parent that the needed height may have changed. Placing the
        // children at once is still needed, because no resize event follows if this widget's size
        // stays the same.
        updateGeometry();
        arrange(width(), true);
    }
    return QWidget::event(event);
}

// ---- WelcomeBanner ----

namespace {

constexpr int kWaveSide = 56;

// "👋" where the font has it, else our own waving hand.
void paintWave(QPainter &painter, const QRect &rect, const QFont &font)
{
    painter.setRenderHint(QPainter::Antialiasing);
    if (QFontMetrics(font).inFontUcs4(0x1F44B)) {
        painter.setFont(font);
        painter.drawText(rect, Qt::AlignCenter, QStringLiteral("👋"));
        return;
    }
    // The drawn hand uses coordinates around the centre. Only the rect's size is used here, so it
    // must start at (0, 0), as wavePicture's does.
    painter.translate(rect.width() / 2.0, rect.height() / 2.0 + 2);
    painter.rotate(-18);
    const QColor skin(colors::amber500);
    painter.setPen(QPen(QColor(colors::amber700), 1.2));
    painter.setBrush(skin);
    painter.drawRoundedRect(QRectF(-11, -4, 22, 20), 8, 8);
    // Left, top and length of each finger. Top plus length is -4 for all four, the palm's upper
    // edge, and the 6 added below make them overlap the palm so no gap shows.
    const double fingers[][3] = {{-10, -14, 10}, {-4.5, -19, 15}, {1, -18, 14}, {6.5, -14, 10}};
    for (const auto &f : fingers)
        painter.drawRoundedRect(QRectF(f[0], f[1], 5, f[2] + 6), 2.5, 2.5);
    // The thumb's extra turn must not carry over to the motion lines drawn after it.
    painter.save();
    painter.rotate(-40);
    painter.drawRoundedRect(QRectF(-2, 4, 5, 13), 2.5, 2.5);
    painter.restore();
    painter.setPen(QPen(QColor(255, 255, 255, 200), 1.6, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, so 90 * 16 is a quarter circle: this one
    // from the top to the left, the next from the right to the top.
    painter.drawArc(QRectF(-24, -26, 12, 12), 90 * 16, 90 * 16);
    painter.drawArc(QRectF(12, -26, 12, 12), 0, 90 * 16);
}

// The mark's picture, made once on the work pool (UI thread callers only): asking whether the
// fonts have the emoji walks fontconfig's fallbacks, and its first drawing shapes it and decodes
// its colour bitmap, some 120 million instructions that a paint must not spend.
const QFuture<QImage> &wavePicture()
{
    // The lambda runs on the first call only; later calls get the same future, whether it is
    // finished or not.
    static const QFuture<QImage> picture = [] {
        // The screen and the theme's font are read here on the calling thread and captured by
        // value, so the worker touches neither.
        const QScreen *screen = QGuiApplication::primaryScreen();
        const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
        return QtConcurrent::run(workPool(), [font = Theme::font(40), ratio] {
            // A QImage, since unlike a QPixmap it may be painted outside the UI thread. At ratio 2
            // it has 112 by 112 pixels but is still drawn in 56 logical units.
            QImage image(QSize(kWaveSide, kWaveSide) * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            // A new QImage holds uninitialised memory, so it has to be cleared before painting.
            image.fill(Qt::transparent);
            QPainter painter(&image);
            paintWave(painter, QRect(0, 0, kWaveSide, kWaveSide), font);
            return image;
        });
    }();
    return picture;
}

class WaveMark : public QWidget {
public:
    explicit WaveMark(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("home-welcome-wave"));
        setAccessibleName(QStringLiteral("👋"));
        setFixedSize(kWaveSide, kWaveSide);
        if (!wavePicture().isFinished()) {
            auto *watcher = new QFutureWatcher<QImage>(this);
            // Connected before setFuture, so a picture finished in between is not missed. With
            // this as context the callback is dropped if the mark is destroyed first.
            connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
                watcher->deleteLater();
                update();
            });
            watcher->setFuture(wavePicture());
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Until the picture is made the place stays empty; it is drawn as soon as it is.
        if (!wavePicture().isFinished())
            return;
        QPainter painter(this);
        // result() would block the UI thread on an unfinished future; the check above rules that
        // out.
        painter.drawImage(rect(), wavePicture().result());
    }
};

} // namespace

bool WelcomeBanner::wavePictureReady()
{
    return wavePicture().isFinished();
}

void WelcomeBanner::lookUpWaveAhead()
{
    // The future is ignored: the call matters only for starting the work the first time.
    wavePicture();
}

WelcomeBanner::WelcomeBanner(QWidget *parent)
    : QWidget(parent)
    , m_greeting(new QLabel(this))
    , m_subtitle(new QLabel(this))
{
    setObjectName(QStringLiteral("home-welcome"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
    row->setSpacing(spacing::lg);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(spacing::xs);
    m_greeting->setObjectName(QStringLiteral("home-welcome-title"));
    m_greeting->setWordWrap(true);
    m_greeting->setStyleSheet(QStringLiteral("color: white; font-size: %1px; font-weight: 800;").arg(24));
    m_subtitle->setObjectName(QStringLiteral("home-welcome-subtitle"));
    m_subtitle->setWordWrap(true);
    m_subtitle->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 220); font-size: %1px;").arg(typeSize::body));
    texts->addWidget(m_greeting);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    row->addWidget(new WaveMark(this), 0, Qt::AlignVCenter);
}

void WelcomeBanner::setTexts(const QString &greeting, const QString &subtitle)
{
    m_greeting->setText(greeting);
    m_greeting->setAccessibleName(greeting);
    m_subtitle->setText(subtitle);
    m_subtitle->setAccessibleName(subtitle);
    setAccessibleName(greeting + QStringLiteral(" ") + subtitle);
}

void WelcomeBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Built from the current rect on each paint, so the colours always run from corner to corner
    // whatever the banner's size.
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, QColor(colors::blue600));
    gradient.setColorAt(1, QColor(colors::indigo600));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(rect()), radius::extraLarge, radius::extraLarge);
}

// The view owns the model and the delegate as children, so deleting the view frees all three.
QListView *homeRowListView(std::vector<HomeRowContent> rows, int width, QWidget *parent)
{
    auto *view = new QListView(parent);
    auto *model = new HomeRowModel(std::move(rows), view);
    auto *delegate = new HomeRowDelegate(model, view);
    // Set before the view gets the delegate, so that no row is measured at the default width.
    delegate->setWidth(width);
    view->setModel(model);
    view->setItemDelegate(delegate);
    // Lets the hover highlight follow the pointer while no button is pressed.
    view->setMouseTracking(true);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setFrameShape(QFrame::NoFrame);
    view->setStyleSheet(QStringLiteral("QListView { border: none; background: transparent; }"));
    return view;
}

} // namespace kav
