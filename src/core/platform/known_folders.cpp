#include "core/platform/known_folders.h"

#include <QDir>
#include <QStandardPaths>

namespace kav {

QString applicationSupportFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    return folder;
}

} // namespace kav
