/*
 * Seals small blobs with a secret key that lives in a file private to the user. Each call reads
 * the key afresh, uses it and wipes it from memory; only the path is kept between calls. Sealing
 * creates the key on first use and then reads it back from disk, so the key used is the one that
 * is stored, even if another process stored it first. Opening a blob checks its shape, then the
 * key file, then the seal, and throws at the first that fails.
 */
#include "core/platform/data_protection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kav {

namespace {

constexpr char kMagic[4] = {'K', 'V', 'P', '1'};
// 4 bytes of magic and 24 of nonce make 28; the sealed box starts at that offset.
constexpr int kHeaderSize = int(sizeof(kMagic)) + crypto_secretbox_NONCEBYTES;

struct Key {
    std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes{};
    // Runs during unwinding too, so the key is wiped when a step after reading it throws. A plain
    // memset could be optimised away here.
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

QString osText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void keyFailure(const QString &what, const QString &path, int error = 0)
{
    // Both values go in with one arg() call, so a % sequence inside the path is not taken for a
    // placeholder.
    QString text = QStringLiteral("Data protection key %1: %2").arg(what, path);
    if (error)
        text += QStringLiteral(" (%1)").arg(osText(error));
    throw DataProtectionError(text);
}

void ensureSodium()
{
    // sodium_init() returns 1 when the library is already initialised, so only a negative result
    // is a failure.
    if (sodium_init() < 0)
        throw DataProtectionError(QStringLiteral("Data protection is not available (libsodium)."));
}

// False when there is no key file; throws when one exists but cannot be trusted or read.
bool readKey(const QString &path, Key &key)
{
    QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes a symbolic link in place of the key file an error instead of opening its
    // target. The checks below use the open descriptor, so they concern the same file that is then
    // read.
    int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // Only a missing file or folder counts as no key. Any other failure throws, so protect()
        // does not go on to create a key because an existing one could not be opened.
        if (errno == ENOENT)
            return false;
        keyFailure(QStringLiteral("cannot be opened"), path, errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close() may change errno, so it is saved first.
        int e = errno;
        ::close(fd);
        keyFailure(QStringLiteral("cannot be examined"), path, e);
    }
    // A key others can read protects nothing.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        keyFailure(QStringLiteral("is not private to this user"), path);
    }
    if (st.st_size != off_t(key.bytes.size())) {
        ::close(fd);
        keyFailure(QStringLiteral("is damaged"), path);
    }
    size_t done = 0;
    // read() may return fewer bytes than asked or be interrupted by a signal, so it goes on until
    // the key is full. An end of file before that counts as a failure, with no system error to
    // report.
    while (done < key.bytes.size()) {
        ssize_t n = ::read(fd, key.bytes.data() + done, key.bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int e = n < 0 ? errno : 0;
            ::close(fd);
            keyFailure(QStringLiteral("cannot be read"), path, e);
        }
        done += size_t(n);
    }
    ::close(fd);
    return true;
}

// Makes the new directory entry last through a power loss; without the key, blobs already sealed
// could not be opened. Best effort: a failure here is ignored, as the key is already in place.
void syncFolder(const QByteArray &folder)
{
    int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes a fresh key under a private name and links it into place, so that two
// processes starting at once end up with the same key.
void createKey(const QString &path)
{
    QFileInfo info(path);
    QString folder = info.absolutePath();
    // Parent folders get the default permissions; only the last folder is made separately with
    // mode 0700. One that already exists is accepted as it is.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    QByteArray nativeFolder = QFile::encodeName(folder);
    if (::mkdir(nativeFolder.constData(), 0700) != 0 && errno != EEXIST)
        keyFailure(QStringLiteral("folder cannot be created"), folder, errno);

    Key key;
    randombytes_buf(key.bytes.data(), key.bytes.size());
    unsigned char suffix[8];
    randombytes_buf(suffix, sizeof suffix);
    QByteArray temp = QFile::encodeName(path) + ".new-" + QByteArray::number(::getpid()) + "-" +
                      QByteArray(reinterpret_cast<const char *>(suffix), sizeof suffix).toHex();
    int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        keyFailure(QStringLiteral("cannot be created"), path, errno);
    // The bytes reach the disk before the file gets its real name, so the final path does not show
    // a half-written key.
    bool ok = ::write(fd, key.bytes.data(), key.bytes.size()) == ssize_t(key.bytes.size()) && ::fsync(fd) == 0;
    int writeError = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(temp.constData());
        keyFailure(QStringLiteral("cannot be written"), path, writeError);
    }
    // link() fails with EEXIST instead of overwriting, unlike rename(). If two processes race, the
    // first link wins, the other drops its own key, and both then read the winner's.
    int linked = ::link(temp.constData(), QFile::encodeName(path).constData());
    int linkError = errno;
    ::unlink(temp.constData());
    if (linked != 0 && linkError != EEXIST)
        keyFailure(QStringLiteral("cannot be stored"), path, linkError);
    syncFolder(nativeFolder);
}

} // namespace

