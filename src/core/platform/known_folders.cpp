#include "core/platform/known_folders.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace kav {

QString applicationSupportFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Only its user may look inside: it holds the centre's data.
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

} // namespace kav
