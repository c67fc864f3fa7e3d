/*
 * Tests UpdateService from comparing versions through choosing a release to downloading, checking
 * and starting an installer. The first tests hand manifests, signed by the devserver helpers,
 * straight to the service; the later ones use FeedEnv, which serves a signed feed and a folder of
 * files over HTTP and supplies a fake clock. The fixture values depend on each other: payload()
 * describes build 38, version 1.3.0, while serviceOptions() claims build 37, version 1.2.0 is
 * installed, so an update is on offer unless a test changes one side. Most install tests replace
 * startDetached to record or refuse the start; one really runs a shell script.
 */
#include "core/update/update_service.h"

#include "core/network/http_error.h"
#include "core/support/clock.h"
#include "core/support/errors.h"
#include "devserver/server.h"

#include "support/test_util.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>

using namespace kav;
using kav::test::await;
using kav::test::errorOf;

namespace {

// Signing seeds of 32 bytes. serviceOptions() derives its public key from kSeed, so a manifest
// signed with kOtherSeed is well formed but must not verify.
const std::string kSeed(32, '\x2a');
const std::string kOtherSeed(32, '\x07');

// Makes the comparison callable from the tests through a public using-declaration; it is called as
// a static function, so no object is ever made.
struct VersionPeer : UpdateService {
    using UpdateService::_compareVersions;
};

// Asking the service for its own key lets the payloads match whatever platform the tests run on.
std::string platform()
{
    return UpdateService::platformKey().toStdString();
}

Json artifactJson(const std::string &url, const std::string &sha256, qint64 size)
{
    Json a = Json::object();
    a["url"] = url;
    a["sha256"] = sha256;
    a["size"] = size;
    return a;
}

// A release payload of build 38, version 1.3.0, not mandatory, minimum 1.0.0.
Json payload(Json artifact = artifactJson("https://updates.example.com/Kavrion-1.3.0?build=1&channel=stable",
                                          std::string(64, 'A'), 1024))
{
    Json p = Json::object();
    Json platforms = Json::object();
    platforms[platform()] = std::move(artifact);
    p["platforms"] = std::move(platforms);
    // The tampering case in FeedCases replaces the first "38" in the dumped payload, so no other
    // value that could come before this one may contain these digits.
    p["buildNumber"] = 38;
    p["version"] = "1.3.0";
    p["minimumSupportedVersion"] = "1.0.0";
    p["mandatory"] = false;
    p["notes"] = "Yoklama ekranı hızlandı.";
    p["publishedAt"] = "2026-01-10T08:00:00Z";
    return p;
}

// Trusts the key belonging to kSeed. No feed address is set here; tests that go over the network
// take FeedEnv::options() instead.
UpdateService::Options serviceOptions(const QString &supportFolder = {})
{
    UpdateService::Options options;
    options.publicKeyBase64 = QString::fromStdString(devserver::releasePublicKeyBase64(kSeed));
    options.supportFolder = supportFolder;
    options.installedVersion = QStringLiteral("1.2.0");
    options.installedBuildNumber = QStringLiteral("37");
    return options;
}

} // namespace

