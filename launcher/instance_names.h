#pragma once

// Names shared by the launcher and the desktop host program. Header only: the launcher
// links nothing of the repository, and the host must compute exactly the same names.

#include <QStandardPaths>
#include <QString>

#include <cstdint>

namespace kav::launcher {

// 64-bit FNV-1a over the UTF-16 units of a path with only A-Z folded to a-z, so the same
// installation folder written in another letter case gives the same key.
inline std::uint64_t folderKey(const QString &path)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const QChar c : path) {
        char16_t unit = c.unicode();
        if (unit >= u'A' && unit <= u'Z')
            unit = char16_t(unit - u'A' + u'a');
        hash ^= unit;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// The user's private runtime folder (mode 0700, owned by the user); empty when there is none.
inline QString runtimeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

// One launcher per installation folder: the lock file's name in the runtime folder.
inline QString instanceLockName(const QString &folder)
{
    return QStringLiteral("Kavrion.Instance.") + QString::number(folderKey(folder));
}

// The socket on which a running host program of that executable path raises its window.
inline QString windowSocketName(const QString &hostPath)
{
    return QStringLiteral("Kavrion.Window.") + QString::number(folderKey(hostPath));
}

} // namespace kav::launcher
