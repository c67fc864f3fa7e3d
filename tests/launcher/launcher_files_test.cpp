/*
 * Checks the launcher's helper functions against fixed inputs: folder keys and lock names,
 * argument handling, the required-files list, the bytes of the log and report, and how those files
 * and the instance lock behave on disk. The parsing tests are tables whose rows each hold an input
 * and its expected result, with the row's text printed on failure. Tests that write through the
 * launcher first build a RuntimeFolder, because the paths they check lie under XDG_RUNTIME_DIR.
 * The environment and the umask belong to the whole process, so both are put back afterwards.
 */
#include "launcher/instance_names.h"
#include "launcher/launch_sequence.h"
#include "launcher/platform.h"
#include "launcher/preflight.h"
#include "tests/launcher/launcher_test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kav::launcher;
using kav::test::readFile;
using kav::test::writeFile;

namespace {

// Also the answer CheckRequiredFiles gives when the list itself is absent or refused, so the
// tables below use it both as a path and as an expected result.
const QString kList = QStringLiteral("support/required-files.txt");

// A private runtime folder for the files this process writes.
class RuntimeFolder {
public:
    RuntimeFolder()
        : m_old(qgetenv("XDG_RUNTIME_DIR"))
    {
        // The old value is already in m_old here, since member initialisers run before this body.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
    }
    // This body runs before the members are destroyed, so the variable stops naming the folder
    // before QTemporaryDir deletes it.
    ~RuntimeFolder() { qputenv("XDG_RUNTIME_DIR", m_old); }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
};

} // namespace

TEST(LauncherNamesTest, FolderKeyFoldsOnlyAsciiLetters)
{
    struct Case {
        QString a;
        QString b;
        bool same;
    };
    const Case cases[] = {
        {QStringLiteral("D:\\Apps\\Demo"), QStringLiteral("d:\\apps\\demo"), true},
        {QStringLiteral("/opt/Kavrion"), QStringLiteral("/OPT/KAVRION"), true},
        {QStringLiteral("/opt/Kavrion"), QStringLiteral("/opt/Kavrion2"), false},
        // Letters outside A-Z are left as they are.
        {QStringLiteral("/opt/Çalışma"), QStringLiteral("/opt/çalışma"), false},
        {QStringLiteral("/opt/İ"), QStringLiteral("/opt/i"), false},
    };
    // Comparing the equality of the keys with the flag tests both directions: paths that must
    // share a key and paths that must not.
    for (const Case &c : cases)
        EXPECT_EQ(folderKey(c.a) == folderKey(c.b), c.same) << c.a.toStdString() << " / " << c.b.toStdString();
    // The exact number is pinned because the lock name carries it in decimal. The mixed-case path
    // here and the lower-case one below must lead to the same digits.
    EXPECT_EQ(folderKey(QStringLiteral("D:\\Apps\\Demo")), 4642646362450287768ULL);
    EXPECT_EQ(instanceLockName(QStringLiteral("d:\\apps\\demo")),
              QStringLiteral("Kavrion.Instance.4642646362450287768"));
    EXPECT_EQ(folderKey(QString()), 0xcbf29ce484222325ULL);
}

TEST(LauncherNamesTest, ArgumentsAndCheckMode)
{
    struct Case {
        QStringList tail;
        bool checkMode;
        bool compatibility;
    };
    const QString check = QStringLiteral("--check-installation");
    const QString compat = QStringLiteral("--compatibility");
    // Check mode needs the argument to be the only one, spelled exactly: a second argument, even
    // an empty one in front, turns it off. The compatibility argument may stand at any position,
    // but must also match in full, so "--compatibility=1" does not count.
    const Case cases[] = {
        {{check}, true, false},
        {{QStringLiteral("--check-installation ")}, false, false},
        {{QStringLiteral("--Check-Installation")}, false, false},
        {{check, compat}, false, true},
        {{QString(), check}, false, false},
        {{}, false, false},
        {{QStringLiteral("--compatibility=1")}, false, false},
        {{QStringLiteral("--Compatibility")}, false, false},
        {{QStringLiteral("x"), compat}, false, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isCheckMode(c.tail), c.checkMode) << c.tail.join(u'|').toStdString();
        EXPECT_EQ(HasArgument(c.tail, compat), c.compatibility) << c.tail.join(u'|').toStdString();
    }
}