TEST(UpdateService, ComparesVersionsPartByPart)
{
    // The cases fix these rules: missing parts count as 0 ("1.2" equals "1.2.0"), parts compare as
    // numbers (10 is above 9), and an empty or non-numeric part is 0. That is why "1..2" equals
    // "1.0.2", "abc" is below "0.0.1", and "1.3+4", whose second part is no number, equals "1.0".
    const struct {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"1.2", "1.2.0", 0},  {"1.10", "1.9", 1}, {"1.2.9", "1.2.10", -1}, {"2", "1.99.99", 1},  {"1.3+4", "1.0", 0},
        {"1..2", "1.0.2", 0}, {"", "0", 0},       {"1.0.0.1", "1.0", 1},   {"abc", "0.0.1", -1},
    };
    for (const auto &c : cases) {
        const int result = VersionPeer::_compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        // Reduces the result to -1, 0 or 1, so the comparison may return any magnitude.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, which also covers each rule with the odd text
        // on the other side.
        const int reverse = VersionPeer::_compareVersions(QString::fromLatin1(c.b), QString::fromLatin1(c.a));
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

TEST(UpdateService, FeedCases)
{
    // None is a feed that verifies but has nothing to offer, so neither a release nor an error;
    // Fails is an AppError with exactly the given message.
    enum class Outcome { Offered, None, Fails };
    // Damage done during or after signing, unlike edit, which runs before it.
    enum class Tamper { None, PayloadByte, SignatureByte, OtherKey, NoSignature };
    const struct Case {
        const char *name;
        // Changes the payload before it is signed, so the signature stays valid and a failure can
        // only come from the content checks.
        std::function<void(Json &)> edit;
        Tamper tamper;
        qint64 installedBuild;
        const char *installedVersion;
        Outcome outcome;
        // Looked at only for Offered. An update is required when the feed says mandatory or when
        // the installed version is below the minimum: 1.2.9 is below 1.2.10, though a text
        // comparison would say otherwise, and 1.2.10 itself is not.
        bool required;
        QString error;
    } cases[] = {
        {"valid and newer", {}, Tamper::None, 37, "1.2.0", Outcome::Offered, false, {}},
        {"same build", {}, Tamper::None, 38, "1.3.0", Outcome::None, false, {}},
        {"older build", {}, Tamper::None, 40, "1.4.0", Outcome::None, false, {}},
        {"mandatory", [](Json &p) { p["mandatory"] = true; }, Tamper::None, 37, "1.2.0", Outcome::Offered, true, {}},
        {"below the minimum",
         [](Json &p) { p["minimumSupportedVersion"] = "1.2.10"; },
         Tamper::None,
         37,
         "1.2.9",
         Outcome::Offered,
         true,
         {}},
        {"at the minimum",
         [](Json &p) { p["minimumSupportedVersion"] = "1.2.10"; },
         Tamper::None,
         37,
         "1.2.10",
         Outcome::Offered,
         false,
         {}},
        {"missing platform",
         [](Json &p) {
             // A verified feed without an entry for the running platform means there is no update,
             // not that the feed is broken.
             Json others = Json::object();
             others["macos"] = Json::object();
             p["platforms"] = others;
         },
         Tamper::None,
         37,
         "1.2.0",
         Outcome::None,
         false,
         {}},
        {"tampered payload",
         {},
         Tamper::PayloadByte,
         37,
         "1.2.0",
         Outcome::Fails,
         false,
         QStringLiteral("Güncelleme imzası geçersiz.")},
        {"tampered signature",
         {},
         Tamper::SignatureByte,
         37,
         "1.2.0",
         Outcome::Fails,
         false,
         QStringLiteral("Güncelleme imzası geçersiz.")},
        {"signed with another key",
         {},
         Tamper::OtherKey,
         37,
         "1.2.0",
         Outcome::Fails,
         false,
         QStringLiteral("Güncelleme imzası geçersiz.")},
        {"no signature",
         {},
         Tamper::NoSignature,
         37,
         "1.2.0",
         Outcome::Fails,
         false,
         QStringLiteral("Güncelleme bilgisinde eksik veya hatalı alan: signature")},
        {"build number as text", [](Json &p) { p["buildNumber"] = "38"; }, Tamper::None, 37, "1.2.0", Outcome::Fails,
         false, QStringLiteral("Güncelleme bilgisinde eksik veya hatalı alan: buildNumber")},
        {"no notes", [](Json &p) { p.erase("notes"); }, Tamper::None, 37, "1.2.0", Outcome::Fails, false,
         QStringLiteral("Güncelleme bilgisinde eksik veya hatalı alan: notes")},
        {"malformed date", [](Json &p) { p["publishedAt"] = "dün"; }, Tamper::None, 37, "1.2.0", Outcome::Fails, false,
         QStringLiteral("Güncelleme tarihi okunamadı: dün")},
        // The version names the installer's file: a path in it is refused.
        {"version with a path", [](Json &p) { p["version"] = "1.3.0/../../../autostart/x"; }, Tamper::None, 37, "1.2.0",
         Outcome::Fails, false, QStringLiteral("Güncelleme sürümü geçersiz: 1.3.0/../../../autostart/x")},
        {"version with letters", [](Json &p) { p["version"] = "1.3.0-beta"; }, Tamper::None, 37, "1.2.0",
         Outcome::Fails, false, QStringLiteral("Güncelleme sürümü geçersiz: 1.3.0-beta")},
    };

    // One service handles every case, since the installed build and version are passed with each
    // call.
    UpdateService service(serviceOptions());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json p = payload();
        if (c.edit)
            c.edit(p);
        // The signature covers these exact bytes, so they are kept as text and not dumped again
        // later.
        std::string bytes = p.dump();
        Json manifest = devserver::signedReleaseManifest(c.tamper == Tamper::OtherKey ? kOtherSeed : kSeed, bytes);
        if (c.tamper == Tamper::PayloadByte) {
            bytes[bytes.find("38")] = '9'; // buildNumber 98, after signing
            // The manifest now carries the altered bytes beside the old signature. The payload is
            // still valid JSON and its build still newer than 37, so the signature check alone
            // stands between it and an offer.
            manifest["signedPayload"] = devserver::base64Encode(bytes);
        } else if (c.tamper == Tamper::SignatureByte) {
            // The bit is flipped in the decoded signature, so the field remains proper base64 of
            // the same length and has to fail in the verification itself.
            std::string signature = devserver::base64Decode(manifest["signature"].get<std::string>());
            signature[10] = char(signature[10] ^ 0x01);
            manifest["signature"] = devserver::base64Encode(signature);
        } else if (c.tamper == Tamper::NoSignature) {
            // A missing field is expected to be reported by its name, not as an invalid signature.
            manifest.erase("signature");
        }

        std::optional<AppRelease> release;
        // Stays empty when nothing is thrown, which is how the None outcome is told from a
        // failure.
        QString error;
        try {
            release = service.verifyAndSelect(manifest, c.installedBuild, QString::fromLatin1(c.installedVersion));
        } catch (const AppError &e) {
            error = e.message();
        }
        switch (c.outcome) {
        case Outcome::Offered:
            // ASSERT rather than EXPECT, because the lines below dereference the release. A
            // failure here ends the whole test, including the remaining cases.
            ASSERT_TRUE(release.has_value()) << error.toStdString();
            EXPECT_EQ(release->version, QStringLiteral("1.3.0"));
            EXPECT_EQ(release->buildNumber, 38);
            EXPECT_EQ(release->required, c.required);
            EXPECT_EQ(release->notes, QStringLiteral("Yoklama ekranı hızlandı."));
            // The member is called windows but holds the artifact of the running platform:
            // payload() files it under platform().
            EXPECT_EQ(release->windows.url.toString(),
                      QStringLiteral("https://updates.example.com/Kavrion-1.3.0?build=1&channel=stable"));
            // Given in upper case, kept in lower case.
            EXPECT_EQ(release->windows.sha256, QString(64, QLatin1Char('a')));
            EXPECT_EQ(release->windows.size, 1024);
            break;
        case Outcome::None:
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            EXPECT_FALSE(release.has_value());
            break;
        case Outcome::Fails:
            EXPECT_FALSE(release.has_value());
            EXPECT_EQ(error, c.error);
            break;
        }
    }
}

