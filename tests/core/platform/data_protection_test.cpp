/*
 * Exercises SecretBoxProtection against real key files under a temporary directory that each test
 * gets anew. A blob made by one instance is opened by a second on the same path, so the key has to
 * travel through the file. The other tests expect DataProtectionError for damaged or foreign
 * blobs, a missing key and loose file permissions, and one shared key when several threads start
 * at once.
 */
#include "core/platform/data_protection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

using namespace kav;

namespace {

int modeOf(const QString &path)
{
    // Zeroed so that a failed stat yields mode 0, which matches neither 0600 nor 0700.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return int(st.st_mode & 0777);
}

class DataProtectionTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString keyPath() const { return dir.filePath(QStringLiteral("config/Kavrion/data-protection.key")); }
};

TEST_F(DataProtectionTest, RoundTripWithAPrivateKeyCreatedOnFirstUse)
{
    SecretBoxProtection protection(keyPath());
    // Construction alone must not write the key; the first protect() does.
    EXPECT_FALSE(QFileInfo::exists(keyPath()));
    const QByteArray plain = QByteArrayLiteral("{\"kavrion.auth.token\":\"gizli-değer\"}");
    QByteArray blob = protection.protect(plain);

    EXPECT_EQ(QFileInfo(keyPath()).size(), 32);
    EXPECT_EQ(modeOf(keyPath()), 0600);
    EXPECT_EQ(modeOf(QFileInfo(keyPath()).absolutePath()), 0700);
    EXPECT_FALSE(blob.contains("gizli"));
    EXPECT_NE(protection.protect(plain), blob); // a fresh nonce each time

    SecretBoxProtection again(keyPath());
    EXPECT_EQ(again.unprotect(blob), plain);
}

TEST_F(DataProtectionTest, RefusesBlobsItCannotOpen)
{
    SecretBoxProtection protection(keyPath());
    QByteArray blob = protection.protect(QByteArrayLiteral("değer"));
    QByteArray tampered = blob;
    // Flips the lowest bit of the last byte, leaving the length intact.
    tampered[tampered.size() - 1] = char(tampered.back() ^ 1);
    SecretBoxProtection otherUser(dir.filePath(QStringLiteral("other/key")));
    // Gives this instance a key of its own, so its case below fails on a wrong key rather than a
    // missing one.
    otherUser.protect(QByteArrayLiteral("x"));

    struct Case {
        const char *name;
        DataProtection &protection;
        QByteArray blob;
    } cases[] = {
        {"tampered", protection, tampered},
        {"another key", otherUser, blob},
        {"truncated", protection, blob.left(20)},
        {"not a blob", protection, QByteArrayLiteral("{\"a\":\"b\"}")},
    };
    for (auto &tc : cases)
        EXPECT_THROW(tc.protection.unprotect(tc.blob), DataProtectionError) << tc.name;
}

TEST_F(DataProtectionTest, UnprotectWithoutKeyFailsAndCreatesNone)
{
    SecretBoxProtection writer(keyPath());
    QByteArray blob = writer.protect(QByteArrayLiteral("x"));
    SecretBoxProtection reader(dir.filePath(QStringLiteral("missing/key")));
    EXPECT_THROW(reader.unprotect(blob), DataProtectionError);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing/key"))));
}

TEST_F(DataProtectionTest, KeyReadableByOthersIsRefused)
{
    SecretBoxProtection protection(keyPath());
    QByteArray blob = protection.protect(QByteArrayLiteral("x"));
    ::chmod(QFile::encodeName(keyPath()).constData(), 0644);
    // The same instance has already used this key, so the refusal must also hold after an earlier
    // success.
    EXPECT_THROW(protection.unprotect(blob), DataProtectionError);
    EXPECT_THROW(protection.protect(QByteArrayLiteral("y")), DataProtectionError);
}

TEST_F(DataProtectionTest, ConcurrentFirstUsesAgreeOnOneKey)
{
    std::vector<QByteArray> blobs(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < blobs.size(); ++i)
        threads.emplace_back([&, i] {
            // One instance per thread: agreement has to come from the key file, not a shared
            // object.
            SecretBoxProtection p(keyPath());
            // Needs no lock, as each thread writes its own element and the vector is never
            // resized.
            blobs[i] = p.protect(QByteArray::number(qulonglong(i)));
        });
    for (auto &t : threads)
        t.join();
    SecretBoxProtection reader(keyPath());
    for (size_t i = 0; i < blobs.size(); ++i)
        EXPECT_EQ(reader.unprotect(blobs[i]), QByteArray::number(qulonglong(i)));
    EXPECT_EQ(QDir(QFileInfo(keyPath()).absolutePath()).entryList(QDir::Files).size(), 1);
}

} // namespace
