/*
 * Fetches a release manifest, decides whether it offers a newer build, and downloads and starts
 * that build's installer. check() requests the manifest and hands it to verifyAndSelect(), which
 * checks the signature over the payload bytes before parsing them and returns a release or
 * nothing. install() takes such a release, downloads it to a .partial file, compares size and
 * digest, renames the file and starts it. The constructor fills in a missing feed address,
 * version, build number and starter, so the other methods use them without a check. Failures are
 * thrown; an empty result means there is nothing to install.
 */
#include "core/update/update_service.h"

#include "build_settings.h"
#include "core/network/http_error.h"
#include "core/platform/file_system_error.h"
#include "core/platform/known_folders.h"
#include "core/support/clock.h"
#include "core/support/time_util.h"
#include "core/update/feed_json.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QUrlQuery>

#include <sodium.h>

#include <filesystem>
#include <system_error>

namespace kav {

namespace {

const QString kInvalidSignature = QStringLiteral("Güncelleme imzası geçersiz.");

// Dotted digits only: the version becomes part of the installer's file name.
bool isDottedDigits(const QString &version)
{
    // "1.10.2" matches; an empty text, "1..2" and "1.2/3" do not, so a path separator cannot get
    // into the file name.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return version.size() <= 64 && pattern.match(version).hasMatch();
}

FormatError invalidVersion(const QString &version)
{
    // Shortened to 64 characters because a rejected version can be of any length.
    return FormatError(QStringLiteral("Güncelleme sürümü geçersiz: %1").arg(version.left(64)));
}

std::optional<QByteArray> strictBase64(const QString &text)
{
    // The abort option makes a stray character fail the whole text, where the default would skip
    // it. An empty text is valid and gives an empty array, so callers check the size themselves.
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

QByteArray decodePublicKey(const QString &base64)
{
    auto key = strictBase64(base64.trimmed());
    if (!key || key->size() != int(crypto_sign_PUBLICKEYBYTES))
        return {}; // every signature fails to verify
    return *key;
}

void startDetachedProcess(const QString &program, const QStringList &arguments)
{
    // The started process does not depend on this local object and goes on running after it is
    // destroyed.
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!process.startDetached())
        throw AppError(QStringLiteral("Güncelleme yükleyicisi başlatılamadı: %1").arg(process.errorString()));
}

std::filesystem::path fsPath(const QString &path)
{
    // Built from UTF-16 so that a folder name with non-ASCII letters does not pass through the
    // narrow code page on Windows.
    return std::filesystem::path(path.toStdU16String());
}

void removeFile(const QString &path)
{
    // A file that does not exist is no error here: remove() just returns false and leaves the code
    // clear. Callers can therefore remove a path without looking first.
    std::error_code error;
    std::filesystem::remove(fsPath(path), error);
    if (error)
        throw FileSystemError(QStringLiteral("Deletion"), path, error.value());
}

QString sha256HexOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Güncelleme dosyası okunamadı: %1").arg(file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the file in pieces through the device, so a large installer is not held in memory at
    // once.
    if (!hash.addData(&file))
        throw AppError(QStringLiteral("Güncelleme dosyası okunamadı: %1").arg(file.errorString()));
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

const QStringList &UpdateService::installerArguments()
{
    static const QStringList arguments{QStringLiteral("/SP-"), QStringLiteral("/SILENT"),
                                       QStringLiteral("/CLOSEAPPLICATIONS"), QStringLiteral("/NORESTART")};
    return arguments;
}

QString UpdateService::platformKey()
{
#ifdef Q_OS_WIN
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}

UpdateService::UpdateService(QObject *parent)
    : UpdateService(Options(), parent)
{}

UpdateService::UpdateService(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_client(new HttpClient(
          {.baseUrl = {}, .connectTimeoutMs = 15000, .sendTimeoutMs = 30000, .receiveTimeoutMs = 60000}, this))
{
    // Must come before the other libsodium calls. It returns 1 when the library is already
    // initialised, so only a negative result is a failure.
    if (sodium_init() < 0)
        throw StateError(QStringLiteral("Şifreleme kitaplığı başlatılamadı."));
    // An unusable key does not fail here: it becomes an empty array, which verifyAndSelect() turns
    // down by its size.
    m_publicKey = decodePublicKey(m_options.publicKeyBase64.value_or(QString::fromLatin1(build::releasePublicKey)));
    if (!m_options.feedBaseUrl)
        m_options.feedBaseUrl = QString::fromLatin1(build::releaseFeedBaseUrl);
    if (!m_options.installedVersion)
        m_options.installedVersion = QString::fromLatin1(build::appVersion);
    if (!m_options.installedBuildNumber)
        m_options.installedBuildNumber = QString::fromLatin1(build::appBuildNumber);
    if (!m_options.startDetached)
        m_options.startDetached = startDetachedProcess;
}

UpdateService::~UpdateService() = default;

QString UpdateService::supportFolder() const
{
    return m_options.supportFolder.isEmpty() ? applicationSupportFolder() : m_options.supportFolder;
}

QString UpdateService::installerPath(const QString &version) const
{
#ifdef Q_OS_WIN
    const QString suffix = QStringLiteral(".exe");
#else
    const QString suffix; // an executable file needs no suffix here
#endif
    return QDir(supportFolder()).filePath(QStringLiteral("updates/Kavrion-") + version + suffix);
}

QCoro::Task<std::optional<AppRelease>> UpdateService::check()
{
    // Trailing slashes are cut so that the path appended below does not start with a double slash.
    QString base = *m_options.feedBaseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // A clock from the options is borrowed, not owned, and must live as long as check() may be
    // called.
    const Clock &clock = m_options.clock ? *m_options.clock : Clock::system();
    HttpRequest request = HttpRequest::get(base + QStringLiteral("/releases/latest.json"));
    // The time in milliseconds makes the address differ from one check to the next, so a cache on
    // the way does not answer with an older manifest.
    request.param(QStringLiteral("check"), QString::number(clock.now().toMSecsSinceEpoch()));
    request.header("Cache-Control", "no-cache");
    request.receiveTimeoutMs = 15000;
    request.sendTimeoutMs = 10000;
    // A signed manifest is a few kilobytes.
    request.maxBodyBytes = 1024 * 1024;

    // The service can be deleted while the request is pending. The members are read again after
    // the wait, so the pointer has to be tested before that.
    QPointer<UpdateService> self(this);
    const HttpResponse response = co_await m_client->send(std::move(request));
    const Json manifest = response.json();
    if (manifest.is_null())
        throw FormatError(QStringLiteral("Güncelleme manifesti boş."));
    if (!self)
        throw StateError(QStringLiteral("Güncelleme denetimi yarıda kaldı."));

    bool isNumber = false;
    // A build number that is not an integer counts as 0, so a release with a positive build number
    // is then seen as newer.
    qint64 installedBuild = m_options.installedBuildNumber->trimmed().toLongLong(&isNumber);
    if (!isNumber)
        installedBuild = 0;
    co_return verifyAndSelect(manifest, installedBuild, *m_options.installedVersion);
}

std::optional<AppRelease> UpdateService::verifyAndSelect(const Json &manifest, qint64 installedBuildNumber,
                                                         const QString &installedVersion) const
{
    const QString payloadText = feed::text(manifest, "signedPayload");
    const QString signatureText = feed::text(manifest, "signature");
    // The signature covers the decoded payload bytes, not their Base64 text, so both are decoded
    // before anything is compared.
    const auto payload = strictBase64(payloadText);
    const auto signature = strictBase64(signatureText);
    // The verify call takes no length for the signature or the key and reads a fixed number of
    // bytes from each. The sizes must be right before it runs, or it would read past the arrays.
    if (!payload || !signature || signature->size() != int(crypto_sign_BYTES) ||
        m_publicKey.size() != int(crypto_sign_PUBLICKEYBYTES))
        throw FormatError(kInvalidSignature);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature->constData()),
                                    reinterpret_cast<const unsigned char *>(payload->constData()),
                                    std::size_t(payload->size()),
                                    reinterpret_cast<const unsigned char *>(m_publicKey.constData())) != 0)
        throw FormatError(kInvalidSignature);

