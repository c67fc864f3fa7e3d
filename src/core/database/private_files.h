#pragma once

#include <QString>

namespace kav {

// The centre's data is readable by its user alone: folders 0700, files 0600.

// Creates the folder and its missing parents, the new ones 0700; false (with errno set) when
// it cannot.
bool makePrivateFolder(const QString &folder);

// Takes the group's and others' rights off the folder, its subfolders and their files, for
// an installation made before they were private. Links are not followed; what cannot be
// changed is left as it is.
void tightenPrivateTree(const QString &folder);

// Creates an empty file that only its user can read and write; throws StateError when
// it cannot, or when something exists at the path already.
void createPrivateFile(const QString &path);

} // namespace kav
