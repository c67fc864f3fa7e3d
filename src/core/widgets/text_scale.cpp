#include "core/widgets/text_scale.h"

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

} // namespace kav