std::shared_ptr<DataProtection> DataProtection::forCurrentUser()
{
    return std::make_shared<SecretBoxProtection>(SecretBoxProtection::defaultKeyFilePath());
}

// The path is made absolute once, so a later change of working directory does not lead to another
// key. libsodium is initialised here, before any of its random or cipher calls.
SecretBoxProtection::SecretBoxProtection(QString keyFilePath)
    : m_keyFilePath(QFileInfo(keyFilePath).absoluteFilePath())
{
    ensureSodium();
}

QString SecretBoxProtection::defaultKeyFilePath()
{
    QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config + QStringLiteral("/Kavrion/data-protection.key");
}

QByteArray SecretBoxProtection::protect(const QByteArray &plain)
{
    Key key;
    if (!readKey(m_keyFilePath, key)) {
        createKey(m_keyFilePath);
        if (!readKey(m_keyFilePath, key))
            keyFailure(QStringLiteral("vanished after creation"), m_keyFilePath);
    }
    // 10 plain bytes give 28 + 16 + 10 = 54: the header, the authentication tag and the
    // ciphertext, which is as long as the plain text.
    QByteArray blob(kHeaderSize + crypto_secretbox_MACBYTES + plain.size(), Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(blob.data());
    std::memcpy(out, kMagic, sizeof kMagic);
    unsigned char *nonce = out + sizeof kMagic;
    // A fresh nonce for each blob: reusing one under the same key would break the cipher's
    // secrecy. It also means that equal inputs give different blobs.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy(out + kHeaderSize, reinterpret_cast<const unsigned char *>(plain.constData()),
                              quint64(plain.size()), nonce, key.bytes.data()) != 0)
        throw DataProtectionError(QStringLiteral("Failure on protect()"));
    return blob;
}

QByteArray SecretBoxProtection::unprotect(const QByteArray &blob)
{
    // The shortest valid blob is 28 + 16 = 44 bytes and opens to an empty array. The size is
    // tested first, so memcmp() and the subtraction below stay in range.
    if (blob.size() < kHeaderSize + int(crypto_secretbox_MACBYTES) ||
        std::memcmp(blob.constData(), kMagic, sizeof kMagic) != 0)
        throw DataProtectionError(QStringLiteral("Failure on unprotect(): not a protected blob"));
    Key key;
    if (!readKey(m_keyFilePath, key))
        throw DataProtectionError(QStringLiteral("Failure on unprotect(): no key at %1").arg(m_keyFilePath));
    const auto *in = reinterpret_cast<const unsigned char *>(blob.constData());
    QByteArray plain(blob.size() - kHeaderSize - int(crypto_secretbox_MACBYTES), Qt::Uninitialized);
    // The tag is verified before anything is decrypted, so a changed byte or another key ends in
    // the exception and not in altered data.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()), in + kHeaderSize,
                                   quint64(blob.size() - kHeaderSize), in + sizeof kMagic, key.bytes.data()) != 0)
        throw DataProtectionError(
            QStringLiteral("Failure on unprotect(): the data was not protected with this user's key or is damaged"));
    return plain;
}

} // namespace kav