    // Trusted from here on.
    Json body;
    try {
        // Parses the very bytes that were verified. Taking fields from the outer manifest instead
        // would use values the signature does not cover.
        body = parseOutsideJson(std::string_view(payload->constData(), std::size_t(payload->size())));
    } catch (const Json::exception &) {
        throw FormatError(QStringLiteral("Güncelleme bilgisi okunamadı."));
    } catch (const JsonTooDeepError &) {
        throw FormatError(QStringLiteral("Güncelleme bilgisi okunamadı."));
    }
    if (!body.is_object())
        throw FormatError(QStringLiteral("Güncelleme bilgisi okunamadı."));

    const Json &platforms = feed::member(body, "platforms");
    if (!platforms.is_object())
        throw feed::wrongMember("platforms");
    // A release without an entry for this platform is an ordinary "nothing new", not an error, and
    // ends before the other fields are read.
    auto platform = platforms.find(platformKey().toStdString());
    if (platform == platforms.end() || platform->is_null())
        return std::nullopt;

    const qint64 buildNumber = feed::integer(body, "buildNumber");
    // The build number alone decides what is newer; the version text does not. With build 120
    // installed, a feed at 120 or 119 gives nothing and 121 goes on.
    if (installedBuildNumber >= buildNumber)
        return std::nullopt;

