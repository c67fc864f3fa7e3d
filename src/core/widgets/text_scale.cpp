#include "core/widgets/text_scale.h"

#include "core/widgets/theme.h"

#include <QFontInfo>
#include <QWidget>

#include <atomic>

namespace kav {

namespace {
std::atomic<double> g_textScale{1.0};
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
