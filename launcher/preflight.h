#pragma once

// The installation check, its one-line report and the stage log of every launcher run.
// None of them ever stops the launcher: a file that cannot be written is not written.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <ctime>

namespace kav::launcher {

inline constexpr char kLauncherVersion[] = "1.2.35+38";
inline constexpr char kRequiredFilesList[] = "support/required-files.txt";

// Empty when every file of the folder's required-files list exists; else the first missing
// entry as written, or the list's own name when it cannot be read or is invalid.
QString CheckRequiredFiles(const QString &folder);

// The private runtime folder, the prefix and this process's id; empty without that folder.
QString TempFilePath(const QString &prefix);

// The report's bytes for a check result.
QByteArray preflightReportBytes(const QString &missing);
void WritePreflightReport(const QString &missing);

// One line of the stage log at that UTC time.
QByteArray startupLogLine(std::time_t when, const char *stage, std::uint32_t code);
void WriteStartupLog(const char *stage, std::uint32_t code);

} // namespace kav::launcher
