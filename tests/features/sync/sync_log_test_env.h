/*
 * Builds a complete installation for tests of the sync log: credential store, file database,
 * provider scope and an in-process server, with a real window on demand. A test adds a user, signs
 * in, makes changes that fill the outbox, synchronises, and then opens the log and works it
 * through mouse clicks. The scripted push route answers each event according to the refusal set by
 * the test, which the server's handlers read under a mutex. The credential store is registered for
 * the whole process, so a test with a second installation must call use() before this one acts
 * again.
 */
#pragma once

#include "core/auth/auth_repository.h"
#include "core/database/app_database.h"
#include "core/platform/data_protection.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "core/support/text_util.h"
#include "core/sync/sync_service.h"
#include "core/widgets/desktop_window_frame.h"
#include "core/widgets/navigator.h"
#include "core/widgets/stream_view.h"
#include "core/widgets/theme.h"
#include "core/widgets/window_control.h"
#include "credential_store/credential_store.h"
#include "features/sync/sync_activity_page.h"
#include "features/sync/sync_log_model.h"

#include "core/widgets/widget_test_util.h"
#include "support/server_fixture.h"
#include "support/test_util.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace kav::test {

// Both addUser(), which hashes it, and signIn(), which sends it, use this value; the two must
// agree or the login fails.
inline constexpr const char *kLogPassword = "Guclu-Sifre-2026";

// A stand-in whose sync push can refuse one event type with a reason, a real
// database file behind a provider scope, and a window with a navigator in which
// the log is opened. With `throughTheFeed` the scope talks to the stand-in's own
// sync feed instead of the scripted routes.
class SyncLogEnv {
public:
    explicit SyncLogEnv(bool throughTheFeed = false)
    {
        ensureTheme();
        // Without interface effects, menus and other popups appear at once, so grabs and clicks do
        // not meet a half-finished animation.
        QApplication::setEffectEnabled(Qt::UI_General, false);
        CredentialStore::Options options;
        options.folder = folder.filePath(QStringLiteral("support"));
        options.protection =
            std::make_shared<SecretBoxProtection>(folder.filePath(QStringLiteral("keys/data-protection.key")));
        store = std::make_shared<CredentialStore>(options);
        // Registers the store before the scope is built, so whatever the scope creates finds this
        // installation's credentials.
        use();

        server = makeTestServer();
        // The handlers capture a plain pointer because the server owns them; a shared owner here
        // would form a cycle.
        devserver::DevServer *s = server.get();
        server->route("GET", "/kv/api/v1/auth/me", [s](const httplib::Request &req, httplib::Response &res) {
            devserver::DevServer::sendJson(res, 200, s->authenticate(req).user.toAuthJson());
        });
        // Answers each pushed event in order with one result. An event of the refused type gets
        // "rejected" and the reason and is not appended to the feed; another one is appended and
        // gets its revision, marked "duplicate" if the feed had it already.
        server->route("POST", "/kv/api/v1/sync/push", [this, s](const httplib::Request &req, httplib::Response &res) {
            const devserver::AuthContext auth = s->authenticate(req);
            const Json body = devserver::DevServer::jsonObjectBody(req);
            // Takes one copy for the whole request, so a refuse() call in the meantime cannot
            // split a batch between two settings.
            const std::pair<std::string, std::string> refused = refusal();
            const std::string &type = refused.first;
            const std::string &reason = refused.second;
            Json results = Json::array();
            // All events of a push share one transaction on the server's store.
            s->store().transaction([&](devserver::SqliteDb &db) {
                for (const Json &event : body["events"]) {
                    Json result = {{"id", event["id"]}};
                    if (!type.empty() && event["event_type"] == type) {
                        result["status"] = "rejected";
                        result["reason"] = reason;
                    } else {
                        const auto entry = devserver::appendToSyncFeed(db, event, auth.session.deviceId, s->nowMs());
                        result["status"] = entry.duplicate ? "duplicate" : "accepted";
                        result["revision"] = entry.revision;
                    }
                    results.push_back(std::move(result));
                }
            });
            devserver::DevServer::sendJson(res, 200, Json{{"results", results}});
        });
        // The scripted pull has no events and no further page, so in this mode synchronising
        // brings nothing back from the server.
        server->route("GET", "/kv/api/v1/sync/pull", [s](const httplib::Request &req, httplib::Response &res) {
            s->authenticate(req);
            devserver::DevServer::sendJson(res, 200, Json{{"events", Json::array()}, {"has_more", false}});
        });
        server->start();

        ProviderScope::Overrides o;
        const QString dataFolder = folder.filePath(QStringLiteral("data"));
        QDir().mkpath(dataFolder);
        // The folder path is captured by value, since the factory and the inner function can run
        // after the constructor has returned.
        o.database = [dataFolder] {
            return std::make_unique<AppDatabase>(std::function<QString()>([dataFolder] { return dataFolder; }));
        };
        o.clock = &clock;
        // With the /kv prefix, a request for /api/v1/sync/push reaches the scripted route
        // /kv/api/v1/sync/push. Without it the same request reaches the server's own route, and
        // refuse() has no effect.
        o.apiBaseUrl = QString::fromStdString(server->baseUrl()) + (throughTheFeed ? QString() : QStringLiteral("/kv"));
        scope = std::make_unique<ProviderScope>(o);
    }

