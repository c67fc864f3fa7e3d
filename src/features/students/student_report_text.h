#pragma once

// Labels shared by the student report and the student CSV.

#include <QString>

namespace kav {

// The Turkish label of a stored status code; an unknown code as it is.
QString recordStatusLabel(const QString &status);

// "Anne", "Baba", else "Veli".
QString guardianRelationLabel(const QString &relation);

} // namespace kav
