#pragma once

#include "core/database/schema/reference_tables.h"
#include "core/database/schema/student_tables.h"
#include "features/whatsapp/whatsapp_message_editor.h"
#include "features/whatsapp/whatsapp_rules.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;
class QToolButton;

namespace kav {

class ProviderScope;
class WhatsappStudentListModel;

// Shows the workspace as a dialog over the context's window; completes when it is closed.
QCoro::Task<> showWhatsappWorkspace(QWidget *context, std::optional<QString> studentId = std::nullopt);

// Prepares a message to a student or an active guardian from a template, hands it to
// WhatsApp and stores it in the history once the user confirms it was sent. Embedded
// (the student card's tab) it shows one student; as a dialog it lists the branch's students.
class WhatsappWorkspace : public QWidget {
    Q_OBJECT
public:
    struct Config {
        std::optional<QString> studentId;
        QString initialTemplate = QStringLiteral("payment");
        bool embedded = false;
    };

    explicit WhatsappWorkspace(Config config, QWidget *parent = nullptr);
    ~WhatsappWorkspace() override;

    bool isBusy() const { return m_busy; }
    bool hasPendingRecord() const { return m_pending.has_value(); }
    bool isWide() const { return m_wide; }
    WhatsappMessageEditor *editor() const { return m_editor; }
    QLineEdit *searchField() const { return m_search; }
    QListView *studentList() const { return m_list; }

    // The layout rule of both frames.
    static bool wideLayout(int width, double textScale);

Q_SIGNALS:
    // Busy or a pending record changed: hosts refuse to close while busy.
    void closingStateChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct PendingRecord {
        WhatsappRecipient recipient;
        db::Student student;
        QString text;
    };

    ProviderScope *scope() const;
    void attach();
    void watchStudent(const QString &studentId);
    void scheduleRebuild();
    void rebuild();
    // Bodies are made inside `parent`: a finished tree given a parent later is styled again
    // whole (the application's style sheet).
    QWidget *buildDialogBody(QWidget *parent);
    // The kept student list, put in `parent` before it shows: shown without one it would be
    // a window of its own for a moment and take the activation from the application's.
    QWidget *buildStudentList(QWidget *parent);
    void fillStudentList();
    // The list as its model's rows stand: the current student chosen, "not found" when none.
    void showListRows();
    void selectStudent(const QString &studentId);
    QWidget *_conversation(const db::Student &student, bool wide, QWidget *parent);
    // The message history of the conversation shown, put in its column at `at`.
    void addHistory(const QString &studentId, QWidget *content, QVBoxLayout *column, int at);
    // A new history replaces only its part of the conversation; false when no conversation
    // of that student is shown (a whole rebuild is then due).
    bool refreshHistory();
    void setBusy(bool busy);

    QCoro::Task<> _addPhone(db::Student student, std::vector<db::Guardian> guardians,
                            std::optional<WhatsappRecipient> recipient);
    QCoro::Task<> _send(db::Student student, WhatsappRecipient recipient, QString text);
    QCoro::Task<> _saveConfirmedHistory();
    QCoro::Task<> _retryHistory();
    void _finishAction();
    // A sign-out or a change of rights closes every route: a message that was sent or
    // confirmed but not stored is then named in a message on the page that stays.
    void tellIfClosedUnstored();
    std::optional<db::Student> selectedStudent(const std::vector<db::Student> &students) const;
    bool rebuildWideConversation(const QPointer<QWidget> &focused, bool focusInBody);
    void restoreConversationOffset();

    friend class WhatsappWorkspaceFrame;

    Config m_config;
    std::optional<QString> _studentId;
    std::optional<QString> m_selectedEnrollmentId;
    std::optional<QString> m_selectedRecipientKey;
    QString _template;
    QString m_searchText;
    bool m_showList = false;
    bool m_busy = false;
    int m_editorVersion = 0;
    QHash<QString, QString> m_messageTexts;
    std::optional<PendingRecord> m_pending;
    // The student whose message waits for "Mesaj Gönderildi mi?"; empty otherwise.
    QString m_confirmingFor;
    bool m_closedUnstoredTold = false;

    bool m_wide = false;
    bool m_rebuildQueued = false;
    bool m_attached = false;
    QPointer<QObject> m_studentWatch;
    QStackedLayout *m_stack = nullptr;
    QPointer<QWidget> m_body;
    QPointer<WhatsappMessageEditor> m_editor;
    QPointer<QScrollArea> m_conversationScroll;
    // The history part of the conversation shown: its column, its widgets and its student.
    QPointer<QVBoxLayout> m_historyColumn;
    std::vector<QPointer<QWidget>> m_historyParts;
    QString m_historyStudent;
    int m_conversationOffset = 0;
    // The wide dialog's body: the student list, a divider and the conversation. A rebuild
    // that keeps this layout makes only the conversation again.
    QPointer<QWidget> m_wideRow;
    QPointer<QWidget> m_wideConversation;
    // The dialog's student list keeps its search field and list across rebuilds.
    QPointer<QWidget> m_listPanel;
    QLineEdit *m_search = nullptr;
    QListView *m_list = nullptr;
    WhatsappStudentListModel *m_listModel = nullptr;
    // The lists whose rows are being made off the UI thread (none: nothing is); a newer
    // generation wins.
    std::shared_ptr<const std::vector<db::Student>> m_preparingStudents;
    std::shared_ptr<const std::vector<db::School>> m_preparingSchools;
    quint64 m_listGeneration = 0;
    QLabel *m_listEmpty = nullptr;
};

} // namespace kav
