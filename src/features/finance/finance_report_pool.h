#pragma once

class QThreadPool;

namespace kav {

// The one thread the finance page builds and frees its reports on, apart from the
// application's global pool, which painting uses.
QThreadPool &financeReportPool();

} // namespace kav