    // Takes things down from the user's side inwards: the window first, as its pages use the
    // scope, then the scope, and the server last, so that work still ending in the scope has a
    // server to talk to.
    ~SyncLogEnv()
    {
        closeWindow();
        expectSessionWriteLockReleased();
        scope.reset();
        // Lets events posted while the scope went away run before the server stops.
        drainEvents(10);
        server->stop();
    }

    AppDatabase &database() { return scope->databaseProvider(); }

    // Makes this installation's credential store the process's one again.
    void use() { CredentialStore::registerWith(store); }

    // The stand-in refuses every pushed event of this type with the reason (an empty type refuses none).
    void refuse(const std::string &type, const std::string &reason = {})
    {
        // The setting is written on the test's thread and read by the request handlers, hence the
        // lock around both strings together.
        std::lock_guard lock(m_mutex);
        m_refusedType = type;
        m_reason = reason;
    }

    // A user of the stand-in with the role, the central branch and the rights; gives its id.
    QString addUser(const std::string &email, const std::string &role, std::vector<std::string> permissions)
    {
        devserver::User user;
        user.id = devserver::newUuid();
        user.email = email;
        user.fullName = "Kullanıcı " + role;
        user.role = role;
        user.branchIds = {db::kCentralBranchId};
        user.permissions = std::move(permissions);
        // Uses the minimum password cost, which keeps the many sign-ins of the tests quick.
        user.passwordHash = devserver::hashPassword(kLogPassword, devserver::PasswordCost::TestOnlyMinimum);
        server->store().insertUser(user, server->nowMs());
        return QString::fromStdString(user.id);
    }

    // Logs in at the server's own address without the /kv prefix, in both modes, because no login
    // route is scripted. The repository lives just for this call; await() returns after the login
    // has ended, so nothing outlives it.
    void signIn(const std::string &email)
    {
        AuthRepository::Options options;
        options.baseUrl = QString::fromStdString(server->baseUrl());
        AuthRepository repository(database(), options);
        await(repository.login(QString::fromStdString(email), QString::fromLatin1(kLogPassword)));
    }

    // A school or profession made by the signed-in user in the central branch; gives its id.
    QString createLookup(const QString &type, const QString &name)
    {
        SaveLookupInput input;
        input.name = name;
        input.type = type;
        input.branchId = QString::fromLatin1(db::kCentralBranchId);
        return await(database().saveLookup(input));
    }
    QString createSchool(const QString &name) { return createLookup(QStringLiteral("school"), name); }
    QString createProfession(const QString &name) { return createLookup(QStringLiteral("profession"), name); }

    // A staff member of the central branch who may create, edit and delete, signed in; gives the id.
    QString signInStaff(const std::string &email = "ayse@example.com")
    {
        const QString id =
            addUser(email, "staff", {"student_create", "student_edit", "student_delete", "manage_records"});
        signIn(email);
        return id;
    }

    // Does not call use() itself. If another installation's store was registered last, call use()
    // first, or this run would work with that one's credentials.
    SyncResult synchronize() { return await(scope->syncServiceProvider().synchronize()); }

