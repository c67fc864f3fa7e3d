#pragma once

namespace kav {

// With TZ unset, the C library checks the zone file again (a stat) at every local
// time conversion, and Qt converts through it for each local date-time it makes.
// When TZ is unset this names the same file, which is then read once; call it first
// in main, before any thread starts. A set TZ is left as it is.
void pinLocalZoneFile();

} // namespace kav
