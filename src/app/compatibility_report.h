#pragma once

#include "core/support/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace kav {

// "Kavrion-compatibility-<process id>.json" in the folder (default: the temporary folder).
QString compatibilityReportPath(const QString &folder = {});

// Writes the self-test's report as UTF-8 JSON, replacing an earlier file of the same
// name, and flushes it to disk before completing. A failure reaches the caller.
QCoro::Task<> writeCompatibilityReport(Json report, QString folder = {});

} // namespace kav
