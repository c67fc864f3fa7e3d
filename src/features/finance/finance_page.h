#pragma once

#include "core/database/schema/payment_tables.h"
#include "core/database/store/finance_report.h"
#include "core/database/store/overview_types.h"
#include "core/support/later_pass.h"
#include "features/finance/finance_debtors.h"
#include "features/update/busy_button.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace kav {

class Chip;
class ClockTimer;
class FinanceCalendar;
class FinanceDuePanel;
class FinanceFilterCard;
class FinanceOverview;
class FinanceReceipts;
class ProviderScope;
class SnackBarHost;
struct PaymentDialogContext;

// The views of the finance section; the number is the view's index in the chips row.
enum class FinanceView { overview = 0, receipts = 1, dues = 2, calendar = 3, debtors = 4 };

// The content of the "Finans" section: the selected branch's finance data in its
// views, under the period, method, receiver and search filters. It owns the view
// state of the whole section and derives one report per snapshot of the store; its
// views only show what it hands them.
class FinancePage : public QWidget {
    Q_OBJECT
public:
    // What the page reaches outside itself; each can be replaced (tests do).
    struct Hooks {
        // Builds the detail page of a student, pushed as a full page when a payment's
        // student is opened. None: payments open no student.
        std::function<QWidget *(const QString &studentId)> studentDetailPage;
        // The folder the CSV is saved into; none: downloads, else documents.
        std::function<QString()> exportFolder;
        // Opens a saved file with its default application; none: the desktop's.
        std::function<void(const QString &path)> openFile;
        // Builds a report on the report pool from a snapshot and the report shown before it
        // (none at first); none: the report of the whole snapshot.
        std::function<std::shared_ptr<const FinanceReport>(std::shared_ptr<const FinanceSnapshot>,
                                                           const FinanceReport *previous)>
            buildReport;
    };

    static constexpr int searchDebounceMs = 220;
    static constexpr qint64 exportFailureMessageMs = 4000;

    explicit FinancePage(ProviderScope &scope, Hooks hooks = {}, QWidget *parent = nullptr);
    ~FinancePage() override;

    // The view state, as the controls show it.
    QDate periodStart() const { return _start; }
    QDate periodEnd() const { return _end; }
    int view() const { return _view; }
    int currentPage() const { return _page; }
    int pageSize() const { return _pageSize; }
    int sortColumn() const { return _sortColumn; }
    bool sortAscending() const { return _sortAscending; }
    QString searchText() const { return _searchText; }
    QString methodFilter() const { return _methodFilter; }
    const std::optional<QString> &receiverFilter() const { return _receiverFilter; }
    // The payments that passed the filters, in the list's order (empty outside views 0 and 1).
    const FinancePayments &filteredPayments() const { return _filtered; }
    // The report of the last snapshot; null before the first.
    const FinanceReport *report() const { return _report.get(); }

