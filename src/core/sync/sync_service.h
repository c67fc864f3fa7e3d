#pragma once

#include "core/auth/auth_user.h"
#include "core/database/schema/outbox_tables.h"
#include "core/network/http_client.h"
#include "core/support/json.h"
#include "core/sync/sync_result.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace kav {

class AppDatabase;
class SyncRun;

// Carries the local outbox to the back-end and the server's changes back: one
// run refreshes the signed-in user, pushes the pending events (ordinary events
// in batches, each photo change as a request of its own), pulls the server's
// events page by page and downloads the photos they ask for.
class SyncService : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The back-end origin; empty: the build's setting.
        QString baseUrl;
        // Where downloaded photos go; empty: `student_photos` in the application support folder.
        QString photoFolder;
        // Bounds of a run; none: the build's settings and the constants below. Tests
        // give small ones.
        std::optional<int> requestLimitMs;  // each request, however its body trickles
        std::optional<int> runLimitMs;      // a whole run
        std::optional<int> maxPullPages;    // the page requests of one pull
        std::optional<qint64> maxBodyBytes; // the largest reply taken
    };

    static constexpr int pullPageSize = 500;
    // Far above what a large centre's first pull takes; a back-end that keeps
    // saying "more" past it ends the run, and the next one goes on from there.
    static constexpr int maxPullPages = 2000;
    static inline const QString cursorKeyPrefix = QStringLiteral("kavrion.sync.cursor");

    explicit SyncService(AppDatabase &database, QObject *parent = nullptr);
    SyncService(AppDatabase &database, Options options, QObject *parent = nullptr);
    ~SyncService() override;

    // One run per database for all callers: while a run is in progress every
    // caller receives that run's result (or error); a call after its end starts
    // a new run. Fails with SessionExpiredException on HTTP 401 and with
    // AuthSessionChangedException when the session changed meanwhile.
    QCoro::Task<SyncResult> synchronize();
    // One push of at most 100 pending events; `pulled` is always 0.
    QCoro::Task<SyncResult> pushPending();
    // Pulls every page after the stored cursor, then downloads the pending
    // photos; gives the number of server events handed to the store.
    QCoro::Task<int> pullChanges();

    // The credential-store key of the pull cursor of a user and access scope
    // (the device's when no user is cached).
    static QString pullCursorKey(const std::optional<AuthUser> &user, const QString &deviceId);

    HttpClient &client() const { return *m_client; }

private:
    struct PushCounts {
        int delivered = 0;
        // By id: a run offers a refused event again in each of its pushes, and
        // counts it once.
        QSet<QString> failed;
    };
    struct PageOutcome {
        int pulled = 0;
        std::optional<QString> cursor;
        bool hasMore = false;
    };

    static QCoro::Task<> _drive(QPointer<SyncService> self, std::shared_ptr<SyncRun> run, const AppDatabase *key);
    QCoro::Task<SyncResult> _synchronize();
    QCoro::Task<SyncResult> _runSteps(qint64 revision);
    QCoro::Task<PushCounts> _push();
    QCoro::Task<PushCounts> _flush(std::vector<db::OutboxEvent> batch, QString token, qint64 revision);
    QCoro::Task<PushCounts> _sendBatch(std::vector<db::OutboxEvent> batch, QString token, qint64 revision);
    QCoro::Task<PushCounts> _pushPhotoChange(db::OutboxEvent event, QString token, qint64 revision);
    QCoro::Task<> _sendPhotoChange(db::OutboxEvent event, QString token, qint64 revision);
    QCoro::Task<PageOutcome> _pullPage(QString token, qint64 revision, QString cursorKey, std::optional<QString> cursor,
                                       int limit);
    // Every request of the service: within the request limit and what is left of the run's.
    QCoro::Task<HttpResponse> _send(HttpRequest request);
    QCoro::Task<> _retryStudentPhotos(QString token, qint64 revision);
    QCoro::Task<> _downloadPhoto(Json job, QString token, qint64 revision, QString folder);

    AppDatabase &database() const;
    QString apiUrl(const QString &path) const;
    QString photoFolder() const;

    // The run in progress per database, shared by every service on it.
    static QHash<const AppDatabase *, std::shared_ptr<SyncRun>> _running;

    QPointer<AppDatabase> m_database;
    Options m_options;
    HttpClient *m_client;
    // While a run of this service goes on: when it must be over.
    std::optional<QDeadlineTimer> m_runDeadline;
};

} // namespace kav