TEST(UpdateService, AnEmptyOrMalformedKeyVerifiesNothing)
{
    // The manifest is correctly signed and differs from an acceptable one in nothing; only the
    // configured key is unusable. The service must then refuse with the same message as for a bad
    // signature, not skip the check.
    const std::string bytes = payload().dump();
    const Json manifest = devserver::signedReleaseManifest(kSeed, bytes);
    for (const QString &key : {QString(), QStringLiteral("bm90IGEga2V5"), QStringLiteral("!!")}) {
        UpdateService::Options options = serviceOptions();
        options.publicKeyBase64 = key;
        UpdateService service(options);
        try {
            // Build 1 is far below 38, so if the verification were passed over, the release would
            // be offered and the next line reached.
            service.verifyAndSelect(manifest, 1, QStringLiteral("1.0.0"));
            ADD_FAILURE() << "accepted with key " << key.toStdString();
        } catch (const FormatError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Güncelleme imzası geçersiz."));
        }
    }
}

namespace {

// A stand-in serving a signed feed and the files of a folder.
class FeedEnv {
public:
    // `addRoutes` adds routes of a test's own before the server starts.
    explicit FeedEnv(const std::function<void(devserver::DevServer &)> &addRoutes = {})
        : clock(QDateTime::fromMSecsSinceEpoch(1767960000123, Qt::UTC))
    {
        // Made before anything else because serve() writes into this folder but does not create
        // it.
        QDir().mkpath(filesFolder());
        devserver::DevServer::Options options;
        options.keepAliveTimeoutSeconds = 1;
        devserver::ReleaseFeed feed;
        feed.signingSeed = kSeed;
        // The default artifact address lies on another host and is only compared, not fetched.
        // Install tests build a release with releaseWith instead, whose address points to this
        // server.
        feed.payload = payload();
        feed.filesFolder = filesFolder().toStdString();
        options.releaseFeed = feed;
        server = std::make_unique<devserver::DevServer>(options);
        // The test's own routes have to be registered before the server starts.
        if (addRoutes)
            addRoutes(*server);
        server->start();
    }
    ~FeedEnv()
    {
        // Lets pending Qt events run while the server is still there to answer.
        kav::test::drainEvents(10);
        server->stop();
    }