    // Opens the log over a window of the given size and waits for its first rows.
    SyncActivityPage *openLog(QSize size = QSize(1100, 760))
    {
        // Closes an earlier window first, so openLog() can be called repeatedly within a test.
        closeWindow();
        window = std::make_unique<QWidget>();
        control = std::make_unique<QtWindowControl>(window.get());
        initializeCustomFrame(*control);
        auto *home = new QWidget;
        home->setObjectName(QStringLiteral("test-home"));
        // The navigator is a plain pointer: the widget tree under the window owns it, and
        // closeWindow() clears it when that tree is gone.
        navigator = new Navigator(home);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new DesktopWindowFrame(navigator));
        window->resize(size);
        window->show();
        drainEvents(5);
        showSyncActivityLog(home, *scope);
        // The rows arrive asynchronously, so this waits for the content state. A timeout is
        // recorded as a failure but does not stop the test, and the result can then be null;
        // callers check it before use.
        EXPECT_TRUE(waitUntil([&] { return page() && page()->body()->shown() == StreamViewBase::Shown::Content; }));
        drainEvents(5);
        return page();
    }

    // Gives null when no window is open or when another route, such as a decision dialog, lies on
    // top of the log. rowOf(), titleOf() and tap() need the log itself on top.
    SyncActivityPage *page() const
    {
        return navigator ? qobject_cast<SyncActivityPage *>(navigator->topContent()) : nullptr;
    }

    QWidget *top() const { return navigator ? navigator->topContent() : nullptr; }

    // Pops the routes while the window still exists and lets their pending events run, then drops
    // the control before the window it points to. Does no harm when no window is open.
    void closeWindow()
    {
        if (navigator)
            navigator->popUntilFirst();
        drainEvents(5);
        control.reset();
        window.reset();
        navigator = nullptr;
    }

    // The row of an event in the log, or -1.
    int rowOf(const QString &eventId) const
    {
        // Searches the model from the top, so the answer holds until the model changes; look the
        // row up again after a refresh.
        SyncLogModel *model = page()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->entryAt(row).event.id == eventId)
                return row;
        return -1;
    }

    QString titleOf(const QString &eventId) const
    {
        const int row = rowOf(eventId);
        // An unknown event gives an empty title, which makes a comparison fail or a wait go on
        // instead of reading row -1.
        return row < 0 ? QString() : page()->model()->entryAt(row).title();
    }

    // Taps the entry's card as a user would.
    void tap(const QString &eventId)
    {
        SyncActivityPage *p = page();
        const int row = rowOf(eventId);
        // A failed assertion leaves just this helper, not the test; the caller goes on and
        // normally fails at its next wait.
        ASSERT_GE(row, 0);
        // Scrolls first because visualRect() is in viewport coordinates: the centre of a row out
        // of sight would lie outside the viewport and the click would miss it.
        p->list()->scrollTo(p->model()->index(row));
        drainEvents(2);
        const QRect rect = p->list()->visualRect(p->model()->index(row));
        QTest::mouseClick(p->list()->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Waits until a route of the given object name is on top.
    bool waitForTop(const QString &objectName)
    {
        return waitUntil([&] { return top() && top()->objectName() == objectName; });
    }

    // Looks in the top route alone, so a widget of the same name on a page beneath is not found.
    // Gives null if the name or the type W does not match.
    template <typename W = QPushButton> W *topChild(const QString &name) const
    {
        return top() ? top()->findChild<W *>(name) : nullptr;
    }

    // The object names of the top dialog's action buttons, in order.
    QStringList topButtons() const
    {
        QStringList names;
        if (!top())
            return names;
        // Keeps buttons that are visible and named with the sync- prefix, so a hidden action or a
        // button of the surrounding frame is not listed.
        for (QPushButton *button : top()->findChildren<QPushButton *>())
            if (button->objectName().startsWith(QStringLiteral("sync-")) && button->isVisible())
                names << button->objectName();
        return names;
    }

    void click(QAbstractButton *button)
    {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Sorted by rowid, so the event added last is at the back; tests rely on this to pick the
    // newest change.
    std::vector<db::OutboxEvent> outbox()
    {
        return await(database().executor().run(
            [](db::Connection &c) { return db::OutboxEventsTable().select(c, QStringLiteral("ORDER BY rowid")); }));
    }

    // Gives the stored action of the event, or no value when the event has no row in
    // outbox_resolutions.
    std::optional<QString> resolution(const QString &eventId)
    {
        return await(database().executor().run([eventId](db::Connection &c) -> std::optional<QString> {
            const auto value =
                c.scalar(QStringLiteral("SELECT action FROM outbox_resolutions WHERE event_id = ?"), {eventId});
            if (!value)
                return std::nullopt;
            return db::FieldReader<QString>::read(*value);
        }));
    }

    // The bodies of the pushes the stand-in received.
    std::vector<Json> pushes() const
    {
        // Matches the scripted path alone, so the list stays empty when the environment was built
        // with throughTheFeed.
        std::vector<Json> out;
        for (const auto &r : server->requests())
            if (r.method == "POST" && r.path == "/kv/api/v1/sync/push")
                out.push_back(Json::parse(r.body));
        return out;
    }

    static QString screenshotPath(const QString &name)
    {
        const QString folder = kav::test::binPath(QStringLiteral("/../screenshots/sync"));
        QDir().mkpath(folder);
        return folder + QLatin1Char('/') + name;
    }

    // Needs an open window, so call openLog() first.
    void saveScreenshot(const QString &name) { window->grab().save(screenshotPath(name)); }

    // Members are destroyed from the bottom up. The folder comes first so that it is removed last,
    // after the database file in it is closed, and the clock precedes the scope that holds its
    // address.
    QTemporaryDir folder;
    std::shared_ptr<CredentialStore> store;
    FakeClock clock;
    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<QtWindowControl> control;
    Navigator *navigator = nullptr;

private:
    // Returns copies, so the handler does not hold the lock while it works through a batch.
    std::pair<std::string, std::string> refusal()
    {
        std::lock_guard lock(m_mutex);
        return {m_refusedType, m_reason};
    }

    std::mutex m_mutex;
    std::string m_refusedType;
    std::string m_reason;
};

} // namespace kav::test
