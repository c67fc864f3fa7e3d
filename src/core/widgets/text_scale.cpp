#include "core/widgets/text_scale.h"

#include "core/widgets/theme.h"

#include <QApplication>
#include <QEvent>
#include <QFontInfo>
#include <QPointer>
#include <QWidget>

#include <cmath>

#include <atomic>

namespace kav {

namespace {

std::atomic<double> g_textScale{1.0};

// A widget's text size as designed and as drawn under a scaled root.
const char *const kDesignedPx = "kavDesignedTextPx";
const char *const kScaledPx = "kavScaledTextPx";

int pixelsOf(const QFont &font)
{
    return font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
}

// Keeps the text of one root's widgets at a factor of their designed size. A widget's font
// may change after the root was scaled: a style sheet polish restores a role's size, a
// screen sets another font, a widget is added. Each change is taken as the new design,
// unless it is only the scaled size inherited from a scaled parent.
class ThemeTextScaler : public QObject {
public:
    ThemeTextScaler(QWidget *root, double factor)
        : QObject(root)
        , m_root(root)
        , m_factor(factor)
    {
        setObjectName(QStringLiteral("kav-theme-text-scaler"));
        qApp->installEventFilter(this);
    }

    double factor() const { return m_factor; }

    void setFactor(double factor)
    {
        m_factor = factor;
        for (QWidget *w : subtree())
            w->setProperty(kScaledPx, QVariant());
        fitAll();
    }

    void fitAll()
    {
        // Parents before their children, so an inherited size is told from a designed one.
        for (QWidget *w : subtree())
            fit(w);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Polish || type == QEvent::FontChange || type == QEvent::ParentChange) &&
            watched->isWidgetType()) {
            auto *w = static_cast<QWidget *>(watched);
            if (m_root && (w == m_root || m_root->isAncestorOf(w))) {
                fit(w);
                // A widget moved in brings its children along.
                if (type == QEvent::ParentChange)
                    for (QWidget *child : w->findChildren<QWidget *>())
                        fit(child);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QList<QWidget *> subtree() const
    {
        QList<QWidget *> all{m_root};
        all += m_root->findChildren<QWidget *>();
        return all;
    }

    void fit(QWidget *w)
    {
        if (w != m_root && (w->isWindow() || !m_root->isAncestorOf(w)))
            return;
        const int px = pixelsOf(w->font());
        const QVariant scaled = w->property(kScaledPx);
        if (scaled.isValid() && scaled.toInt() == px)
            return;
        int designed = px;
        QWidget *parent = w->parentWidget();
        if (!scaled.isValid() && w->property(kDesignedPx).isValid()) {
            // Another factor: the design stays.
            designed = w->property(kDesignedPx).toInt();
        } else if (w != m_root && parent && !w->testAttribute(Qt::WA_SetFont) &&
                   parent->property(kScaledPx).isValid() && parent->property(kScaledPx).toInt() == px) {
            // The parent's scaled size, never set on the widget itself: inherited.
            designed = parent->property(kDesignedPx).toInt();
        }
        const int target = std::max(1, int(std::lround(designed * m_factor)));
        w->setProperty(kDesignedPx, designed);
        w->setProperty(kScaledPx, target);
        if (target != px) {
            QFont font = w->font();
            font.setPixelSize(target);
            w->setFont(font);
        }
    }

    QPointer<QWidget> m_root;
    double m_factor;
};

ThemeTextScaler *scalerOf(const QWidget *root)
{
    return root->findChild<ThemeTextScaler *>(QStringLiteral("kav-theme-text-scaler"), Qt::FindDirectChildrenOnly);
}

} // namespace

double textScale()
{
    return g_textScale.load();
}

void setTextScale(double factor)
{
    g_textScale.store(factor > 0 ? factor : 1.0);
}

double scaledText(double size)
{
    return size * textScale();
}

double widgetTextScale(const QWidget *widget)
{
    const QFont font = widget ? widget->font() : Theme::font();
    const double size = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    return size / double(typeSize::body) * textScale();
}

} // namespace kav

namespace kav {

void scaleThemeText(QWidget *root, double factor)
{
    if (!root || factor <= 0)
        return;
    if (ThemeTextScaler *scaler = scalerOf(root)) {
        if (scaler->factor() != factor)
            scaler->setFactor(factor);
        return;
    }
    (new ThemeTextScaler(root, factor))->fitAll();
}

double themeTextFactor(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (ThemeTextScaler *scaler = scalerOf(w))
            return scaler->factor();
    return 1.0;
}

} // namespace kav