    QString filesFolder() const { return dir.filePath(QStringLiteral("served")); }
    // Not created here: the service has to make the folders it needs when it installs.
    QString supportFolder() const { return dir.filePath(QStringLiteral("support")); }
    QString baseUrl() const { return QString::fromStdString(server->baseUrl()); }

    // Writes a served file; gives its artifact with the true size and digest.
    Json serve(const QString &name, const QByteArray &bytes)
    {
        QFile f(QDir(filesFolder()).filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        // Closing flushes the bytes, so the file is complete before a request can ask for it.
        f.close();
        // The address says build=1 on purpose, so that a test can see install put the release's
        // own build number in its place. The digest is in upper case, as a feed may give it.
        return artifactJson(
            baseUrl().toStdString() + "/releases/files/" + name.toStdString() + "?build=1&channel=stable",
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toUpper().toStdString(), bytes.size());
    }

    UpdateService::Options options()
    {
        UpdateService::Options o = serviceOptions(supportFolder());
        // The trailing slash checks how the address is joined: the request must still arrive as
        // "/releases/latest.json", without a doubled slash.
        o.feedBaseUrl = baseUrl() + QStringLiteral("/");
        // A plain pointer to a member, so a service made from these options must not outlive the
        // environment.
        o.clock = &clock;
        return o;
    }

    // Declared before the server, so the folder is removed only after the server is gone.
    QTemporaryDir dir;
    FakeClock clock;
    std::unique_ptr<devserver::DevServer> server;
};

// Serves the bytes but takes only the address from the artifact. Size and digest are what the
// caller claims, so a test can make them disagree with what is really served. The file name is
// fixed, so a second call in the same environment overwrites the first file.
AppRelease releaseWith(FeedEnv &env, const QByteArray &bytes, qint64 size, const QString &sha256)
{
    AppRelease release;
    release.version = QStringLiteral("1.3.0");
    release.buildNumber = 38;
    Json artifact = env.serve(QStringLiteral("installer.bin"), bytes);
    release.windows.url = QUrl(QString::fromStdString(artifact["url"].get<std::string>()));
    release.windows.size = size;
    release.windows.sha256 = sha256;
    return release;
}

// Lower-case hex, the form in which a release read from the feed keeps its digest.
QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

TEST(UpdateService, CheckAsksTheFeedFreshAndOffersTheNewerBuild)
{
    FeedEnv env;
    UpdateService service(env.options());
    const std::optional<AppRelease> release = await(service.check());
    ASSERT_TRUE(release.has_value());
    EXPECT_EQ(release->buildNumber, 38);
    EXPECT_FALSE(release->required);

    const auto log = env.server->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].path, "/releases/latest.json");
    // The value is the fake clock's time in milliseconds. It changes from one real check to the
    // next, so a cache on the way cannot answer with an older feed.
    EXPECT_EQ(log[0].query, "check=1767960000123");
    EXPECT_EQ(log[0].header("Cache-Control"), "no-cache");

    // The same build, or a build number that is not a number (counted as 0).
    UpdateService::Options same = env.options();
    same.installedBuildNumber = QStringLiteral("38");
    // The temporary service lives until the end of the full expression, and so until await has
    // returned.
    EXPECT_FALSE(await(UpdateService(same).check()).has_value());
    UpdateService::Options unknown = env.options();
    unknown.installedBuildNumber = QStringLiteral("dev");
    EXPECT_TRUE(await(UpdateService(unknown).check()).has_value());
}

