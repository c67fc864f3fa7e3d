/*
 * Font loading runs on two threads in sequence: the second joins the first before it asks Qt for
 * the families, and each destructor joins a thread that is still running.
 */
#include "host/early_start.h"

#include <QFontDatabase>
#include <QStringList>

#if KAV_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace kav::host {

FontConfigWarmUp::FontConfigWarmUp()
{
#if KAV_HAVE_FONTCONFIG
    m_thread = std::thread([] { FcInit(); });
#endif
}

FontConfigWarmUp::~FontConfigWarmUp()
{
    wait();
}

void FontConfigWarmUp::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

FontListWarmUp::FontListWarmUp(FontConfigWarmUp &configuration)
    : m_thread([&configuration] {
        // This joins the other object's thread, so that object must outlive this one and no other
        // thread may wait on it meanwhile.
        configuration.wait();
        QFontDatabase::families();
    })
{}

FontListWarmUp::~FontListWarmUp()
{
    wait();
}

void FontListWarmUp::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace kav::host
