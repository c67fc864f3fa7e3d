#pragma once

#include <QString>

namespace kav {

// The per-user application support folder (created private, 0700, when missing).
QString applicationSupportFolder();

} // namespace kav
