#pragma once

#include "core/database/store/overview_types.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace kav {

class FinanceDebtorStudentModel;
class FinancePagination;
class FinanceReport;
class RowBatches;

// The debtors of a report: open balance of at least 1 kuruş, whose folded
// "first last phone" contains the folded search text; largest balance first. The
// overviews are the report's own.
std::vector<const StudentOverview *> financeDebtors(const FinanceReport &report, const QString &search);

// The debtor state the finance page keeps across view switches.
struct FinanceDebtorState {
    std::optional<QString> student;
    QString search;
    int page = 0;
    int pageSize = 25;
};

struct FinanceDebtorsCallbacks {
    // The page changed the state; it rebuilds the view.
    std::function<void(const FinanceDebtorState &)> onState;
    std::function<void(const QString &studentId)> onOpenStudent;
    // None without the edit right.
    std::function<void(const QString &studentId)> onPay;
    std::function<void(const QString &studentId)> onWhatsapp;
};

// "Borçlu Öğrenciler": one student's payment figures and the paged debtor list.
class FinanceDebtors : public QWidget {
    Q_OBJECT
public:
    explicit FinanceDebtors(FinanceDebtorsCallbacks callbacks, QWidget *parent = nullptr);

    // Clamps the page and drops a student who left the report; the state shown is stored back.
    void setData(std::shared_ptr<const FinanceReport> report, FinanceDebtorState &state);

    QComboBox *studentBox() const { return m_student; }
    QLineEdit *searchField() const { return m_search; }
    QLabel *totalLabel() const { return m_total; }
    // The debtor ids of the page shown.
    const QStringList &shownIds() const { return m_shownIds; }
    // The rows of the page shown come a batch per turn of the event loop.
    RowBatches *rows() const { return m_rows; }
    FinancePagination *pager() const { return m_pager; }

private:
    QWidget *makeRow(const FinanceReport &report, const StudentOverview &student, QWidget *parent);

    FinanceDebtorsCallbacks m_callbacks;
    RowBatches *m_rows;
    FinanceDebtorState m_state;
    std::shared_ptr<const FinanceReport> m_report;
    FinanceDebtorStudentModel *m_students;
    QComboBox *m_student;
    QWidget *m_queryCard = nullptr;
    QVBoxLayout *m_queryHolder;
    QLineEdit *m_search;
    QLabel *m_total;
    QVBoxLayout *m_listHolder;
    QWidget *m_list = nullptr;
    FinancePagination *m_pager = nullptr;
    QStringList m_shownIds;
};

} // namespace kav
