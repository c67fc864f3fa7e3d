/*
 * Shows a list of students one page at a time in a table with sortable, resizable columns and
 * paging buttons. The widget holds the list, the column layout and the index of the first row;
 * setData and setPage both end in showPage, which gives the model a window onto the shared list
 * and then sets the widths. The model turns a row and a column key into text, colours and fonts,
 * and the delegate paints from those roles. Sort requests and width changes leave through
 * callbacks, so a new order comes back with the next setData.
 */
#include "features/students/student_table_model.h"

#include "features/students/student_cards.h"

#include "core/formatters/display_text.h"
#include "core/formatters/money_text.h"
#include "core/formatters/shown_text.h"
#include "core/widgets/current_item_focus.h"
#include "core/widgets/text_scale.h"
#include "core/widgets/theme.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kav {

namespace {

// These three keys mark the cells that the delegate draws by hand; the student and actions keys
// also decide what a click does.
const QString kStudentKey = QStringLiteral("student");
const QString kStatusKey = QStringLiteral("status");
const QString kActionsKey = QStringLiteral("actions");
constexpr int kPageButton = 32;

// "24 Saat".
QString hoursText(qint64 hours)
{
    return QString::number(hours) + QStringLiteral(" Saat");
}

QString orDash(const std::optional<QString> &value)
{
    // A missing value and an empty one look the same in the table.
    return value && !value->isEmpty() ? *value : QStringLiteral("-");
}

QFont cellFont(int weight = QFont::Normal)
{
    // The theme font gives family and weight; its size is replaced below by a scaled 11.5 px,
    // which rounds to 12 at a scale of 1. QFont rejects a pixel size of 0 or less, hence the lower
    // bound of 1.
    QFont font = Theme::font(typeSize::caption, QFont::Weight(weight));
    font.setPixelSize(std::max(1, int(std::round(scaledText(11.5)))));
    return font;
}

QToolButton *pageButton(const QString &text, const QString &tip, const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setToolTip(tip);
    // The button's text is a bare arrow sign, so a screen reader gets the tip as its name.
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setFixedSize(kPageButton, kPageButton);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// ---- model ----

void StudentTableModel::setPage(StudentRowList students, int firstRow, int rowCount, QStringList columns,
                                QString sortKey, bool ascending)
{
    // All six fields change between begin and end of the reset, so a view cannot read the new
    // columns against the old rows. Indexes taken before this call are invalid after it.
    beginResetModel();
    m_students = std::move(students);
    m_first = firstRow;
    m_count = rowCount;
    m_columns = std::move(columns);
    m_sortKey = std::move(sortKey);
    m_ascending = ascending;
    endResetModel();
    // Titles carry the sort arrow and so change with the sort key or direction. The last section
    // named here is the filler.
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

const StudentOverview &StudentTableModel::student(int row) const
{
    // Maps a row of the page to the whole list: with m_first at 25, row 3 is student 28. There is
    // no bounds check, so callers pass a row below rowCount() and have a list set.
    return (*m_students)[std::size_t(m_first + row)];
}

QString StudentTableModel::cellText(const QString &key, const StudentOverview &s)
{
    if (key == kStudentKey)
        return s.firstName + QLatin1Char(' ') + s.lastName;
    if (key == QLatin1String("tc"))
        return orDash(s.tc);
    if (key == QLatin1String("grade"))
        return orDash(s.gradeLevel);
    if (key == QLatin1String("phone"))
        return orDash(s.phone);
    if (key == QLatin1String("email"))
        return orDash(s.email);
    if (key == QLatin1String("total"))
        return figureText(overviewFigure(s, OverviewFigure::totalPrice), studentMoney);
    if (key == QLatin1String("earned"))
        return figureText(overviewFigure(s, OverviewFigure::earned), studentMoney);
    if (key == QLatin1String("due"))
        return figureText(overviewFigure(s, OverviewFigure::due), studentMoney);
    if (key == QLatin1String("paid"))
        return figureText(studentReceivedCents(s), studentMoney);
    if (key == QLatin1String("balance"))
        return figureText(overviewFigure(s, OverviewFigure::balance), studentMoney);
    if (key == QLatin1String("planned_hours"))
        return figureText(overviewFigure(s, OverviewFigure::totalHours), hoursText);
    if (key == QLatin1String("attended_hours"))
        return figureText(overviewFigure(s, OverviewFigure::attendedHours), hoursText);
    if (key == QLatin1String("registered"))
        return dateText(s.registrationDate);
    if (key == kStatusKey)
        return statusBadge(s).text;
    if (key == kActionsKey)
        return QStringLiteral("İşlemler");
    // An unknown key gives an empty cell.
    return {};
}

int StudentTableModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat, so a valid parent has no children. Without a list there are no rows,
    // whatever m_count holds.
    return parent.isValid() || !m_students ? 0 : m_count;
}

int StudentTableModel::columnCount(const QModelIndex &parent) const
{
    // One more than the shown keys: with 5 keys the filler is column 5, and m_columns has no entry
    // for it. Code that looks up a key by column must test for that first.
    return parent.isValid() ? 0 : int(m_columns.size()) + 1;
}

QVariant StudentTableModel::data(const QModelIndex &index, int role) const
{
    // The filler column has no data for any role. The test must stay ahead of the lookup in
    // m_columns below.
    if (!index.isValid() || index.column() >= m_columns.size())
        return {};
    const QString &key = m_columns[index.column()];
    const StudentOverview &s = student(index.row());
    const StudentColumn *column = studentColumn(key);
    switch (role) {
    case Qt::DisplayRole:
    // The tooltip carries the full text, so a value cut by the column width can still be read by
    // hovering.
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        return shownText(cellText(key, s));
    case StudentIdRole:
        return s.id;
    case ColumnKeyRole:
        return key;
    case BadgeBackgroundRole:
        return key == kStatusKey ? QVariant(statusBadge(s).background) : QVariant();
    case Qt::TextAlignmentRole:
        // The column is null for a key that studentColumn does not know; such a cell is aligned
        // left.
        return int((column && column->numeric ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    case Qt::ForegroundRole:
        if (key == QLatin1String("due"))
            return QColor(colors::red700);
        if (key == QLatin1String("paid"))
            return QColor(colors::emerald700);
        if (key == kStatusKey)
            return statusBadge(s).foreground;
        if (key == kStudentKey || key == kActionsKey)
            return Theme::scheme().primary;
        return Theme::scheme().onSurface;
    case Qt::FontRole:
        if (key == QLatin1String("due"))
            return cellFont(700);
        if (key == kStudentKey)
            return cellFont(QFont::DemiBold);
        // The delegate chooses the pill's font from its own compact flag when it paints, so this
        // role does not follow the list's density.
        if (key == kStatusKey)
            return StudentTableDelegate::badgeFont(false);
        return cellFont();
    default:
        return {};
    }
}

QVariant StudentTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The filler section is refused here, so its heading stays empty.
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return {};
    const StudentColumn *column = studentColumn(m_columns[section]);
    if (!column)
        return {};
    switch (role) {
    case Qt::DisplayRole: {
        QString title = column->title;
        // The arrow is part of the title because the header's own sort indicator is turned off in
        // StudentTable.
        if (column->key == m_sortKey)
            title += m_ascending ? QStringLiteral(" ↑") : QStringLiteral(" ↓");
        return title;
    }
    case Qt::ToolTipRole:
        return column->title + QStringLiteral(": genişliği sürükleyerek ayarlayın; çift tıklayarak sıfırlayın");
    case Qt::TextAlignmentRole:
        return int((column->numeric ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    case Qt::FontRole:
        return cellFont(600);
    default:
        return {};
    }
}

// ---- delegate ----

QFont StudentTableDelegate::badgeFont(bool compact)
{
    return Theme::font(compact ? typeSize::caption : 10, QFont::Bold);
}

void StudentTableDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QString key = index.data(StudentTableModel::ColumnKeyRole).toString();
    // Ordinary cells try the cached text first and fall back to the style. The filler cell has an
    // empty key and takes this way too; its empty text sends it on to the style.
    if (key != kStudentKey && key != kStatusKey && key != kActionsKey) {
        QStyleOptionViewItem opt(option);
        opt.rect = option.rect.adjusted(4, 0, -4, 0);
        opt.textElideMode = Qt::ElideRight;
        if (!paintFittingText(painter, opt, index))
            QStyledItemDelegate::paint(painter, opt, index);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect cell = option.rect.adjusted(4, 3, -4, -3);
    const QString text = index.data(Qt::DisplayRole).toString();
    const QColor ink = index.data(Qt::ForegroundRole).value<QColor>();
    QFont font = key == kStatusKey ? badgeFont(m_compact) : index.data(Qt::FontRole).value<QFont>();
    // The pill and the button have fixed heights that do not shrink with the row, so drawing is
    // clipped to the cell.
    painter->setClipRect(option.rect);
    if (key == kStatusKey) {
        painter->setFont(font);
        const QFontMetrics metrics(font);
        // The text gets the cell width less 12 and the pill is the text plus 14, capped at the
        // cell. In a cell 80 wide, a text of 40 makes a pill of 54, while a text cut to 68 makes
        // one of 80.
        const QString shown = metrics.elidedText(text, Qt::ElideRight, std::max(0, cell.width() - 12));
        const QRect pill(cell.left(), cell.center().y() - 9,
                         std::min(cell.width(), metrics.horizontalAdvance(shown) + 14), 18);
        painter->setPen(Qt::NoPen);
        painter->setBrush(index.data(StudentTableModel::BadgeBackgroundRole).value<QColor>());
        painter->drawRoundedRect(pill, 9, 9);
        painter->setPen(ink);
        painter->drawText(pill, Qt::AlignCenter, shown);
    } else if (key == kActionsKey) {
        QFont small = Theme::font(typeSize::caption, QFont::Medium);
        painter->setFont(small);
        const QRect button(cell.left(), cell.center().y() - 11, std::min(cell.width(), 58), 22);
        painter->setPen(QPen(Theme::scheme().outlineVariant, 1));
        painter->setBrush(Qt::NoBrush);
        // With antialiasing, the half pixel inset puts the 1 px outline on pixel centres; on whole
        // coordinates it would blur over two pixels.
        painter->drawRoundedRect(QRectF(button).adjusted(0.5, 0.5, -0.5, -0.5), radius::small, radius::small);
        painter->setPen(ink);
        painter->drawText(button, Qt::AlignCenter,
                          QFontMetrics(small).elidedText(text, Qt::ElideRight, button.width() - 4));
    } else {
        // The name as a link: two lines at most, cut with an ellipsis.
        painter->setFont(font);
        painter->setPen(ink);
        const QFontMetrics metrics(font);
        QString shown = text;
        if (metrics.horizontalAdvance(text) > cell.width()) {
            const int cut = metrics.elidedText(text, Qt::ElideNone, cell.width()).size();
            int space = int(text.lastIndexOf(QLatin1Char(' '), std::max(0, cut - 1)));
            if (space <= 0)
                space = cut;
            shown = text.left(space).trimmed() + QLatin1Char('\n') +
                    metrics.elidedText(text.mid(space).trimmed(), Qt::ElideRight, cell.width());
        }
        // Without a single-line flag drawText honours the line break, so two lines are centred in
        // the cell as one block.
        painter->drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
    painter->restore();
}

bool StudentTableDelegate::paintFittingText(QPainter *painter, const QStyleOptionViewItem &option,
                                            const QModelIndex &index) const
{
    // A hovered cell too: a style may mark it.
    constexpr QStyle::State whole =
        QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_Editing | QStyle::State_MouseOver;
    if (option.state & whole)
        return false;
    QStyleOptionViewItem opt(option);
    // Fills the copy from the model's roles. The foreground role ends up as the palette's Text
    // colour, which the pen uses further down.
    initStyleOption(&opt, index);
    constexpr QStyleOptionViewItem::ViewItemFeatures drawn =
        QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::WrapText;
    // The shortcut draws text and nothing else, so a cell with a check box, an icon, a background
    // or wrapping goes to the style. Empty text goes there too.
    if ((opt.features & drawn) || opt.backgroundBrush.style() != Qt::NoBrush || opt.text.isEmpty())
        return false;
    const QWidget *widget = opt.widget;
    const QStyle *style = widget ? widget->style() : QApplication::style();
    // The item's text area: the whole cell (nothing beside the text) less the style's margin.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect textRect = opt.rect.adjusted(margin, 0, -margin, 0);
    const ShapedText *text = shaped(opt.text, opt.font, opt.direction);
    // No shaped text means more than one line. A text wider than the area needs an ellipsis, which
    // the cached glyphs do not have.
    if (!text || text->naturalWidth > textRect.width())
        return false;
    // Placed as a line of the cell's width would place it.
    const Qt::Alignment align = QStyle::visualAlignment(opt.direction, opt.displayAlignment);
    // For an area starting at 7 and 90 wide, a text with an advance of 50 starts at 47 when
    // aligned right, at 27 when centred and at 7 otherwise. The alignment has been resolved for
    // the layout direction by then, so right means the right side of the screen.
    qreal x = textRect.x();
    if (align & Qt::AlignRight)
        x += textRect.width() - text->advance;
    else if (align & Qt::AlignHCenter)
        x += (textRect.width() - text->advance) / 2;
    // Only the top of this rectangle is used, for the vertical placement; x was worked out above
    // in fractions of a pixel.
    const QRect layoutRect = QStyle::alignedRect(Qt::LeftToRight, opt.displayAlignment,
                                                 QSizeF(textRect.width(), text->height).toSize(), textRect);
    // The colour group follows the cell's state, so text in a disabled table or an inactive window
    // takes the colour the palette has for it.
    QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
        group = QPalette::Inactive;
    painter->save();
    painter->setClipRect(opt.rect);
    painter->setPen(opt.palette.color(group, QPalette::Text));
    // Glyph positions are relative to the layout's origin and already include the baseline, so
    // each run is drawn from the top of the line.
    for (const QGlyphRun &run : text->runs)
        painter->drawGlyphRun(QPointF(x, layoutRect.top()), run);
    painter->restore();
    return true;
}

const StudentTableDelegate::ShapedText *StudentTableDelegate::shaped(const QString &text, const QFont &font,
                                                                     Qt::LayoutDirection direction) const
{
    // Cache keys hold a font's index in this list instead of the font. Fonts are appended and not
    // removed, so an index keeps its meaning for as long as cached entries use it.
    int fontIndex = int(m_shapedFonts.indexOf(font));
    if (fontIndex < 0) {
        fontIndex = int(m_shapedFonts.size());
        m_shapedFonts.append(font);
    }
    const ShapeKey key{text, fontIndex, direction};
    // The cache keeps ownership. A later insert may evict the entry, so callers use the pointer at
    // once and do not store it.
    if (const ShapedText *kept = m_shaped.object(key))
        return kept;
    QTextOption textOption;
    // Breaks happen at line separators in the text and not at a width, so the measured width is
    // that of the whole line.
    textOption.setWrapMode(QTextOption::ManualWrap);
    textOption.setTextDirection(direction);
    QTextLayout layout(text, font);
    layout.setTextOption(textOption);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // A text of more than one line is left to the style.
    const bool oneLine = line.isValid() && !layout.createLine().isValid();
    if (oneLine)
        line.setPosition(QPointF(0, 0));
    layout.endLayout();
    // Nothing is cached for such a text, so it is laid out again at each call before the style
    // takes over.
    if (!oneLine)
        return nullptr;
    // The glyph runs are copied out because the layout ends with this function. Each entry has the
    // default cost of 1, so the cache holds up to 1024 texts, and the entry just inserted is still
    // there when it is returned.
    auto *made = new ShapedText{layout.glyphRuns(), line.naturalTextWidth(), line.horizontalAdvance(), line.height()};
    m_shaped.insert(key, made);
    return made;
}

// ---- header ----

namespace {

// Headings cut with an ellipsis, numeric ones aligned right.
class StudentHeaderView : public QHeaderView {
public:
    using QHeaderView::QHeaderView;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override
    {
        if (!rect.isValid())
            return;
        QStyleOptionHeader opt;
        initStyleOption(&opt);
        opt.rect = rect;
        opt.section = logicalIndex;
        // For the filler section headerData gives an invalid value, which converts to 0, and the
        // text below is empty.
        opt.textAlignment =
            Qt::Alignment(model()->headerData(logicalIndex, orientation(), Qt::TextAlignmentRole).toInt());
        const QString text = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
        // Draws the background and borders, with this widget passed on so that its style sheet
        // applies. The heading is drawn afterwards, on top.
        style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
        const QFont font = model()->headerData(logicalIndex, orientation(), Qt::FontRole).value<QFont>();
        painter->save();
        painter->setFont(font);
        painter->setPen(Theme::scheme().onSurfaceVariant);
        // The right part of the heading is the line to drag.
        const QRect textRect = rect.adjusted(4, 0, -4 - std::min(12, rect.width()), 0);
        // A section 100 wide leaves 80 for the text: 4 on the left and 16 on the right. At 20 or
        // less nothing is left and the heading is skipped.
        if (textRect.width() > 0)
            painter->drawText(textRect, int(opt.textAlignment),
                              QFontMetrics(font).elidedText(text, Qt::ElideRight, textRect.width()));
        painter->restore();
    }
};

} // namespace

// ---- table ----

StudentTable::StudentTable(StudentTableCallbacks callbacks, QWidget *parent)
    : QWidget(parent)
    , m_callbacks(std::move(callbacks))
    , m_model(new StudentTableModel(this))
    , m_view(new QTableView(this))
{
    setObjectName(QStringLiteral("student-table"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    m_view->setObjectName(QStringLiteral("student-table-view"));
    m_view->setAccessibleName(QStringLiteral("Öğrenci listesi"));
    keepCurrentItemWithFocus(m_view);
    // Tab leaves the table (to the pager, the page and the sidebar); arrows move inside it.
    m_view->setTabKeyNavigation(false);
    m_view->setModel(m_model);
    m_delegate = new StudentTableDelegate(m_view);
    m_view->setItemDelegate(m_delegate);
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setShowGrid(false);
    // Wrapping would set the WrapText feature on each cell, and paintFittingText would then turn
    // all of them away.
    m_view->setWordWrap(false);
    m_view->setMouseTracking(true);
    // Scroll values must be pixels for dragging the rows: eventFilter subtracts mouse distances
    // from them directly.
    m_view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Replaces the view's own header, so it has to come before the header is fetched below;
    // settings and connections made on the earlier one would be lost.
    m_view->setHorizontalHeader(new StudentHeaderView(Qt::Horizontal, m_view));
    m_view->verticalHeader()->hide();
    const int text = int(std::round(scaledText(14)));
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // At a scale of 1 a row is 28 high and the header, set below, is 30.
    m_view->verticalHeader()->setDefaultSectionSize(text + 14);
    m_view->verticalHeader()->setMinimumSectionSize(text + 14);
    QHeaderView *header = m_view->horizontalHeader();
    header->setObjectName(QStringLiteral("student-table-header"));
    header->setMinimumSectionSize(0);
    header->setMaximumSectionSize(int(kMaxColumnWidth));
    header->setFixedHeight(text + 16);
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setTextElideMode(Qt::ElideRight);
    header->setSortIndicatorShown(false);
    // The last section is the filler, so it takes up the spare width and the real columns keep the
    // widths they were given.
    header->setStretchLastSection(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setStyleSheet(QStringLiteral("QHeaderView::section { background-color: %1; padding: 0px 4px;"
                                         " border: none; border-right: 1px solid %2; border-bottom: 1px solid %2; }")
                              .arg(QColor(colors::slate50).name(), Theme::scheme().outlineVariant.name()));
    // A double click on a column line restores that column, not a fit to its contents.
    QObject::disconnect(header, &QHeaderView::sectionHandleDoubleClicked, m_view, nullptr);
    // Mouse events arrive at the viewports, not at the header or the view, so the filter sits
    // there.
    header->viewport()->installEventFilter(this);
    m_view->viewport()->installEventFilter(this);
    layout->addWidget(m_view, 1);

    // Reports a width changed by the user. Resizes made by this class run with m_applying set and
    // are ignored; so is the filler, which has no key and changes with the window.
    connect(header, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        if (m_applying || section >= m_model->columns().size())
            return;
        m_resized = true;
        if (m_callbacks.onResize)
            m_callbacks.onResize(m_model->columns()[section], clampColumnWidth(size));
    });
    connect(header, &QHeaderView::sectionHandleDoubleClicked, this, [this](int section) {
        if (section >= m_model->columns().size())
            return;
        const StudentColumn *column = studentColumn(m_model->columns()[section]);
        if (!column)
            return;
        // The flag keeps resizeSection from reporting through the handler above. The default width
        // is then reported here once, unrounded, and the change is closed at once because it is
        // complete.
        m_applying = true;
        m_view->horizontalHeader()->resizeSection(section, int(column->defaultWidth));
        m_applying = false;
        if (m_callbacks.onResize)
            m_callbacks.onResize(column->key, column->defaultWidth);
        if (m_callbacks.onResizeEnd)
            m_callbacks.onResizeEnd();
    });
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
        if (section >= m_model->columns().size())
            return;
        const QString key = m_model->columns()[section];
        if (key == kActionsKey || !m_callbacks.onSort)
            return;
        // A click on the sorted column asks for the other direction, and a click on another column
        // asks for ascending. Nothing is sorted here; m_sortKey and m_ascending change when
        // setData is called.
        m_callbacks.onSort(key, key == m_sortKey ? !m_ascending : true);
    });
    connect(m_view, &QAbstractItemView::clicked, this, &StudentTable::onClicked);
    // Activation, such as Enter on the current cell, does the same as a click.
    connect(m_view, &QAbstractItemView::activated, this, &StudentTable::onClicked);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(0, 0, 0, 0);
    footer->addStretch(1);
    m_range = new QLabel(this);
    m_range->setObjectName(QStringLiteral("student-table-range"));
    Theme::setTextRole(m_range, TextRole::Muted);
    footer->addWidget(m_range);
    footer->addSpacing(8);
    m_firstButton =
        pageButton(QStringLiteral("«"), QStringLiteral("İlk sayfa"), QStringLiteral("student-page-first"), this);
    m_previous =
        pageButton(QStringLiteral("‹"), QStringLiteral("Önceki sayfa"), QStringLiteral("student-page-previous"), this);
    m_next =
        pageButton(QStringLiteral("›"), QStringLiteral("Sonraki sayfa"), QStringLiteral("student-page-next"), this);
    m_lastButton =
        pageButton(QStringLiteral("»"), QStringLiteral("Son sayfa"), QStringLiteral("student-page-last"), this);
    for (QToolButton *button : {m_firstButton, m_previous, m_next, m_lastButton})
        footer->addWidget(button);
    // The targets need no check of their own, since setPage clamps them.
    connect(m_firstButton, &QToolButton::clicked, this, [this] { setPage(0); });
    connect(m_previous, &QToolButton::clicked, this, [this] { setPage(page() - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { setPage(page() + 1); });
    connect(m_lastButton, &QToolButton::clicked, this, [this] { setPage(pageCount() - 1); });
    layout->addLayout(footer);
}

void StudentTable::setData(StudentRowList students, const StudentColumnLayout &layout, const QString &sortKey,
                           bool ascending)
{
    m_students = std::move(students);
    m_layout = layout;
    m_sortKey = sortKey;
    m_ascending = ascending;
    // m_firstRow is left alone, so a reload or a new sort stays on the same page if it still
    // exists.
    showPage();
}

void StudentTable::setDensity(const StudentListDensity &density)
{
    m_compact = density.compact;
    m_delegate->setCompact(density.compact);
    m_range->setFont(density.text());
    const int side = density.pick(kPageButton, StudentListDensity::compactControl);
    for (QToolButton *button : {m_firstButton, m_previous, m_next, m_lastButton}) {
        button->setFont(density.text());
        button->setFixedSize(side, side);
    }
    // The delegate reads its compact flag while painting, so a repaint is enough; the model does
    // not change.
    m_view->viewport()->update();
}

int StudentTable::pageCount() const
{
    const int total = m_students ? int(m_students->size()) : 0;
    // Rounds up, and an empty list still has one page: 0 and 25 students give 1, 26 give 2.
    return std::max(1, (total + rowsPerPage - 1) / rowsPerPage);
}

int StudentTable::page() const
{
    return m_firstRow / rowsPerPage;
}

void StudentTable::setPage(int page)
{
    // The index stays a multiple of rowsPerPage, which page() relies on. Page -1 becomes 0, and a
    // page past the end becomes the last.
    m_firstRow = std::clamp(page, 0, pageCount() - 1) * rowsPerPage;
    showPage();
}

void StudentTable::showPage()
{
    const int total = m_students ? int(m_students->size()) : 0;
    // The list may have shrunk since the last call. With 30 students and a first row of 50, the
    // view moves to row 25; with none it moves to 0.
    if (m_firstRow >= total)
        m_firstRow = (pageCount() - 1) * rowsPerPage;
    // The last page may be short: 30 students from row 25 on give 5 rows.
    const int count = std::clamp(total - m_firstRow, 0, rowsPerPage);
    const QStringList columns = m_layout.shownColumns();
    // Covers the model reset as well as the resizing, since both can make the header report new
    // widths. Without it the user's stored widths could be overwritten by values set here.
    m_applying = true;
    m_model->setPage(m_students, m_firstRow, count, columns, m_sortKey, m_ascending);
    QHeaderView *header = m_view->horizontalHeader();
    // Runs after the model has its new columns, because a section must exist before it can be
    // resized. The filler is left to stretch.
    for (int i = 0; i < columns.size(); ++i)
        header->resizeSection(i, int(std::round(m_layout.widthOf(columns[i]))));
    m_applying = false;
    m_view->scrollToTop();

    // Rows are counted from 1 for the reader: the second page of 30 students reads 26–30 / 30.
    m_range->setText(total == 0 ? QStringLiteral("0 öğrenci")
                                : QStringLiteral("%1–%2 / %3").arg(m_firstRow + 1).arg(m_firstRow + count).arg(total));
    m_range->setAccessibleName(m_range->text());
    const bool atStart = page() == 0;
    const bool atEnd = page() >= pageCount() - 1;
    m_firstButton->setEnabled(!atStart);
    m_previous->setEnabled(!atStart);
    m_next->setEnabled(!atEnd);
    m_lastButton->setEnabled(!atEnd);
}

bool StudentTable::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    const bool mouseEvent =
        type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease;
    if (watched == m_view->viewport() && mouseEvent) {
        // The rows scroll by dragging with the mouse as well; a drag is not a click.
        auto *mouse = static_cast<QMouseEvent *>(event);
        switch (type) {
        case QEvent::MouseButtonPress:
            if (mouse->button() == Qt::LeftButton) {
                m_pressAt = mouse->position().toPoint();
                // Scrolling is measured from the press, not from the last move, so rounding and
                // clamping do not add up during a drag.
                m_scrollAt = QPoint(m_view->horizontalScrollBar()->value(), m_view->verticalScrollBar()->value());
                m_panning = false;
            }
            break;
        case QEvent::MouseMove:
            if (mouse->buttons() & Qt::LeftButton) {
                const QPoint delta = mouse->position().toPoint() - m_pressAt;
                // A small tremble stays a click. Once past the platform's drag distance the drag
                // goes on, even if the mouse returns to its starting point.
                if (!m_panning && delta.manhattanLength() >= QApplication::startDragDistance())
                    m_panning = true;
                if (m_panning) {
                    // The content follows the mouse: moving 40 px to the left gives a delta of -40
                    // and raises the scroll value by 40.
                    m_view->horizontalScrollBar()->setValue(m_scrollAt.x() - delta.x());
                    m_view->verticalScrollBar()->setValue(m_scrollAt.y() - delta.y());
                    return true;
                }
            }
            break;
        case QEvent::MouseButtonRelease:
            // The release that ends a drag is kept from the view, so it does not emit clicked and
            // open a student or a menu.
            if (m_panning) {
                m_panning = false;
                return true;
            }
            break;
        default:
            break;
        }
    }
    if (watched == m_view->horizontalHeader()->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            // Header events are noted and passed on, since the header does the resizing itself. A
            // press that resizes nothing, such as a click to sort, leaves m_resized false and
            // reports no end.
            m_dragging = true;
            m_resized = false;
        } else if (event->type() == QEvent::MouseButtonRelease && m_dragging) {
            m_dragging = false;
            // A drag is stored once, when it ends.
            if (m_resized && m_callbacks.onResizeEnd)
                m_callbacks.onResizeEnd();
            m_resized = false;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void StudentTable::onClicked(const QModelIndex &index)
{
    // A click on the filler column does nothing.
    if (!index.isValid() || index.column() >= m_model->columns().size())
        return;
    const QString key = m_model->columns()[index.column()];
    if (key == kStudentKey && m_callbacks.onOpen)
        m_callbacks.onOpen(m_model->student(index.row()).id);
    else if (key == kActionsKey)
        openActionMenu(index.row());
}

QMenu *StudentTable::openActionMenu(int row)
{
    // The row counts within the page, not the whole list. This check guards the unchecked lookup
    // in student().
    if (row < 0 || row >= m_model->rowCount())
        return nullptr;
    QMenu *menu = createStudentActionMenu(this, m_model->student(row), true, m_callbacks.onAction);
    const int column = m_model->columnOf(kActionsKey);
    // When the actions column is hidden its index is -1, and the menu opens under the first column
    // instead.
    const QRect cell = m_view->visualRect(m_model->index(row, std::max(0, column)));
    // The cell's rectangle is in viewport coordinates, while popup expects global ones. It returns
    // without waiting for a choice, so the caller gets the menu while it is open.
    menu->popup(m_view->viewport()->mapToGlobal(cell.bottomLeft()));
    return menu;
}

} // namespace kav