TEST(LauncherFilesTest, RequiredFilesTable)
{
    // The two sides of the length limit. Both files get created, so the refusal of the 241-byte
    // name comes from its length and not from absence.
    const QByteArray long240(240, 'a');
    const QByteArray long241(241, 'b');
    QByteArray entries257;
    QByteArray entries257Missing;
    QStringList many;
    // Names run from f/0 to f/256, one more than the list may hold. The second list swaps entry
    // 100 for f/gone, which is never created; its row expects that name and not the list's, so a
    // missing file found early wins over the excess count.
    for (int i = 0; i < 257; ++i) {
        const QByteArray name = "f/" + QByteArray::number(i);
        entries257 += name + '\n';
        entries257Missing += (i == 100 ? QByteArray("f/gone") : name) + '\n';
        many << QString::fromLatin1(name);
    }
    struct Case {
        const char *what;
        QByteArray list; // null: no list at all
        QStringList files;
        QStringList folders;
        // Empty when the list is accepted and all its files exist, otherwise the first missing
        // entry or kList.
        QString expected;
    };
    const QStringList abc{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    // At least three entries are needed, and lines that are empty once one trailing carriage
    // return is removed do not count: "a\n\n\r\nb\r\n" gives two and is refused. Lines are judged
    // in order, so whichever comes first, a missing file or an invalid line, decides the result.
    const Case cases[] = {
        {"three present", "a\nb\nc\n", abc, {}, {}},
        {"no final line feed", "a\nb\nc", abc, {}, {}},
        {"two entries", "a\nb\n", abc, {}, kList},
        {"empty and carriage-return lines are not counted", "a\n\n\r\nb\r\n", abc, {}, kList},
        {"carriage returns removed", "a\r\n\r\nb\r\n\nc\r\n", abc, {}, {}},
        {"one carriage return only", "a\r\r\nb\nc\n", abc, {}, kList},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "a\nb\nc\n",
         abc,
         {},
         kList},
        {"folders with slashes",
         "d/e/f\nb\nc\n",
         {QStringLiteral("d/e/f"), QStringLiteral("b"), QStringLiteral("c")},
         {},
         {}},
        {"backslash", "d\\e\nb\nc\n", abc, {}, kList},
        {"blank", "a b\nb\nc\n", abc, {}, kList},
        {"drive and colon", "C:/a\nb\nc\n", abc, {}, kList},
        {"dot dot", "a\nd/../b\nc\n", abc, {}, kList},
        {"leading slash", "/a\nb\nc\n", abc, {}, kList},
        {"leading backslash", "\\a\nb\nc\n", abc, {}, kList},
        {"byte above 127", "a\nb\xC3\xA7\nc\n", abc, {}, kList},
        {"240 bytes",
         long240 + "\nb\nc\n",
         {QString::fromLatin1(long240), QStringLiteral("b"), QStringLiteral("c")},
         {},
         {}},
        {"241 bytes",
         long241 + "\nb\nc\n",
         {QString::fromLatin1(long241), QStringLiteral("b"), QStringLiteral("c")},
         {},
         kList},
        {"257 entries", entries257, many, {}, kList},
        {"257 entries, one missing among the first 256", entries257Missing, many, {}, QStringLiteral("f/gone")},
        {"a folder counts as missing", "a\nb\nsub\nc\n", abc, {QStringLiteral("sub")}, QStringLiteral("sub")},
        {"missing line 2, invalid line 5", "a\ngone\nb\nc\n..\n", abc, {}, QStringLiteral("gone")},
        {"invalid line 2, missing line 5", "a\n..\nb\nc\ngone\n", abc, {}, kList},
        {"first missing is reported", "a\nx\ny\nb\n", abc, {}, QStringLiteral("x")},
        {"no list", QByteArray(), abc, {}, kList},
    };
    for (const Case &c : cases) {
        // A new folder for each row keeps the files of one case from satisfying another.
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        for (const QString &file : c.files)
            writeFile(folder.filePath(file), "x");
        for (const QString &sub : c.folders)
            ASSERT_TRUE(QDir(folder.path()).mkpath(sub));
        // Tests for null and not for empty, as only a null array stands for a list that is not
        // written.
        if (!c.list.isNull())
            writeFile(folder.filePath(kList), c.list);
        EXPECT_EQ(CheckRequiredFiles(folder.path()), c.expected) << c.what;
    }
}

TEST(LauncherFilesTest, ReportBytes)
{
    EXPECT_EQ(preflightReportBytes(QString()),
              QByteArray("{\"files_present\":true,\"missing_file\":\"\",\"customer_database_accessed\":false}\n"));
    EXPECT_EQ(
        preflightReportBytes(QStringLiteral("lib/app.so")),
        QByteArray("{\"files_present\":false,\"missing_file\":\"lib/app.so\",\"customer_database_accessed\":false}\n"));
    // The letter ğ takes two bytes in UTF-8 but becomes a single question mark.
    EXPECT_EQ(preflightReportBytes(QStringLiteral("ağ")),
              QByteArray("{\"files_present\":false,\"missing_file\":\"a?\",\"customer_database_accessed\":false}\n"));
}

