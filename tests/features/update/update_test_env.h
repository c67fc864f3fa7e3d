#pragma once

// A release feed on the stand-in, signed with a test key, with the installers it
// serves, and an update host under a navigator on a fake clock.

#include "core/support/clock.h"
#include "core/update/update_service.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/navigator.h"
#include "core/widgets/theme.h"
#include "devserver/server.h"
#include "features/update/app_update_host.h"
#include "features/update/update_dialog.h"

#include "core/widgets/widget_test_util.h"
#include "features/shell/shell_test_env.h"
#include "support/test_util.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kav::test {

inline const std::string kReleaseSeed(32, '\x2a');

// The stand-in's feed on one port for the whole test, so it can be served anew
// with another payload (the stand-in signs its feed once, at start).
class FeedWorld {
public:
    FeedWorld()
        : clock(QDateTime::fromMSecsSinceEpoch(1767960000000, Qt::UTC))
    {
        ensureTheme();
        QDir().mkpath(filesFolder());
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        probe.close();
    }
    ~FeedWorld()
    {
        drainEvents(10);
        if (server)
            server->stop();
    }

    // Build 38, version 1.3.0, optional, for an installed 1.2.0 of build 37.
    nlohmann::ordered_json payload(const QString &installerName = QStringLiteral("installer.bin"),
                                   const QByteArray &bytes = QByteArrayLiteral("installer bytes"))
    {
        nlohmann::ordered_json p = nlohmann::ordered_json::object();
        nlohmann::ordered_json platforms = nlohmann::ordered_json::object();
        platforms[UpdateService::platformKey().toStdString()] = artifact(installerName, bytes);
        p["platforms"] = std::move(platforms);
        p["buildNumber"] = 38;
        p["version"] = "1.3.0";
        p["minimumSupportedVersion"] = "1.0.0";
        p["mandatory"] = false;
        p["notes"] = "Yoklama ekranı hızlandı. Ödeme listesinde arama düzeltildi.";
        p["publishedAt"] = "2026-01-10T08:00:00Z";
        return p;
    }

    // Writes the served installer; gives its artifact with the true size and digest.
    nlohmann::ordered_json artifact(const QString &name, const QByteArray &bytes)
    {
        QFile f(QDir(filesFolder()).filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.close();
        nlohmann::ordered_json a = nlohmann::ordered_json::object();
        a["url"] = baseUrl().toStdString() + "/releases/files/" + name.toStdString();
        a["sha256"] = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
        a["size"] = bytes.size();
        return a;
    }

    // (Re)starts the stand-in on the same port with this payload.
    void serve(nlohmann::ordered_json payload)
    {
        if (server) {
            drainEvents(10);
            server->stop();
            server.reset();
        }
        devserver::DevServer::Options options;
        options.port = port;
        options.keepAliveTimeoutSeconds = 1;
        devserver::ReleaseFeed feed;
        feed.signingSeed = kReleaseSeed;
        feed.payload = std::move(payload);
        feed.filesFolder = filesFolder().toStdString();
        options.releaseFeed = feed;
        server = std::make_unique<devserver::DevServer>(options);
        server->start();
    }

    UpdateService::Options serviceOptions()
    {
        UpdateService::Options o;
        o.feedBaseUrl = baseUrl();
        o.publicKeyBase64 = QString::fromStdString(devserver::releasePublicKeyBase64(kReleaseSeed));
        o.installedVersion = QStringLiteral("1.2.0");
        o.installedBuildNumber = QStringLiteral("37");
        o.supportFolder = supportFolder();
        o.clock = &clock;
        o.startDetached = [this](const QString &program, const QStringList &arguments) {
            startedProgram = program;
            startedArguments = arguments;
            ++started;
        };
        return o;
    }

    AppUpdateHost::Options hostOptions()
    {
        AppUpdateHost::Options o;
        o.clock = &clock;
        o.service = serviceOptions();
        o.readInstalledVersion = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("1.2.0"); };
        return o;
    }

    int feedRequests() const
    {
        int n = 0;
        for (const auto &r : server->requests())
            n += r.path == "/releases/latest.json";
        return n;
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    QString filesFolder() const { return dir.filePath(QStringLiteral("served")); }
    QString supportFolder() const { return dir.filePath(QStringLiteral("support")); }

    QTemporaryDir dir;
    FakeClock clock;
    quint16 port = 0;
    std::unique_ptr<devserver::DevServer> server;
    int started = 0;
    QString startedProgram;
    QStringList startedArguments;
};

// The update dialog when it is the topmost route.
inline UpdateDialog *openUpdateDialog(Navigator &navigator)
{
    auto *frame = qobject_cast<AdaptiveFormDialog *>(navigator.topContent());
    return frame ? qobject_cast<UpdateDialog *>(frame->content()) : nullptr;
}

// The frame the dialog's title and buttons sit in.
inline QWidget *frameOf(QWidget *dialog)
{
    QWidget *w = dialog;
    while (w && !qobject_cast<AdaptiveFormDialog *>(w))
        w = w->parentWidget();
    return w;
}

// A widget of the dialog's frame shown to the user, or null.
inline QWidget *shownPart(QWidget *dialog, const char *name)
{
    QWidget *frame = frameOf(dialog);
    auto *widget = frame ? frame->findChild<QWidget *>(QString::fromLatin1(name)) : nullptr;
    return widget && widget->isVisibleTo(frame) ? widget : nullptr;
}

// The host as the root shows it: the navigator's first route, in a window.
struct HostWindow {
    HostWindow(FeedWorld &world, QWidget *child, QSize size = QSize(1000, 680))
    {
        host = new AppUpdateHost(child, world.hostOptions());
        navigator = new Navigator(host, &window);
        window.resize(size);
        navigator->resize(size);
        window.show();
        drainEvents();
    }
    // Runs the automatic check that falls due after `ms` and waits for its end.
    void advanceAndSettle(FakeClock &clock, qint64 ms)
    {
        clock.advance(ms);
        EXPECT_TRUE(waitUntil([&] { return !host->isChecking(); }));
        drainEvents();
    }
    QWidget window;
    Navigator *navigator;
    AppUpdateHost *host;
};

} // namespace kav::test
