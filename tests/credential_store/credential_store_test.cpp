/*
 * Runs a CredentialStore against real files in a temporary folder and checks both its answers and
 * the bytes it leaves on disk. The fixture hands the store a data folder, a protection object and
 * a diagnostic callback; the tests keep the same protection object, so they can decrypt what the
 * store wrote or plant files it should be able to read. Failing or counted disk steps are
 * simulated by replacing single entries of the store's file operations while the rest keep their
 * defaults. Operations are tasks, so a test may start several before awaiting the first, which is
 * how ordering and recovery are checked.
 */
#include "core/platform/file_system_error.h"
#include "credential_store/credential_store.h"

#include "support/test_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>

using namespace kav;
using kav::test::await;

namespace {

class CredentialStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
        // folder.
        ASSERT_TRUE(dir.isValid());
        // The key goes under config/, apart from the data folder support/, because the store's
        // constructor refuses a key that lies beside the protected file.
        protection = std::make_shared<SecretBoxProtection>(dir.filePath(QStringLiteral("config/Kavrion/key")));
    }

    CredentialStore::Options options()
    {
        CredentialStore::Options o;
        o.folder = dataFolder();
        o.protection = protection;
        // The callback holds a pointer to this fixture and locks the list, so a line may also
        // arrive from another thread while the test is running.
        o.diagnostic = [this](const QString &line) {
            std::lock_guard lock(diagnosticsMutex);
            diagnostics.push_back(line);
        };
        return o;
    }

    QString dataFolder() const { return dir.filePath(QStringLiteral("support")); }
    QString filePath() const { return dataFolder() + QStringLiteral("/kavrion_secure_storage_v2.dat"); }
    QString formerPath() const { return dataFolder() + QStringLiteral("/kavrion_secure_storage.dat"); }

    // A file that cannot be opened reads as empty bytes, so an empty result does not tell a
    // missing file from an empty one.
    static QByteArray readBytes(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Returns void because ASSERT_TRUE can only be used in such a function. If it fails it leaves
    // this helper alone, and the calling test goes on. The folder is created first since a test
    // may plant a file before any store has written there.
    static void writeBytes(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Decrypts the current file with the fixture's own key, so it suits just those files that were
    // protected with that key.
    QByteArray plainContent() { return protection->unprotect(readBytes(filePath())); }
    // Hidden files are listed too, so a temporary file whose name starts with a dot is also found.
    // A folder that does not exist yet gives an empty list.
    QStringList pendingFiles() const
    {
        return QDir(dataFolder()).entryList({QStringLiteral("*.pending-*")}, QDir::Files | QDir::Hidden);
    }
    // Empties the list as it returns it, so a loop over cases can count the lines of one case at a
    // time.
    std::vector<QString> takeDiagnostics()
    {
        std::lock_guard lock(diagnosticsMutex);
        return std::exchange(diagnostics, {});
    }

    // Declared before the other members and so destroyed after them; its destructor removes the
    // folder with all files in it.
    QTemporaryDir dir;
    std::shared_ptr<SecretBoxProtection> protection;
    std::mutex diagnosticsMutex;
    std::vector<QString> diagnostics;
};

// The token is written, then the branch, then the token again: the second token value must replace
// the first without moving the key behind the branch.
TEST_F(CredentialStoreTest, WrittenValuesReadBackAndKeepTheirPlaceButNeverLieInClear)
{
    CredentialStore store(options());
    // With no file on disk yet, a read answers "no value" instead of failing.
    EXPECT_EQ(await(store.read(QStringLiteral("kavrion.auth.token"))), std::nullopt);
    await(store.write(QStringLiteral("kavrion.auth.token"), QStringLiteral("tok-ÇŞ-123")));
    await(store.write(QStringLiteral("kavrion.selected_branch"), QStringLiteral("şube-1")));
    await(store.write(QStringLiteral("kavrion.auth.token"), QStringLiteral("tok-2")));

    EXPECT_EQ(await(store.read(QStringLiteral("kavrion.auth.token"))), QStringLiteral("tok-2"));
    EXPECT_EQ(await(store.read(QStringLiteral("kavrion.selected_branch"))), QStringLiteral("şube-1"));
    // Compact JSON in first-added order, UTF-8 as it is.
    EXPECT_EQ(plainContent(),
              QStringLiteral("{\"kavrion.auth.token\":\"tok-2\",\"kavrion.selected_branch\":\"şube-1\"}").toUtf8());
    // Searches the raw bytes for key names as well as values, since a key name in clear would
    // already tell what is stored.
    QByteArray onDisk = readBytes(filePath());
    for (const char *clear : {"tok-2", "kavrion", "şube"})
        EXPECT_FALSE(onDisk.contains(clear)) << clear;
    EXPECT_TRUE(pendingFiles().isEmpty());
    EXPECT_TRUE(takeDiagnostics().empty());
}

TEST_F(CredentialStoreTest, DeleteRewritesOnlyWhenTheKeyWasPresent)
{
    int writes = 0;
    auto o = options();
    auto system = ProtectedFileOps::system();
    // Counts the writes and passes them on to the real operation. The lambda refers to locals, so
    // they are declared before the store and outlive it.
    o.fileOps.writeAndFlush = [&](const QString &path, const QByteArray &bytes) {
        ++writes;
        system.writeAndFlush(path, bytes);
    };
    CredentialStore store(o);
    await(store.deleteKey(QStringLiteral("absent")));
    EXPECT_FALSE(QFileInfo::exists(filePath()));

    await(store.write(QStringLiteral("a"), QStringLiteral("1")));
    await(store.write(QStringLiteral("b"), QStringLiteral("2")));
    EXPECT_EQ(writes, 2);
    // The count stays at 2 for an absent key and goes to 3 for a present one.
    await(store.deleteKey(QStringLiteral("absent")));
    EXPECT_EQ(writes, 2);
    await(store.deleteKey(QStringLiteral("a")));
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(plainContent(), QByteArrayLiteral("{\"b\":\"2\"}"));
}

TEST_F(CredentialStoreTest, ReadsFallBackToTheFormerFileUntilTheFirstWrite)
{
    // The planted content has one string value and one number, to show that a value of another
    // type is passed over.
    QByteArray former = protection->protect(QByteArrayLiteral("{\"kavrion.auth.token\":\"eski\",\"n\":5}"));
    writeBytes(formerPath(), former);
    CredentialStore store(options());

    EXPECT_EQ(await(store.read(QStringLiteral("kavrion.auth.token"))), QStringLiteral("eski"));
    EXPECT_EQ(await(store.read(QStringLiteral("n"))), std::nullopt); // not a string
    EXPECT_FALSE(QFileInfo::exists(filePath()));

    // The first write starts from the former file's entries: the token is carried over, the number
    // is dropped, and the new key comes last. The former file itself stays as it was, byte for
    // byte.
    await(store.write(QStringLiteral("kavrion.selected_branch"), QStringLiteral("b-1")));
    EXPECT_EQ(plainContent(),
              QByteArrayLiteral("{\"kavrion.auth.token\":\"eski\",\"kavrion.selected_branch\":\"b-1\"}"));
    EXPECT_EQ(readBytes(formerPath()), former);
}

// Each case plants a file that fails at a different stage: decryption, UTF-8 decoding, parsing, or
// the check for an object. In the UTF-8 case, 0xC3 opens a two-byte sequence and 0x28 cannot
// continue it.
TEST_F(CredentialStoreTest, UnreadableFileIsPreservedAndReported)
{
    SecretBoxProtection stranger(dir.filePath(QStringLiteral("stranger/key")));
    struct Case {
        const char *name;
        QByteArray bytes;
        QString diagnosticStart;
        QString message; // empty: any
    } cases[] = {
        {"other user's file",
         stranger.protect(QByteArrayLiteral("{}")),
         QStringLiteral("Failed to decrypt data: "),
         {}},
        {"damaged",
         QByteArrayLiteral("KVP1 not really protected data at all....."),
         QStringLiteral("Failed to decrypt data: "),
         {}},
        {"not UTF-8", protection->protect(QByteArrayLiteral("{\"a\":\"\xC3\x28\"}")),
         QStringLiteral("Failed to decrypt data: Invalid UTF-8 data."), QStringLiteral("Invalid UTF-8 data.")},
        {"not JSON", protection->protect(QByteArrayLiteral("{\"a\":")), QStringLiteral("Failed to parse JSON: "), {}},
        {"not an object", protection->protect(QByteArrayLiteral("[\"a\"]")),
         QStringLiteral("Failed to parse JSON: Not an object."), QStringLiteral("JSON is not an object.")},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        writeBytes(filePath(), tc.bytes);
        CredentialStore store(options());
        QString readError = kav::test::errorOf(store.read(QStringLiteral("a")));
        // Write and delete must fail with the same error as the read. Treating the content as
        // empty instead would let the next write replace a file that might still be recovered with
        // the right key.
        QString writeError = kav::test::errorOf(store.write(QStringLiteral("a"), QStringLiteral("b")));
        QString deleteError = kav::test::errorOf(store.deleteKey(QStringLiteral("a")));
        EXPECT_FALSE(readError.isEmpty());
        EXPECT_EQ(writeError, readError);
        EXPECT_EQ(deleteError, readError);
        if (!tc.message.isEmpty())
            EXPECT_EQ(readError, tc.message);
        EXPECT_EQ(readBytes(filePath()), tc.bytes);
        auto lines = takeDiagnostics();
        // One line for each of the three refused operations.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_TRUE(lines[0].startsWith(tc.diagnosticStart)) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" Preserved unreadable file: ") + filePath()))
            << lines[0].toStdString();
    }
}

TEST_F(CredentialStoreTest, ConcurrentWritesLoseNoKey)
{
    CredentialStore store(options());
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < 20; ++i)
        tasks.push_back(store.write(QStringLiteral("key.%1").arg(i), QStringLiteral("value %1").arg(i)));
    // Started after all twenty writes and before any of them is awaited, so it has to take effect
    // after the write of key.3; that leaves 20 - 1 = 19 keys.
    auto removed = store.deleteKey(QStringLiteral("key.3"));
    for (auto &t : tasks)
        await(std::move(t));
    await(std::move(removed));

    Json map = Json::parse(plainContent().toStdString());
    EXPECT_EQ(map.size(), 19u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(map.contains("key." + std::to_string(i)), i != 3) << i;
    EXPECT_EQ(map.begin().key(), "key.0");
}

TEST_F(CredentialStoreTest, KeyBesideTheProtectedFileIsRefused)
{
    auto o = options();
    o.protection = std::make_shared<SecretBoxProtection>(dataFolder() + QStringLiteral("/key"));
    // The refusal comes from the constructor, before any file is touched. The braces matter: with
    // round brackets the statement would declare a variable named o.
    EXPECT_THROW(CredentialStore{o}, ArgumentError);
}

// Writes through the registered instance and reads through the test's own pointer, so two separate
// stores could not pass on the address check alone.
TEST_F(CredentialStoreTest, RegisteredStoreIsTheOneEveryCallerReaches)
{
    auto store = std::make_shared<CredentialStore>(options());
    CredentialStore::registerWith(store);
    EXPECT_EQ(&CredentialStore::instance(), store.get());
    await(CredentialStore::instance().write(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_EQ(await(store->read(QStringLiteral("k"))), QStringLiteral("v"));
}

// Rename failures: retried after 100 and 200 ms for "missing" and "busy", at most
// three attempts, and never a temporary file left behind.
TEST_F(CredentialStoreTest, RenameRetriesThenSucceedsOrGivesUp)
{
    struct Case {
        const char *name;
        std::vector<int> failures; // errno of each failing attempt, in order
        int expectedAttempts;
        std::vector<int> expectedSleeps;
        bool succeeds;
    } cases[] = {
        {"busy twice", {EBUSY, EBUSY}, 3, {100, 200}, true},
        {"missing once", {ENOENT}, 2, {100}, true},
        {"busy three times", {EBUSY, EBUSY, EBUSY, EBUSY}, 3, {100, 200}, false},
        {"denied", {EACCES}, 1, {}, false},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        QFile::remove(filePath());
        writeBytes(filePath(), protection->protect(QByteArrayLiteral("{\"old\":\"1\"}")));
        QByteArray before = readBytes(filePath());

        // The attempt number picks the errno to throw, and once the list is used up the real
        // rename runs. For {ENOENT}, attempt 0 throws and attempt 1 goes through, giving two
        // attempts and one sleep of 100. "busy three times" lists a fourth failure, so an attempt
        // too many would also fail and show in the count.
        int attempts = 0;
        std::vector<int> sleeps;
        auto o = options();
        auto system = ProtectedFileOps::system();
        o.fileOps.rename = [&](const QString &from, const QString &to) {
            int index = attempts++;
            if (index < int(tc.failures.size()))
                throw FileSystemError(QStringLiteral("Cannot rename file"), from, tc.failures[size_t(index)]);
            system.rename(from, to);
        };
        // Records the pause instead of waiting, which keeps the test quick and the delays exact.
        o.fileOps.sleep = [&](int ms) { sleeps.push_back(ms); };
        CredentialStore store(o);
        QString error = kav::test::errorOf(store.write(QStringLiteral("new"), QStringLiteral("2")));

        EXPECT_EQ(attempts, tc.expectedAttempts);
        EXPECT_EQ(sleeps, tc.expectedSleeps);
        EXPECT_EQ(error.isEmpty(), tc.succeeds) << error.toStdString();
        EXPECT_TRUE(pendingFiles().isEmpty());
        if (tc.succeeds)
            EXPECT_EQ(plainContent(), QByteArrayLiteral("{\"old\":\"1\",\"new\":\"2\"}"));
        else
            EXPECT_EQ(readBytes(filePath()), before);
    }
}

TEST_F(CredentialStoreTest, AFailedOperationDoesNotBlockTheNextOne)
{
    bool failNext = true;
    auto o = options();
    auto system = ProtectedFileOps::system();
    // Fails the first rename and lets later ones through. EACCES is used because it is not
    // retried; after EBUSY the same write would try again and succeed.
    o.fileOps.rename = [&](const QString &from, const QString &to) {
        if (std::exchange(failNext, false))
            throw FileSystemError(QStringLiteral("Cannot rename file"), from, EACCES);
        system.rename(from, to);
    };
    CredentialStore store(o);
    // Both writes are started before either is awaited, so the second is already pending when the
    // first one fails. Its result holds "b" alone: the failed "a" must not linger in what the next
    // write saves.
    auto first = store.write(QStringLiteral("a"), QStringLiteral("1"));
    auto second = store.write(QStringLiteral("b"), QStringLiteral("2"));
    EXPECT_THROW(await(std::move(first)), FileSystemError);
    await(std::move(second));
    EXPECT_EQ(plainContent(), QByteArrayLiteral("{\"b\":\"2\"}"));
}

} // namespace