TEST(LauncherFilesTest, LogLineFormat)
{
    // 2026-03-01T07:05:09Z
    EXPECT_EQ(startupLogLine(1772348709, "child_exited", 0x7E),
              QByteArray("2026-03-01T07:05:09Z version=1.2.35+38 stage=child_exited code=0x0000007E\r\n"));
    // A code with its top bit set must print as eight unsigned hex digits, without a sign or extra
    // digits.
    EXPECT_EQ(startupLogLine(0, "launcher_started", 0xC0000005),
              QByteArray("1970-01-01T00:00:00Z version=1.2.35+38 stage=launcher_started code=0xC0000005\r\n"));
}

// The log and the report go into the private runtime folder as 0600 files of this user, and
// a link or a FIFO planted at their names is never followed or written through.
TEST(LauncherFilesTest, LogAndReportArePrivateAndFollowNoLink)
{
    // Must come before the TempFilePath calls, which build their paths from the variable it sets.
    RuntimeFolder runtime;
    const QString log = TempFilePath(QStringLiteral("Kavrion-startup-")) + QStringLiteral(".log");
    const QString report = TempFilePath(QStringLiteral("Kavrion-preflight-")) + QStringLiteral(".json");
    EXPECT_EQ(log, runtime.path() + QStringLiteral("/Kavrion-startup-") + QString::number(::getpid()) +
                       QStringLiteral(".log"));

    // With no bits masked, the 0600 checked below has to come from the writers themselves; a umask
    // of 077 would turn even a 0666 request into 0600.
    const mode_t oldMask = ::umask(0);
    WriteStartupLog("launcher_started", 0);
    WriteStartupLog("child_exited", 7);
    WritePreflightReport(QStringLiteral("x"));
    WritePreflightReport(QString());
    ::umask(oldMask);

    for (const QString &path : {log, report}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path.toStdString();
    }
    // Two lines ending in a line feed split into three parts, the last one empty, which shows that
    // the second write was appended. The carriage return stays at the end of each part.
    const QList<QByteArray> lines = readFile(log).split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith("stage=launcher_started code=0x00000000\r"));
    EXPECT_TRUE(lines[1].endsWith("stage=child_exited code=0x00000007\r"));
    // Created anew by every check.
    EXPECT_EQ(readFile(report), preflightReportBytes(QString()));

    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    writeFile(victim, "keep");
    for (const QString &path : {log, report}) {
        // The real file has to go first, since a link cannot be made at a name already in use.
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QFile::link(victim, path));
    }
    WriteStartupLog("launcher_started", 0);
    WritePreflightReport(QString());
    EXPECT_EQ(readFile(victim), QByteArray("keep"));

    for (const QString &path : {log, report}) {
        // Removes the link itself and leaves its target in place.
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    WriteStartupLog("launcher_started", 0); // returns instead of waiting for a reader
    // Nothing is asserted after these two calls: opening a FIFO for writing normally blocks until
    // a reader appears, so a failure would show as a hang.
    WritePreflightReport(QString());
}

TEST(LauncherLockTest, OneHolderPerFolder)
{
    // Declared before the locks so that it is destroyed after them.
    RuntimeFolder runtime;
    InstanceLock first;
    InstanceLock sameFolderOtherCase;
    InstanceLock otherFolder;
    ASSERT_EQ(first.acquire(QStringLiteral("/opt/Kavrion")), InstanceLock::Result::Acquired);
    // The paths differ only in ASCII case, so they share a key and compete for one lock, even
    // between two objects of the same process.
    EXPECT_EQ(sameFolderOtherCase.acquire(QStringLiteral("/OPT/kavrion")), InstanceLock::Result::AlreadyHeld);
    EXPECT_EQ(otherFolder.acquire(QStringLiteral("/opt/Other")), InstanceLock::Result::Acquired);
    first.release();
    // The object that was turned away can try again once the holder has released.
    EXPECT_EQ(sameFolderOtherCase.acquire(QStringLiteral("/OPT/kavrion")), InstanceLock::Result::Acquired);

    struct stat st {};
    // The lock is a file in the runtime folder, named by instanceLockName; otherFolder still holds
    // this one.
    ASSERT_EQ(
        ::stat(QFile::encodeName(runtime.path() + QStringLiteral("/") + instanceLockName(QStringLiteral("/opt/Other")))
                   .constData(),
               &st),
        0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Something else at the lock's name is a failure, with its reason.
    ASSERT_TRUE(QDir(runtime.path()).mkdir(instanceLockName(QStringLiteral("/opt/Blocked"))));
    InstanceLock blocked;
    // Failed is kept apart from AlreadyHeld, so a folder in the lock's place is not mistaken for a
    // running instance.
    EXPECT_EQ(blocked.acquire(QStringLiteral("/opt/Blocked")), InstanceLock::Result::Failed);
    EXPECT_NE(blocked.error(), 0);
}
