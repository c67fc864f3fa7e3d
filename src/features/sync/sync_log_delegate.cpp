/*
 * Paints each log row as a centred card of fixed height with a badge, an elided title and a few
 * subtitle lines. The view first takes the row height from sizeHint, then calls paint, which
 * places the card with cardRect and reads everything it shows from the SyncLogModel roles. The
 * subtitle goes through wrappedLines, which breaks it at its newline and at the text width.
 * Nothing is cached between calls; the one piece of state is a guarded pointer to the view, needed
 * for its full width.
 */
#include "features/sync/sync_log_delegate.h"

#include "core/widgets/theme.h"
#include "features/shell/shell_icons.h"
#include "features/sync/sync_log_model.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace kav {

namespace {

constexpr int kPadding = spacing::lg;
constexpr int kBadge = 40;
constexpr int kTitleSize = typeSize::body;
constexpr int kSubtitleSize = typeSize::small + 1;

} // namespace

SyncLogDelegate::SyncLogDelegate(QWidget *view)
    : QStyledItemDelegate(view)
    , m_view(view)
{}

// The card is clamped from both sides: at most maxCardWidth, and never past the row's right edge,
// which a scroll bar can move inwards. In a view 1200 wide the card is 960 wide and starts at
// (1200 - 960) / 2 = 120, provided spacing::lg leaves that much room.
QRect SyncLogDelegate::cardRect(const QRect &row, int viewWidth)
{
    const int width = std::min(maxCardWidth, std::max(0, viewWidth - 2 * spacing::lg));
    const int left = std::max(row.left(), (viewWidth - width) / 2);
    // Half the gap goes above the card and half stays below: 4 + 100 + 4 = 108, the height
    // sizeHint reports. The + 1 is there because QRect::right() is the last column inside the
    // rectangle.
    return QRect(left, row.top() + cardGap / 2, std::min(width, row.right() + 1 - left), cardHeight);
}

QRect SyncLogDelegate::cardRect(const QRect &row) const
{
    // The pointer turns null when the view is destroyed; the card is then centred in the row's own
    // width.
    return cardRect(row, m_view ? m_view->width() : row.width());
}

QSize SyncLogDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The height never depends on the index, so a model change cannot alter the row layout. An
    // option without a width falls back to maxCardWidth.
    return QSize(option.rect.width() > 0 ? option.rect.width() : maxCardWidth, cardHeight + cardGap);
}

QStringList SyncLogDelegate::wrappedLines(const QString &text, const QFont &font, int width, int maxLines)
{
    QStringList lines;
    if (width <= 0 || maxLines <= 0)
        return lines;
    const QFontMetrics metrics(font);
    QString rest = text;
    // QTextLayout breaks at a line separator, not at '\n'. The swap is one character for one, so
    // positions in the layout still index into the text.
    rest.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(rest, font);
    QTextOption textOption;
    // Ids and error texts may hold long runs without a space; these are broken inside the word
    // rather than overflowing.
    textOption.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(textOption);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // With maxLines 3 this is reached once two lines are stored. The new line only serves to
        // tell where the remaining text starts.
        if (lines.size() == maxLines - 1) {
            // The last line takes what is left, cut at the width.
            QString tail = rest.mid(line.textStart());
            // For "A\nB\nC\nD" in three lines the tail is C and D: it is cut to "C" and gets an
            // ellipsis, since the elision below looks at width alone and would not show that D was
            // dropped.
            const bool more = tail.contains(QChar::LineSeparator);
            tail = tail.section(QChar::LineSeparator, 0, 0);
            if (more)
                tail += QChar(0x2026);
            lines << metrics.elidedText(tail, Qt::ElideRight, width);
            break;
        }
        // The separator counts as part of the line it ends, so it has to be removed before
        // painting.
        lines << rest.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed();
    }
    layout.endLayout();
    return lines;
}

void SyncLogDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ColorScheme &scheme = Theme::scheme();
    const QRect card = cardRect(option.rect);
    const bool tappable = index.data(SyncLogModel::TappableRole).toBool();
    const bool error = index.data(SyncLogModel::ErrorIconRole).toBool();
    const bool hovered = tappable && option.state.testFlag(QStyle::State_MouseOver);
    const bool focused = option.state.testFlag(QStyle::State_HasFocus) || option.state.testFlag(QStyle::State_Selected);

    // The view paints its other rows with the same painter, so pen, brush, font and render hint
    // are put back at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(focused ? scheme.primary : scheme.outlineVariant, focused ? 1.5 : 1.0));
    painter->setBrush(hovered ? scheme.surfaceContainerLow : scheme.surfaceContainerLowest);
    // A pen is centred on its path; the half-pixel inset keeps the 1.0 outline on whole pixels.
    painter->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), radius::large, radius::large);

    // The state badge.
    const QRect badge(card.left() + kPadding, card.top() + kPadding, kBadge, kBadge);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(error ? colors::red50 : colors::indigo50));
    painter->drawEllipse(badge);
    paintShellIcon(*painter, error ? ShellIcon::error : ShellIcon::receipt, QRectF(badge).adjusted(9, 9, -9, -9),
                   QColor(error ? colors::red600 : colors::indigo600));

    const int textLeft = badge.right() + 1 + spacing::md;
    // A very narrow card gives 0 instead of a negative width, and wrappedLines then returns no
    // lines.
    const int textWidth = std::max(0, card.right() - kPadding - textLeft);
    const QFont titleFont = Theme::font(kTitleSize, QFont::DemiBold);
    const QFontMetrics titleMetrics(titleFont);
    painter->setFont(titleFont);
    // Tappable is false for every row while the model is busy. The state test keeps unresolved
    // titles in the full colour during that time.
    painter->setPen(tappable || index.data(SyncLogModel::StateRole).toInt() != int(SyncEntryState::Resolved)
                        ? scheme.onSurface
                        : scheme.onSurfaceVariant);
    const QString title = index.data(SyncLogModel::TitleRole).toString();
    int y = card.top() + kPadding;
    painter->drawText(QRect(textLeft, y, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(title, Qt::ElideRight, textWidth));
    y += titleMetrics.height() + 2;

    const QFont subtitleFont = Theme::font(kSubtitleSize);
    const QFontMetrics subtitleMetrics(subtitleFont);
    painter->setFont(subtitleFont);
    painter->setPen(error ? QColor(colors::red700) : scheme.onSurfaceVariant);
    const QStringList lines =
        wrappedLines(index.data(SyncLogModel::SubtitleRole).toString(), subtitleFont, textWidth, subtitleLines);
    // A third line sets no pen and inherits that of the second, so an error wrapped over both
    // stays in one colour.
    for (int i = 0; i < lines.size(); ++i) {
        // The time stays neutral; the error below it is red.
        if (i == 0)
            painter->setPen(scheme.onSurfaceVariant);
        else if (i == 1)
            painter->setPen(error ? QColor(colors::red700) : scheme.onSurfaceVariant);
        painter->drawText(QRect(textLeft, y, textWidth, subtitleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          lines[i]);
        y += subtitleMetrics.height();
    }
    painter->restore();
}

} // namespace kav
