/*
 * Draws the finance views' icons and builds their small shared widgets on top of the general ones.
 * An icon is drawn once as a vector path, rendered large and then served from a cache to later
 * callers. The paging bar turns its base class's signals into callbacks, and for a list that holds
 * its own page and size it can also supply those callbacks, writing straight into the list's
 * variables before asking it to redraw. The record card adds the raw amount to the general card.
 */
#include "features/finance/finance_widgets.h"

#include "core/formatters/display_text.h"
#include "core/widgets/toolkit_icons.h"
#include "core/widgets/wrap_label.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>

namespace kav {

QIcon financeIcon(FinanceIcon icon, const QColor &color)
{
    // Made once per icon and colour: the list's rows ask for them again on every change.
    static QHash<QPair<int, QRgb>, QIcon> made;
    // The key holds the alpha as well, so a translucent shade of a colour gets its own entry. The
    // cache is never emptied and has no lock; it belongs to the GUI thread, like the pixmaps in
    // it.
    const QPair<int, QRgb> key(int(icon), color.rgba());
    if (const auto found = made.constFind(key); found != made.cend())
        return *found;
    // Outlines on a 24-unit grid.
    QPainterPath p;
    switch (icon) {
    case FinanceIcon::download:
        // Each moveTo starts a new stroke, so the shaft, the arrow head and the base line stay
        // unconnected.
        p.moveTo(12, 4), p.lineTo(12, 15);
        p.moveTo(7, 10), p.lineTo(12, 15), p.lineTo(17, 10);
        p.moveTo(5, 19.5), p.lineTo(19, 19.5);
        break;
    case FinanceIcon::filterOff:
        p.moveTo(4, 5), p.lineTo(20, 5), p.lineTo(14, 12), p.lineTo(14, 19), p.lineTo(10, 17), p.lineTo(10, 12);
        p.closeSubpath();
        p.moveTo(3, 3), p.lineTo(21, 21);
        break;
    case FinanceIcon::search:
        p.addEllipse(QPointF(10.5, 10.5), 6, 6);
        p.moveTo(15, 15), p.lineTo(20, 20);
        break;
    case FinanceIcon::edit:
        p.moveTo(4, 20), p.lineTo(4, 16), p.lineTo(15, 5), p.lineTo(19, 9), p.lineTo(8, 20);
        p.closeSubpath();
        p.moveTo(13, 7), p.lineTo(17, 11);
        break;
    case FinanceIcon::remove:
        p.moveTo(4, 7), p.lineTo(20, 7);
        p.moveTo(9, 7), p.lineTo(9, 4), p.lineTo(15, 4), p.lineTo(15, 7);
        p.moveTo(6, 7), p.lineTo(7, 20), p.lineTo(17, 20), p.lineTo(18, 7);
        p.moveTo(10, 11), p.lineTo(10, 16), p.moveTo(14, 11), p.lineTo(14, 16);
        break;
    case FinanceIcon::error:
        p.addEllipse(QPointF(12, 12), 9, 9);
        p.moveTo(12, 7), p.lineTo(12, 13);
        // A circle this small, drawn with the 2-unit pen, shows as the dot of the exclamation
        // mark.
        p.addEllipse(QPointF(12, 16.5), 0.4, 0.4);
        break;
    case FinanceIcon::card:
        p.addRoundedRect(QRectF(3, 5.5, 18, 13), 2, 2);
        p.moveTo(3, 10), p.lineTo(21, 10);
        p.moveTo(6.5, 14.5), p.lineTo(10, 14.5);
        break;
    case FinanceIcon::chat:
        p.moveTo(5, 4.5), p.lineTo(19, 4.5), p.quadTo(21, 4.5, 21, 6.5), p.lineTo(21, 14.5);
        p.quadTo(21, 16.5, 19, 16.5), p.lineTo(10, 16.5), p.lineTo(5.5, 20.5), p.lineTo(6, 16.5);
        p.lineTo(5, 16.5), p.quadTo(3, 16.5, 3, 14.5), p.lineTo(3, 6.5), p.quadTo(3, 4.5, 5, 4.5);
        // Three half-unit strokes whose round caps make them look like dots.
        p.moveTo(7.5, 10.5), p.lineTo(8, 10.5), p.moveTo(11.75, 10.5), p.lineTo(12.25, 10.5);
        p.moveTo(16, 10.5), p.lineTo(16.5, 10.5);
        break;
    }
    // One large rendering; the icon scales it down to each size asked for.
    constexpr int kSize = 96;
    QPixmap pixmap(kSize, kSize);
    // A new pixmap has undefined contents until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // One grid unit becomes 96 / 24 = 4 pixels, so the path keeps its grid coordinates and the
    // 2-unit pen draws 8 pixels wide.
    painter.scale(kSize / 24.0, kSize / 24.0);
    painter.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(p);
    // Painting has to end before the pixmap is handed to the icon.
    painter.end();
    return *made.insert(key, QIcon(pixmap));
}

QLabel *financeLabel(const QString &text, QWidget *parent)
{
    auto *label = new WrapLabel(text, parent);
    label->setAccessibleName(text);
    return label;
}

QToolButton *financeIconButton(FinanceIcon icon, const QString &tooltip, const QString &objectName, QWidget *parent)
{
    // The close icon only satisfies the shared helper and is replaced at once.
    QToolButton *button = toolIconButton(ToolIcon::close, tooltip, objectName, parent);
    button->setIcon(financeIcon(icon, Theme::scheme().onSurfaceVariant));
    return button;
}

FinancePagination::FinancePagination(int total, int page, int pageSize, std::function<void(int)> onPage,
                                     std::function<void(int)> onPageSize, QWidget *parent)
    : Pager(parent)
{
    setObjectName(QStringLiteral("finance-pagination"));
    // Set before the signals are connected, so nothing the first state sets off can reach the
    // callbacks.
    setState(total, page, pageSize);
    // Either callback may be empty; calling an empty std::function would throw.
    connect(this, &Pager::pageRequested, this, [onPage = std::move(onPage)](int requested) {
        if (onPage)
            onPage(requested);
    });
    connect(this, &Pager::pageSizeRequested, this, [onPageSize = std::move(onPageSize)](int size) {
        if (onPageSize)
            onPageSize(size);
    });
}

FinancePagination::Requests FinancePagination::keeping(int &page, int &pageSize, std::function<void()> changed)
{
    // The closures hold references to the list's variables and a copy each of `changed`, which
    // runs last so that it reads the new values.
    return {[&page, changed](int requested) {
                page = requested;
                changed();
            },
            [&page, &pageSize, changed](int size) {
                // The old page may not exist at the new size: 60 rows have pages 0 to 2 at 25 a
                // page, but only 0 and 1 at 50.
                pageSize = size;
                page = 0;
                changed();
            }};
}

FinancePagination *FinancePagination::over(int &page, int &pageSize, std::function<void()> changed, QWidget *parent)
{
    Requests requests = keeping(page, pageSize, std::move(changed));
    // Starts with a total of 0, which stands until the list passes its own through setState. The
    // page and size given here are only the first ones shown; the requests keep writing to the
    // list's variables.
    return new FinancePagination(0, page, pageSize, std::move(requests.onPage), std::move(requests.onPageSize), parent);
}

FinanceRecordCard::FinanceRecordCard(const QString &title, const QString &subtitle, qint64 amountCents,
                                     QList<QWidget *> actions, std::function<void()> onTap, QWidget *parent)
    : RecordCard({title, subtitle, financeMoney(amountCents), std::move(actions), std::move(onTap)}, parent)
    , m_amountCents(amountCents)
{
    // The amount went to the base as formatted text and is also kept as a number, so amountCents()
    // needs no parsing.
    setObjectName(QStringLiteral("finance-record-card"));
}

} // namespace kav