TEST(UpdateService, CheckFailures)
{
    FeedEnv env;
    UpdateService service(env.options());

    // A success status with an empty body: it must be reported as an empty manifest and not as a
    // parsing error.
    devserver::Fault empty;
    empty.status = 200;
    // The fault answers a single request, so it is used up before the next one is set.
    empty.times = 1;
    env.server->setFault("GET", "/releases/latest.json", empty);
    EXPECT_EQ(errorOf(service.check()), QStringLiteral("Güncelleme manifesti boş."));

    devserver::Fault refused;
    refused.status = 503;
    refused.detail = "Bakımda.";
    refused.times = 1;
    env.server->setFault("GET", "/releases/latest.json", refused);
    // The status error must reach the caller with its own type and code, not turned into a message
    // about the update.
    try {
        await(service.check());
        ADD_FAILURE() << "an error status was taken as a feed";
    } catch (const HttpStatusError &e) {
        EXPECT_EQ(e.status(), 503);
    }
}

TEST(UpdateService, InstallsAVerifiedInstallerAndStartsItWithTheFourArguments)
{
    FeedEnv env;
    const QString argsFile = env.dir.filePath(QStringLiteral("started-with.txt"));
    // The installer is a shell script, so a real process is started. It writes its arguments one
    // per line to a temporary file and then renames it, so once argsFile exists its content is
    // complete.
    const QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argsFile.toUtf8() + ".tmp'\nmv '" +
                              argsFile.toUtf8() + ".tmp' '" + argsFile.toUtf8() + "'\n";
    AppRelease release = releaseWith(env, script, script.size(), sha256Of(script));

    UpdateService service(env.options());
    const QString target = service.installerPath(QStringLiteral("1.3.0"));
    EXPECT_EQ(target, QDir(env.supportFolder()).filePath(QStringLiteral("updates/Kavrion-1.3.0")));
    // A left-over partial download and an older copy of the same version are replaced.
    QDir().mkpath(QFileInfo(target).absolutePath());
    // The old content differs from the script, so appending to the partial file or keeping the old
    // copy would show in the comparison below.
    for (const QString &path : {target + QStringLiteral(".partial"), target}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("stale");
    }

    qint64 lastReceived = -1, lastTotal = -1;
    await(service.install(release, [&](qint64 received, qint64 total) {
        lastReceived = received;
        lastTotal = total;
    }));

    // The installer runs detached: install can finish before the script has written its file, so
    // the test has to poll for it.
    ASSERT_TRUE(kav::test::waitUntil([&] { return QFileInfo::exists(argsFile); }));
    QFile args(argsFile);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // Both the set and the order of the arguments are fixed.
    EXPECT_EQ(args.readAll(), QByteArray("/SP-\n/SILENT\n/CLOSEAPPLICATIONS\n/NORESTART\n"));

    QFile installed(target);
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    EXPECT_EQ(installed.readAll(), script);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".partial")));
    // The last progress report must be the full size, so that a progress display ends at 100
    // percent.
    EXPECT_EQ(lastReceived, script.size());
    EXPECT_EQ(lastTotal, script.size());

    // The artifact's query is kept, its build replaced by the release's.
    const auto log = env.server->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].path, "/releases/files/installer.bin");
    QUrlQuery query(QString::fromStdString(log[0].query));
    // All values of build are read, not just the first: adding build=38 beside the artifact's
    // build=1 would give two entries and fail.
    EXPECT_EQ(query.allQueryItemValues(QStringLiteral("build")), QStringList{QStringLiteral("38")});
    EXPECT_EQ(query.queryItemValue(QStringLiteral("channel")), QStringLiteral("stable"));
}

