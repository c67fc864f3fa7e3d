#pragma once

#include "core/database/schema/payment_tables.h"
#include "core/database/store/finance_report.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QTableView>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace kav {

class FinancePagination;
class FinanceRecordCard;
class FinanceReport;
class RowBatches;

// One page of payments as table rows: date, student, receipt, amount, method,
// receiver, note and the actions column (filled with buttons by the view).
class FinancePaymentsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { date, student, receipt, amount, method, receiver, note, actions, columnCount_ };

    using QAbstractTableModel::QAbstractTableModel;

    void setRows(std::vector<db::Payment> rows, std::shared_ptr<const FinanceReport> report);
    const db::Payment &payment(int row) const { return m_rows[std::size_t(row)]; }
    const std::vector<db::Payment> &rows() const { return m_rows; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<db::Payment> m_rows;
    std::shared_ptr<const FinanceReport> m_report;
};

// The payments table: grows to its rows (the page scrolls, not the table), scrolls
// sideways when wider than its place, hands vertical wheel turns on to the page.
class FinancePaymentsTable : public QTableView {
    Q_OBJECT
public:
    explicit FinancePaymentsTable(QWidget *parent = nullptr);
    // Sizes the columns to their contents (the note at most 300 wide, spare width to
    // the student) and the height to every row.
    void fit();

Q_SIGNALS:
    void rowActivated(int row);

protected:
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
};

// What FinanceReceipts asks of its owner.
struct FinanceReceiptsCallbacks {
    std::function<void(int page)> onPage;
    std::function<void(int pageSize)> onPageSize;
    // Opens a student's detail page; none: rows open nothing.
    std::function<void(const QString &studentId)> onOpenStudent;
    // None when the user may not change payments (the buttons stay, disabled).
    std::function<void(const db::Payment &)> onEdit;
    std::function<void(const db::Payment &)> onDelete;
    std::function<void(int column, bool ascending)> onSort;
};

// "Tahsilatlar": one page of the filtered payments, as a sortable table when at
// least 700 wide and as cards when narrower, between paging bars. It keeps nothing of
// its own: the page, page size and order come from the finance page.
class FinanceReceipts : public QWidget {
    Q_OBJECT
public:
    static constexpr int tableMinWidth = 700;

    explicit FinanceReceipts(FinanceReceiptsCallbacks callbacks, QWidget *parent = nullptr);

    // `payments` are in display order already.
    void setData(FinancePayments payments, std::shared_ptr<const FinanceReport> report, int page, int pageSize,
                 int sortColumn, bool sortAscending);

    bool showsTable() const { return m_table != nullptr; }
    FinancePaymentsTable *table() const { return m_table; }
    FinancePaymentsModel *model() const { return m_model; }
    QList<FinanceRecordCard *> cards() const;
    FinancePagination *topPagination() const { return m_top; }
    FinancePagination *bottomPagination() const { return m_bottom; }
    // The payments of the page shown.
    const std::vector<db::Payment> &pageRows() const { return m_model->rows(); }
    // Gives the focus to the button of the name on the payment's table row or card; false
    // when no such button is shown (a card not made yet).
    bool focusRowButton(const QString &paymentId, const QString &buttonName);
    // After a row's dialog closed: the focus back on the row's button of the name, once its card
    // is made when it is not yet; nothing when the payment is not on the page shown.
    void returnFocusToRow(const QString &paymentId, const QString &buttonName);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void renderList();
    // The table's rows: sort indicator, action buttons, sizes.
    void fillTable();
    // Opens the payment's student; none for an archived one or without the callback.
    std::function<void()> openFor(const db::Payment &payment) const;
    // The payment as its row's buttons tell it: student, date and amount.
    QString paymentText(const db::Payment &payment) const;
    // The payment and the name of the table's row button that has the focus, when one has.
    std::optional<std::pair<QString, QString>> focusedRowButton() const;
    // Scrolls the page so that the row button shows, and keeps it in view as the list grows.
    void reveal(QWidget *button);
    // The edit and delete buttons of a payment, enabled only with their callbacks.
    QList<QWidget *> actionButtons(const db::Payment &payment, QWidget *parent);

    FinanceReceiptsCallbacks m_callbacks;
    FinancePayments m_payments;
    std::shared_ptr<const FinanceReport> m_report;
    int m_page = 0;
    int m_pageSize = 25;
    int m_sortColumn = 0;
    bool m_sortAscending = false;
    FinancePaymentsModel *m_model;
    RowBatches *m_cards;
    // The payment and row button to focus when its card is made (a narrow list made anew).
    std::optional<std::pair<QString, QString>> m_refocus;
    // The row button given the focus, kept in view while it has it.
    QPointer<QWidget> m_reveal;
    FinancePagination *m_top;
    FinancePagination *m_bottom;
    QVBoxLayout *m_listLayout;
    QWidget *m_list = nullptr;
    FinancePaymentsTable *m_table = nullptr;
};

} // namespace kav