    const QString minimumSupportedVersion = feed::text(body, "minimumSupportedVersion");
    AppRelease release;
    release.version = feed::text(body, "version");
    if (!isDottedDigits(release.version))
        throw invalidVersion(release.version);
    const bool mandatory = feed::boolean(body, "mandatory");
    // A release is also required when the installed version is below the supported minimum: 1.9
    // against a minimum of 1.10 compares as -1, so it is required even if the feed does not say
    // so.
    release.required = mandatory || _compareVersions(installedVersion, minimumSupportedVersion) < 0;
    release.notes = feed::text(body, "notes");
    const QString publishedAt = feed::text(body, "publishedAt");
    // The date is only checked for being readable; it is not stored in the release.
    if (!parseIso8601(publishedAt))
        throw FormatError(QStringLiteral("Güncelleme tarihi okunamadı: %1").arg(publishedAt));
    release.buildNumber = buildNumber;
    // The field holds the artifact of the running platform, on Linux too, whatever its name says.
    release.windows = UpdateArtifact::fromJson(*platform);
    return release;
}

int UpdateService::_compareVersions(const QString &a, const QString &b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    // A missing part counts as 0, so "1.2" equals "1.2.0". Parts compare as numbers, so "1.10" is
    // above "1.9".
    auto part = [](const QStringList &parts, qsizetype i) -> qint64 {
        if (i >= parts.size())
            return 0;
        bool ok = false;
        const qint64 value = parts[i].toLongLong(&ok);
        return ok ? value : 0;
    };
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qint64 x = part(left, i), y = part(right, i);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// The release is taken by value because the coroutine still reads it after the download, when a
// caller's object could be gone.
QCoro::Task<> UpdateService::install(AppRelease release, std::function<void(qint64, qint64)> onProgress)
{
    // Checked again because any release can be passed in, not just one from verifyAndSelect(), and
    // the version goes into a path.
    if (!isDottedDigits(release.version))
        throw invalidVersion(release.version);
    const QString target = installerPath(release.version);
    const QString folder = QFileInfo(target).absolutePath();
    std::error_code error;
    // Folders that already exist are no error.
    std::filesystem::create_directories(fsPath(folder), error);
    if (error)
        throw FileSystemError(QStringLiteral("Creation of directory"), folder, error.value());
    const QString temporary = target + QStringLiteral(".partial");
    // Clears what an interrupted download of the same version may have left.
    removeFile(temporary);

    QUrl url = release.windows.url;
    QUrlQuery query(url);
    // Replaces a build item the address already has instead of adding a second: "build=7&x=1" for
    // build 42 becomes "x=1&build=42".
    query.removeAllQueryItems(QStringLiteral("build"));
    query.addQueryItem(QStringLiteral("build"), QString::number(release.buildNumber));
    url.setQuery(query);
    HttpRequest request = HttpRequest::get(url.toString(QUrl::FullyEncoded));
    request.receiveTimeoutMs = 600000;
    request.onReceiveProgress = std::move(onProgress);
    // A mirror sending more than the signed size must not fill the disk first.
    request.maxFileBytes = std::max<qint64>(release.windows.size, 0);

    // Nothing of `this` is needed after the download but the starter.
    const ProcessStarter start = m_options.startDetached;
    bool tooLarge = false;
    try {
        co_await m_client->download(std::move(request), temporary);
    } catch (const HttpNoReplyError &error) {
        // Going over the limit is reported below like any other wrong size; other network errors
        // go to the caller unchanged.
        if (error.reason() != HttpNoReplyError::Reason::TooLarge)
            throw;
        tooLarge = true;
    }
    if (tooLarge || QFileInfo(temporary).size() != release.windows.size) {
        removeFile(temporary);
        throw FormatError(QStringLiteral("Güncelleme dosyasının boyutu doğrulanamadı."));
    }
    // Hexadecimal text of either case names the same digest.
    if (sha256HexOfFile(temporary).compare(release.windows.sha256, Qt::CaseInsensitive) != 0) {
        removeFile(temporary);
        throw FormatError(QStringLiteral("Güncelleme dosyasının SHA-256 özeti uyuşmuyor."));
    }

    // The final name is given only after size and digest have matched, so an unfinished download
    // never stands under it. Both names are in the same folder, so the rename does not cross
    // volumes.
    removeFile(target);
    std::filesystem::rename(fsPath(temporary), fsPath(target), error);
    if (error)
        throw FileSystemError(QStringLiteral("Rename"), temporary, error.value());
#ifndef Q_OS_WIN
    // A downloaded file has no execute permission by itself, and the system would refuse to start
    // it.
    QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
#endif
    // If the starter throws, the checked installer stays in the updates folder.
    start(target, installerArguments());
}

} // namespace kav
