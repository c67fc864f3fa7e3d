#pragma once

#include "features/students/student_list_content.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace kav {

class CircularProgressIndicator;
class ProviderScope;
class SnackBarHost;

// The "Öğrenciler" section: the selected branch's students with the app bar (WhatsApp,
// the synchronisation log, a manual synchronisation and the changes still waiting to
// be sent) and the floating "Öğrenci ekle" button.
class StudentListPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int wideIndicatorWidth = 1050;

    struct Hooks {
        // Pushes the student card; none: the card of this application.
        std::function<void(QWidget *context, const QString &studentId)> openStudent;
        // Opens the student dialog for a new student; none: the application's.
        std::function<void(QWidget *context)> addStudent;
        // Opens the WhatsApp workspace without a student; none: the application's.
        std::function<void(QWidget *context)> openWhatsapp;
        // The signed-in user as cached by the sign-in; none: the credential store's.
        std::function<QCoro::Task<std::optional<AuthUser>>()> readCachedUser;
    };

    explicit StudentListPage(ProviderScope &scope, Hooks hooks = {}, QWidget *parent = nullptr);

    QCoro::Task<> _sync();
    bool isSyncing() const { return m_syncing; }

    StudentListContent *content() const { return m_content; }
    QToolButton *syncButton() const { return m_syncButton; }
    QToolButton *whatsappButton() const { return m_whatsapp; }
    QToolButton *syncLogButton() const { return m_syncLog; }
    QLabel *pendingText() const { return m_pendingText; }
    QWidget *pendingIndicator() const { return m_pending; }
    QPushButton *addButton() const { return m_add; }
    QLabel *errorLabel() const { return m_error; }
    SnackBarHost *snackBar();
    // Loading, error or the list.
    QWidget *shownBody() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void onOverviews();
    void onPending();
    void placeAddButton();

    ProviderScope &m_scope;
    Hooks m_hooks;
    bool m_syncing = false;
    QToolButton *m_whatsapp;
    QToolButton *m_syncLog;
    QToolButton *m_syncButton;
    CircularProgressIndicator *m_syncSpinner;
    QWidget *m_pending;
    QLabel *m_pendingIcon;
    QLabel *m_pendingText;
    QLabel *m_pendingBadge;
    // The pending indicator's look last set: setting a style sheet again polishes it again.
    std::optional<bool> m_pendingWide;
    QStackedWidget *m_body;
    QWidget *m_loading;
    QLabel *m_error;
    StudentListContent *m_content;
    QPushButton *m_add = nullptr;
    SnackBarHost *m_ownSnackBar = nullptr;
};

} // namespace kav