    FinanceFilterCard *filterCard() const { return m_filters; }
    FinanceOverview *overview() const { return m_overview; }
    // The receipts, debtors and calendar views once first shown; null before.
    FinanceReceipts *receipts() const { return m_receipts; }
    FinanceDebtors *debtors() const { return m_debtors; }
    // The instalment plan view while it is shown; null otherwise.
    FinanceDuePanel *dues() const { return m_dues; }
    FinanceCalendar *calendar() const { return m_calendar; }
    QDate calendarMonth() const { return _calendarMonth; }
    const FinanceDebtorState &debtorState() const { return _debtorState; }
    // Shows a spinner while its file is made and written.
    BusyButton *exportButton() const { return m_export; }
    QPushButton *newPaymentButton() const { return m_newPayment; }
    Chip *viewChip(FinanceView view) const;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Re-derives what the page shows from the snapshot and the view state.
    void rebuild();
    // Builds the report of the latest snapshot off the UI thread, one build at a time;
    // a result that a newer snapshot overtook is dropped and the newest is built instead.
    void requestReport();
    QCoro::Task<> _buildReport(quint64 event, std::shared_ptr<const FinanceSnapshot> snapshot);
    void buildContent();
    // The error block; `detail` (a report's failure) is shown under its text when not empty.
    void showError(const QString &detail);
    // The content needs no data: while the snapshot is read it is built in a turn of its
    // own, so that the first view only fills it.
    void buildContentSoon();
    // The receipts, debtors and calendar views, built when first chosen.
    void buildReceipts();
    void buildDebtors();
    void buildCalendar();
    void showSearchDebounced(const QString &text);
    void clearFilters();
    void _setPeriod(const QDate &start, const QDate &end);
    QCoro::Task<> _exportCsv(FinancePayments payments, QHash<QString, QString> studentNames);
    QCoro::Task<> _openStudent(QString studentId);

public:
    // Opens "Yeni Ödeme Al" on the report's payable students, preselecting the student
    // and plan when given; opens nothing without the edit right or a payable student.
    void _newPayment(std::shared_ptr<const FinanceReport> report, std::optional<QString> student = std::nullopt,
                     std::optional<QString> enrollment = std::nullopt);
    QCoro::Task<> _deletePayment(db::Payment payment);
    QCoro::Task<> _editPayment(db::Payment payment);
    // Opens the dialog of one calendar day over the lists as they are now.
    QCoro::Task<> _showDay(QDate day, std::vector<db::Payment> payments, std::vector<StudentOverview> students,
                           QHash<QString, QString> studentNames);

private:
    SnackBarHost *snackBar();
    // Gives the page's end room below it while the bar shows a lasting message.
    void keepEndClearOf(SnackBarHost *host);
    void fitEndRoom();
    PaymentDialogContext paymentContext();

    ProviderScope &m_scope;
    Hooks m_hooks;

    // View state.
    QDate _start;
    QDate _end;
    QDate _calendarMonth;
    QString _searchText;
    QString _methodFilter = QStringLiteral("all");
    std::optional<QString> _receiverFilter;
    std::optional<QString> _branchSeenLast;
    int _view = 0;
    FinanceDebtorState _debtorState;
    int _page = 0;
    int _pageSize = 25;
    int _sortColumn = 0;
    bool _sortAscending = false;
    // Data events of the snapshot stream so far, and the one the report was built from.
    quint64 m_snapshotEvents = 0;
    quint64 m_reportEvent = 0;
    bool m_buildingReport = false;
    // Why the report of the last snapshot could not be built; empty when it was.
    QString m_reportFailure;
    // The first figures shown were noted for the lag probe.
    bool m_figuresNoted = false;
    // The report shown was kept from the last visit and no report of this one replaced it.
    bool m_showingKept = false;
    // The page opened on a kept report.
    bool m_keptAtOpen = false;
    LaterPass m_contentTimer;
    bool m_fillAfterContent = false;
    std::shared_ptr<const FinanceReport> _report;
    FinancePayments _filtered;
    // The local time of the last build; the period chips count from it.
    QDateTime m_builtAt;

    ClockTimer *m_debounce = nullptr;
    QString m_pendingSearch;

    QStackedLayout *m_stack;
    QWidget *m_loading;
    QWidget *m_error;
    QLabel *m_errorDetail;
    QScrollArea *m_scroll;
    QWidget *m_content = nullptr;
    BusyButton *m_export = nullptr;
    QPushButton *m_newPayment = nullptr;
    QLabel *m_readOnlyNote = nullptr;
    QList<Chip *> m_viewChips;
    FinanceFilterCard *m_filters = nullptr;
    FinanceOverview *m_overview = nullptr;
    QVBoxLayout *m_receiptsHolder = nullptr;
    FinanceReceipts *m_receipts = nullptr;
    QVBoxLayout *m_debtorsHolder = nullptr;
    FinanceDebtors *m_debtors = nullptr;
    QVBoxLayout *m_duesHolder = nullptr;
    FinanceDuePanel *m_dues = nullptr;
    QVBoxLayout *m_calendarHolder = nullptr;
    FinanceCalendar *m_calendar = nullptr;
    SnackBarHost *m_ownSnackBar = nullptr;
    QPointer<SnackBarHost> m_coveringBar;
    int m_shownView = -1;
};

} // namespace kav
