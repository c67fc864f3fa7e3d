#include "core/support/local_zone.h"

#include <QByteArray>
#include <QtGlobal>

namespace kav {

void pinLocalZoneFile()
{
#if defined(__GLIBC__)
    // Qt takes ":/etc/localtime" for the system zone as it takes an unset TZ.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", QByteArrayLiteral(":/etc/localtime"));
#endif
}

} // namespace kav