TEST(UpdateService, AnInstallerThatFailsItsChecksIsDeletedAndNeverStarted)
{
    const QByteArray bytes = "installer bytes";
    // Each case is wrong in one respect only. The served file has 15 bytes; the first two cases
    // claim 16 and 14 with the right digest, the third claims 15 with the digest of other bytes.
    // The message thus shows which check refused the file.
    const struct {
        const char *name;
        qint64 size;
        QString sha256;
        QString error;
    } cases[] = {
        {"one byte short", bytes.size() + 1, sha256Of(bytes),
         QStringLiteral("Güncelleme dosyasının boyutu doğrulanamadı.")},
        {"one byte long", bytes.size() - 1, sha256Of(bytes),
         QStringLiteral("Güncelleme dosyasının boyutu doğrulanamadı.")},
        {"wrong digest", bytes.size(), sha256Of("other bytes"),
         QStringLiteral("Güncelleme dosyasının SHA-256 özeti uyuşmuyor.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment for each case, so no file of an earlier one can hide or cause a
        // failure.
        FeedEnv env;
        UpdateService::Options options = env.options();
        int started = 0;
        // Counts starts instead of running anything. It must be set before the service is made
        // from the options.
        options.startDetached = [&](const QString &, const QStringList &) { ++started; };
        UpdateService service(options);
        EXPECT_EQ(errorOf(service.install(releaseWith(env, bytes, c.size, c.sha256))), c.error);
        const QString target = service.installerPath(QStringLiteral("1.3.0"));
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".partial")));
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_EQ(started, 0);
    }
}

TEST(UpdateService, ADownloadLongerThanTheSignedSizeStopsThereAndLeavesNothing)
{
    // A faulty mirror serves 1 GiB for an installer signed as 65 bytes.
    constexpr std::size_t kServed = std::size_t(1024) * 1024 * 1024;
    // With an announced length the client could refuse from the header alone; without one it can
    // notice the excess only by counting what arrives. Both must end in the same error.
    const struct {
        const char *name;
        bool announced;
    } cases[] = {{"announced length", true}, {"streamed without a length", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Written by the server's threads and read by the test, hence atomic, and shared so that
        // the callbacks can hold them for as long as they need.
        auto sent = std::make_shared<std::atomic<std::size_t>>(0);
        auto providing = std::make_shared<std::atomic<bool>>(true);
        FeedEnv env([&](devserver::DevServer &server) {
            server.route("GET", "/test/oversized.bin",
                         [&c, sent, providing](const httplib::Request &, httplib::Response &res) {
                             // One 64 KiB block is sent over and over, so the 1 GiB stream never
                             // exists in memory.
                             static const std::string chunk(64 * 1024, 'x');
                             auto provide = [sent, providing](std::size_t, httplib::DataSink &sink) {
                                 // A write fails once the client has closed the connection.
                                 // Returning false ends the stream, and sent then holds only what
                                 // was written successfully.
                                 if (*sent >= kServed || !sink.write(chunk.data(), chunk.size())) {
                                     *providing = false;
                                     return false;
                                 }
                                 *sent += chunk.size();
                                 return true;
                             };
                             if (c.announced) {
                                 res.set_content_provider(
                                     kServed, "application/octet-stream",
                                     [provide](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                         // The remaining length is ignored: kServed is a multiple
                                         // of the block size, so whole blocks end exactly at the
                                         // announced length.
                                         return provide(offset, sink);
                                     },
                                     [providing](bool) { *providing = false; });
                             } else {
                                 // The second callback runs when httplib has finished with the
                                 // response, so providing is cleared even if provide itself is not
                                 // called again after the connection is lost.
                                 res.set_chunked_content_provider("application/octet-stream", provide,
                                                                  [providing](bool) { *providing = false; });
                             }
                         });
        });
        const QByteArray signedBytes(65, 'i');
        // Size and digest are those of a real file of 65 bytes; only the address is then pointed
        // at the oversized route, so the length is the first thing that does not match.
        AppRelease release = releaseWith(env, signedBytes, signedBytes.size(), sha256Of(signedBytes));
        release.windows.url = QUrl(env.baseUrl() + QStringLiteral("/test/oversized.bin"));

        UpdateService::Options options = env.options();
        int started = 0;
        options.startDetached = [&](const QString &, const QStringList &) { ++started; };
        UpdateService service(options);
        qint64 mostReceived = 0;
        EXPECT_EQ(errorOf(service.install(
                      release, [&](qint64 received, qint64) { mostReceived = std::max(mostReceived, received); })),
                  QStringLiteral("Güncelleme dosyasının boyutu doğrulanamadı."));

        const QString target = service.installerPath(QStringLiteral("1.3.0"));
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".partial")));
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_EQ(started, 0);
        // The client read no further than its read buffer past the size, and dropped the
        // connection: the server's writes failed before the end of the stream. (How much the
        // server wrote meanwhile is up to the sockets' buffers and the machine, not the client.)
        EXPECT_LE(mostReceived, qint64(1024) * 1024);
        // The writing must be over before sent is read, or the value could still grow after the
        // comparison.
        ASSERT_TRUE(kav::test::waitUntil([&] { return !*providing; }));
        // Had the client read the stream to its end and refused it only afterwards, sent would
        // equal kServed.
        EXPECT_LT(*sent, kServed);
    }
}

