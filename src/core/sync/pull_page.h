#pragma once

// What one pull page may weigh: shared by the devices and the back-end stand-in.

#include <cstdint>

namespace kav::sync {

// A back-end keeps a page's body below this, yet always gives at least one event so
// that paging goes on. A quarter of the largest reply a device takes
// (HttpClient::kDefaultMaxBodyBytes): a page with a large event and the directory
// still fits.
inline constexpr std::int64_t kPullPageBudgetBytes = std::int64_t(8) * 1024 * 1024;

} // namespace kav::sync
