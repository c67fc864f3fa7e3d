#pragma once

#include "core/auth/auth_user.h"
#include "core/providers/stream_provider.h"
#include "features/students/student_list_rules.h"

#include <QFuture>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace kav {

class AttendanceAlerts;
class FlowLayout;
class ProviderScope;
class SnackBarHost;
class StudentCards;
class StudentTable;

// The body of the student list: toolbar with search and filters, the attendance
// alerts, and the students as the table (when there is room) or as cards. Keeps the
// filters, the sort and the column layout while it lives; its data comes from the
// branch's overview stream through setStudents.
class StudentListContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int tableMinWidth = 850;
    static constexpr int hintMinWindowWidth = 950;
    static constexpr int narrowToolbarWidth = 620;
    // From this window width the body takes a denser look: smaller controls and text.
    static constexpr int compactMinWindowWidth = 850;

    struct Hooks {
        // Pushes the student card.
        std::function<void(QWidget *context, const QString &studentId)> openStudent;
        // The signed-in user as cached by the sign-in; none: the credential store's.
        std::function<QCoro::Task<std::optional<AuthUser>>()> readCachedUser;
        // The page's snack bar.
        std::function<SnackBarHost *()> snackBar;
    };

    StudentListContent(ProviderScope &scope, Hooks hooks, QWidget *parent = nullptr);
    ~StudentListContent() override;

    // The branch's overviews as the stream delivered them (a new list object per emission).
    void setStudents(StudentOverviewList students);

    // The filtered and sorted list that the table, cards, count and alerts show.
    StudentRowList _filtered();
    // Folded ahead per turn: about 3 ms.
    static constexpr int kSearchTextsPerTurn = 2000;
    const StudentListFilter &filter() const { return m_filter; }
    const StudentColumnLayout &columnLayout() const { return m_layout; }
    int columnRevision() const { return m_revision; }
    std::optional<QString> layoutUser() const { return m_layoutUser; }
    // The branch whose stored layout was asked for last.
    std::optional<QString> loadedBranch() const { return m_loadedBranch; }
    int filterRuns() const { return m_memo.runs(); }
    // The search texts of the list shown are all folded.
    bool searchPrepared();
    bool showsWelcome() const;
    bool showsTable() const;
    bool isCompact() const { return m_compact.value_or(false); }

    QLineEdit *searchField() const { return m_search; }
    QComboBox *gradeBox() const { return m_grade; }
    QComboBox *statusBox() const { return m_status; }
    QComboBox *serviceBox() const { return m_service; }
    QLabel *countChip() const { return m_count; }
    QPushButton *columnsButton() const { return m_columns; }
    QToolButton *helpButton() const { return m_help; }
    QLabel *hintLabel() const { return m_hint; }
    AttendanceAlerts *alerts() const { return m_alerts; }
    StudentTable *table() const { return m_table; }
    StudentCards *cards() const { return m_cards; }

    // The column-layout operations and the row actions.
    QCoro::Task<> _loadColumnPreferences(QString branchId);
    void _resizeColumn(const QString &key, double width);
    QCoro::Task<> _configureColumns(QString branchId);
    QCoro::Task<> _persistColumns(QString branchId);
    QCoro::Task<> _studentAction(StudentOverview student, QString action);
    void _openStudent(const QString &studentId);
    void _sort(const QString &key, bool ascending);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildToolbar(QWidget *parent);
    void setFilter(const StudentListFilter &filter);
    void followService();
    // The list the filter runs on: the branch's students, or the chosen service's.
    StudentOverviewList shownSource();
    void refresh();
    void refreshOptions();
    void layoutToolbar();
    void applyDensity(bool compact);
    // The density and the hint follow the window's width, which may change alone.
    void followWindow();
    void fitTop();
    QString branchId() const;
    QCoro::Task<std::optional<QString>> cachedUserId();
    QCoro::Task<> _showRules();
    void showMessage(const QString &text);

    ProviderScope &m_scope;
    Hooks m_hooks;
    StudentOverviewList m_students;
    StudentListFilter m_filter;
    StudentListMemo m_memo;
    QTimer m_searchApply;
    QTimer m_searchPrepare;
    // The grade box's entries for the list object m_gradesOf.
    StudentOverviewList m_gradesOf;
    std::vector<std::pair<QString, QString>> m_gradeItems;
    StudentColumnLayout m_layout = StudentColumnLayout::defaults();
    int m_revision = 0;
    std::optional<QString> m_loadedBranch;
    std::optional<QString> m_layoutUser;
    QFuture<void> m_saveChain;
    QPointer<StreamProvider<std::vector<StudentOverview>>> m_serviceStream;
    // One list object per emission of the service's stream.
    StudentOverviewList m_serviceList;
    QMetaObject::Connection m_serviceConnection;

    QStackedWidget *m_pages;
    QWidget *m_welcome;
    QWidget *m_main;
    QScrollArea *m_top;
    QWidget *m_toolbar;
    FlowLayout *m_toolbarLayout;
    QLineEdit *m_search;
    QComboBox *m_grade;
    QComboBox *m_status;
    QComboBox *m_service;
    QLabel *m_count;
    QToolButton *m_help;
    QPushButton *m_columns;
    AttendanceAlerts *m_alerts;
    QLabel *m_hint;
    QStackedWidget *m_rows;
    StudentTable *m_table;
    StudentCards *m_cards;
    bool m_refreshing = false;
    std::optional<bool> m_compact;
    QPointer<QWidget> m_window;
};

} // namespace kav