TEST(UpdateService, AnUpperCaseDigestVerifiesTheInstaller)
{
    // A release handed in directly (not read from the feed) keeps the digest as given.
    const QByteArray bytes = "installer bytes";
    FeedEnv env;
    UpdateService::Options options = env.options();
    QStringList started;
    options.startDetached = [&](const QString &path, const QStringList &) { started.append(path); };
    UpdateService service(options);
    // FeedCases shows that reading a feed lowers the digest; this release skips that step, so the
    // comparison in install must itself ignore case.
    await(service.install(releaseWith(env, bytes, bytes.size(), sha256Of(bytes).toUpper())));
    const QString target = service.installerPath(QStringLiteral("1.3.0"));
    // Comparing the whole list checks both the path and that there was exactly one start.
    EXPECT_EQ(started, QStringList{target});
    QFile installed(target);
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    EXPECT_EQ(installed.readAll(), bytes);
}

TEST(UpdateService, InstallRefusesAVersionThatIsNoDottedNumber)
{
    FeedEnv env;
    UpdateService service(env.options());
    const QByteArray bytes = "x";
    AppRelease release = releaseWith(env, bytes, bytes.size(), sha256Of(bytes));
    // Set after the release was built, so everything else about it is valid and only the version
    // can be the reason for the refusal.
    release.version = QStringLiteral("../../escape");
    EXPECT_EQ(errorOf(service.install(release)), QStringLiteral("Güncelleme sürümü geçersiz: ../../escape"));
    // The version is checked before the download: it becomes part of a file path, so nothing may
    // be fetched or written with it first.
    EXPECT_TRUE(env.server->requests().empty());
    EXPECT_FALSE(QFileInfo::exists(env.dir.filePath(QStringLiteral("escape"))));
}

TEST(UpdateService, AnInstallerThatCannotStartFailsAndStaysInPlace)
{
    FeedEnv env;
    UpdateService::Options options = env.options();
    // Stands for a system that refuses to run the file. The error has to come out of install
    // unchanged.
    options.startDetached = [](const QString &, const QStringList &) {
        throw AppError(QStringLiteral("Güncelleme yükleyicisi başlatılamadı: erişim reddedildi"));
    };
    UpdateService service(options);
    const QByteArray bytes = "verified installer";
    EXPECT_EQ(errorOf(service.install(releaseWith(env, bytes, bytes.size(), sha256Of(bytes)))),
              QStringLiteral("Güncelleme yükleyicisi başlatılamadı: erişim reddedildi"));
    // Unlike a file that fails its checks, this one has passed them, so it is kept under its final
    // name.
    QFile installed(service.installerPath(QStringLiteral("1.3.0")));
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    EXPECT_EQ(installed.readAll(), bytes);
}

TEST(UpdateService, ADownloadErrorIsTheClientsOwn)
{
    FeedEnv env;
    UpdateService service(env.options());
    const QByteArray bytes = "x";
    AppRelease release = releaseWith(env, bytes, bytes.size(), sha256Of(bytes));
    // No such file was served, so the server answers 404 while size and digest would have been
    // fine.
    release.windows.url = QUrl(env.baseUrl() + QStringLiteral("/releases/files/missing.bin"));
    try {
        await(service.install(release));
        ADD_FAILURE() << "a missing installer was installed";
    } catch (const HttpStatusError &e) {
        // The failed request is expected as the HTTP error itself, not as the size or digest
        // message that checking an error page would have given.
        EXPECT_EQ(e.status(), 404);
    }
}
