/*
 * Checks the files named in the installation's own list and leaves a JSON report or log lines in
 * the runtime folder. CheckRequiredFiles() gives its whole result as one string, empty for
 * success, and the report is built from that same string. Both writers open their file through
 * openPrivateFile() and give up silently on failure, so callers get no sign of it. The process id
 * in the file names keeps launchers that run side by side out of each other's files.
 */
#include "launcher/preflight.h"

#include "launcher/instance_names.h"
#include "launcher/platform.h"

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kav::launcher {

namespace {

constexpr int kMaxEntries = 256;
// Measured after the line ending has been removed.
constexpr int kMaxEntryBytes = 240;
// A list with fewer entries, such as an empty or cut-off one, counts as invalid even if its files
// exist.
constexpr int kMinEntries = 3;

// Entries are appended to the installation folder, so anything that could lead out of it is
// refused. Two dots in a row are refused anywhere, even in "a..b". Admitting ASCII only also lets
// the Latin-1 conversion and the unescaped JSON work.
bool isAllowedEntry(const QByteArray &entry)
{
    if (entry.contains("..") || entry.contains(':') || entry.startsWith('/') || entry.startsWith('\\'))
        return false;
    for (const char c : entry) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '.' || c == '/' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

// A folder, or anything that cannot be looked at, counts as missing.
bool isPresentFile(const QString &path)
{
    // stat() follows links, so a link to an existing file is present and a dangling one is
    // missing.
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void writeWhole(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // One call may take only part of the bytes, so the next continues after them. On an error
        // the rest is dropped.
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written <= 0)
            return;
        done += written;
    }
}

} // namespace

QString CheckRequiredFiles(const QString &folder)
{
    const QString listName = QString::fromLatin1(kRequiredFilesList);
    QFile list(folder + u'/' + listName);
    if (!list.open(QIODevice::ReadOnly))
        return listName;
    int count = 0;
    while (!list.atEnd()) {
        QByteArray line = list.readLine();
        // A blank line still holds its newline here, so an empty result together with an error
        // means that reading failed.
        if (line.isEmpty() && list.error() != QFileDevice::NoError)
            return listName;
        // Accepts both line endings: "a/b.txt\r\n" loses the newline first, then the carriage
        // return. A last line without either works too.
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        // Counting comes first, so the 257th entry makes the list invalid. Blank lines were
        // skipped before and do not count.
        if (++count > kMaxEntries || line.size() > kMaxEntryBytes || !isAllowedEntry(line))
            return listName;
        const QString entry = QString::fromLatin1(line);
        if (!isPresentFile(folder + u'/' + entry))
            return entry;
    }
    return count < kMinEntries ? listName : QString();
}

QString TempFilePath(const QString &prefix)
{
    const QString folder = runtimeFolder();
    if (folder.isEmpty())
        return {};
    // Process 4711 with the prefix "Kavrion-startup-" gives a name ending in
    // "Kavrion-startup-4711"; the callers add the extension.
    return folder + u'/' + prefix + QString::number(::getpid());
}

QByteArray preflightReportBytes(const QString &missing)
{
    QByteArray name;
    for (const QChar c : missing)
        name += c.unicode() > 127 ? '?' : char(c.unicode());
    // Entries hold none of the characters that JSON escapes.
    return QByteArray("{\"files_present\":") + (missing.isEmpty() ? "true" : "false") + ",\"missing_file\":\"" + name +
           "\",\"customer_database_accessed\":false}\n";
}

void WritePreflightReport(const QString &missing)
{
    const QString path = TempFilePath(QStringLiteral("Kavrion-preflight-"));
    if (path.isEmpty())
        return;
    // Truncation replaces a report left by an earlier process that had the same id.
    const int fd = openPrivateFile(path + QStringLiteral(".json"), O_WRONLY | O_TRUNC);
    if (fd < 0)
        return;
    writeWhole(fd, preflightReportBytes(missing));
    ::close(fd);
}

// Time 0 with stage "end" and code 126 gives "1970-01-01T00:00:00Z", the version, "stage=end
// code=0x0000007E" and a CRLF.
QByteArray startupLogLine(std::time_t when, const char *stage, std::uint32_t code)
{
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    char buffer[256];
    const int length = std::snprintf(
        buffer, sizeof buffer, "%04u-%02u-%02uT%02u:%02u:%02uZ version=%s stage=%s code=0x%08lX\r\n",
        unsigned(utc.tm_year + 1900), unsigned(utc.tm_mon + 1), unsigned(utc.tm_mday), unsigned(utc.tm_hour),
        unsigned(utc.tm_min), unsigned(utc.tm_sec), kLauncherVersion, stage, static_cast<unsigned long>(code));
    if (length <= 0)
        return {};
    // snprintf() returns the length the full text would need, so it is capped at 255, the most the
    // buffer holds besides its terminating zero.
    return QByteArray(buffer, std::min(length, int(sizeof buffer) - 1));
}

void WriteStartupLog(const char *stage, std::uint32_t code)
{
    const QString path = TempFilePath(QStringLiteral("Kavrion-startup-"));
    if (path.isEmpty())
        return;
    // Opened and closed per line, so every line is on disk even if the launcher is ended later.
    const int fd = openPrivateFile(path + QStringLiteral(".log"), O_WRONLY | O_APPEND);
    if (fd < 0)
        return;
    writeWhole(fd, startupLogLine(std::time(nullptr), stage, code));
    ::close(fd);
}

} // namespace kav::launcher
