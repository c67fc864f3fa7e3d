/*
 * Makes icons from a function that draws on a 24 by 24 grid. gridIcon hands the function to an
 * icon engine, which has gridPixmap draw a square at the size Qt asks for and keeps it for later
 * requests. Requests are capped by the largest size and ratio the icon was made for. Modes other
 * than normal are derived from the normal pixmap by the application's style.
 */
#include "core/widgets/grid_icon.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace kav {

namespace {

// Draws each pixmap when it is first asked for, at the size asked for: most icons are
// shown at one size, some never, and drawing every size ahead cost a page's build
// several milliseconds.
class GridIconEngine final : public QIconEngine {
public:
    GridIconEngine(std::function<void(QPainter &)> paint, QList<int> sizes, qreal largestRatio)
        : m_paint(std::move(paint))
        , m_sizes(std::move(sizes))
        , m_largestRatio(largestRatio)
    {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const QPaintDevice *device = painter->device();
        const qreal ratio = device ? device->devicePixelRatio() : qApp->devicePixelRatio();
        // A 16-pixel rect at ratio 2 asks for 32 pixels, so the icon stays sharp; a capped pixmap
        // is stretched to the rect.
        painter->drawPixmap(rect, scaledPixmap(rect.size() * ratio, mode, state, ratio));
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min({size.width(), size.height(), largest()});
        return QSize(side, side);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // Never larger than the largest size at the largest ratio the icon was made for.
        const int cap = qRound(largest() * std::min(std::max(scale, 1.0), m_largestRatio));
        // With a largest size of 24 and ratio of 2, a request for 72 at scale 3 gives 48. Without
        // sizes the cap is 0 and the result a null pixmap.
        const int side = std::min({size.width(), size.height(), cap});
        if (side <= 0)
            return {};
        // The low byte holds the mode: side 32 in normal mode gives 8192. The state is left out,
        // so on and off share a pixmap.
        const quint64 key = (quint64(side) << 8) | quint64(mode);
        if (const auto found = m_made.constFind(key); found != m_made.cend())
            return *found;
        QPixmap pixmap;
        if (mode == QIcon::Normal) {
            pixmap = gridPixmap(m_paint, side, 1.0);
        } else {
            // As Qt does for a mode with no pixmap of its own.
            QStyleOption option(0);
            option.palette = QGuiApplication::palette();
            // The side is already within the cap, so this call keeps it, and caches the normal
            // pixmap as well.
            const QPixmap normal = scaledPixmap(QSize(side, side), QIcon::Normal, state, scale);
            pixmap = QApplication::style()->generatedIconPixmap(mode, normal, &option);
        }
        m_made.insert(key, pixmap);
        return pixmap;
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (int size : m_sizes)
            sizes.append(QSize(size, size));
        return sizes;
    }

    bool isNull() override { return m_sizes.isEmpty(); }
    QString key() const override { return QStringLiteral("kav.grid"); }
    // The clone starts with an empty cache and draws its own pixmaps.
    QIconEngine *clone() const override { return new GridIconEngine(m_paint, m_sizes, m_largestRatio); }

private:
    int largest() const { return m_sizes.isEmpty() ? 0 : *std::max_element(m_sizes.cbegin(), m_sizes.cend()); }

    std::function<void(QPainter &)> m_paint;
    QList<int> m_sizes;
    qreal m_largestRatio;
    QHash<quint64, QPixmap> m_made;
};

} // namespace

QIcon gridIcon(std::function<void(QPainter &)> paint, std::initializer_list<int> sizes,
               std::initializer_list<qreal> ratios)
{
    // Only the largest ratio matters; an empty list counts as 1.
    const qreal largestRatio = ratios.size() ? std::max(ratios) : 1.0;
    return QIcon(new GridIconEngine(std::move(paint), QList<int>(sizes), largestRatio));
}

QPixmap gridPixmap(const std::function<void(QPainter &)> &paint, int size, qreal ratio)
{
    QPixmap pixmap(QSize(size, size) * ratio);
    // Set before painting, so the painter works in logical units: size 16 at ratio 2 has 32 real
    // pixels, and grid point 24 lands on 16, the edge.
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 24.0, size / 24.0);
    paint(painter);
    painter.end();
    return pixmap;
}

QPen outlinePen(const QColor &color, double width)
{
    // In a grid drawing the width scales too: 2 becomes 1 at size 12.
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

} // namespace kav
