#pragma once

#include "core/database/schema/outbox_tables.h"

#include <QListView>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <vector>

class QLabel;
class QPushButton;
class QToolButton;

namespace kav {

class AppDatabase;
class ProviderScope;
class SnackBarHost;
class StreamViewBase;
class SyncLogModel;
template <typename T> class StreamProvider;

// The log's list: a tap or Enter/Space on a row asks to open it.
class SyncLogView : public QListView {
    Q_OBJECT
public:
    explicit SyncLogView(QWidget *parent = nullptr);

Q_SIGNALS:
    void entryTriggered(int row);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
};

// The device's outbox, newest first, with each event's synchronisation state,
// the open photo jobs, and the decisions on an event: keep the server's version,
// send the local changes again or, for a superadmin, take another user's
// pending change over. Follows the watched outbox history, so it changes while
// a synchronisation runs.
class SyncActivityPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int pageStep = 100;
    static inline const QString title = QStringLiteral("İşlem ve Eşitleme Günlüğü");

    explicit SyncActivityPage(ProviderScope &scope, QWidget *parent = nullptr);
    ~SyncActivityPage() override;

    int limit() const { return _limit; }
    bool isBusy() const { return _busy; }
    SyncLogModel *model() const { return m_model; }
    SyncLogView *list() const { return m_list; }
    QPushButton *moreButton() const { return m_more; }
    StreamViewBase *body() const { return m_view; }
    QWidget *photoCard() const { return m_photoCard; }
    SnackBarHost *snackBar() const { return m_snackBar; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void onHistory();
    QCoro::Task<> _show(std::vector<db::OutboxEvent> events, int generation);
    QCoro::Task<> _inspect(int row);
    void _showMore();
    void setBusy(bool busy);
    void close();

    ProviderScope &m_scope;
    AppDatabase &m_database;
    int _limit = pageStep;
    bool _busy = false;
    // A tapped entry is being read or its dialog is open.
    bool m_inspecting = false;
    int m_generation = 0;

    StreamProvider<std::vector<db::OutboxEvent>> *m_history = nullptr;
    StreamViewBase *m_view = nullptr;
    SyncLogModel *m_model = nullptr;
    SyncLogView *m_list = nullptr;
    QWidget *m_photoCard = nullptr;
    QLabel *m_photoTitle = nullptr;
    QPushButton *m_more = nullptr;
    SnackBarHost *m_snackBar = nullptr;
};

// Pushes the log as a new page on the navigator that shows `from`.
void showSyncActivityLog(QWidget *from, ProviderScope &scope);
// The history button of a title bar that opens the log ("İşlem ve Eşitleme Günlüğü").
QToolButton *createSyncLogButton(ProviderScope &scope, QWidget *parent = nullptr);

} // namespace kav
