#pragma once

#include <QString>

namespace kav {

// The per-user application support folder (created when missing).
QString applicationSupportFolder();

} // namespace kav
