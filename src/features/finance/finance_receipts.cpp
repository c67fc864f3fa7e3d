/*
 * Shows one page of finance payments as a table when the widget is wide enough, as a column of
 * cards when it is narrow, or as a short text when there are none. setData() cuts the page's rows
 * out of the filtered payments, puts them in the model and has renderList() reuse, replace or fill
 * the list; the table reads its cells from the model, while the cards are made in batches from a
 * copy of the same rows. Edit, delete, open, sort and paging requests leave through the callbacks,
 * and a new order or page appears when setData() is called again. Because row buttons are rebuilt
 * with the data, keyboard focus is carried over by payment id and button object name. An
 * accessibility factory adds the row buttons to what assistive tools see of the table.
 */
#include "features/finance/finance_receipts.h"

#include "core/database/store/finance_report.h"
#include "core/formatters/display_text.h"
#include "core/formatters/shown_text.h"
#include "core/widgets/current_item_focus.h"
#include "core/widgets/pager.h"
#include "core/widgets/row_batches.h"
#include "core/widgets/sort_header_view.h"
#include "core/widgets/theme.h"
#include "core/widgets/wrapped_accessible.h"
#include "features/finance/finance_view_state.h"
#include "features/finance/finance_widgets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace kav {

namespace {

// The payment a narrow list's card shows.
constexpr const char *kPaymentIdProperty = "kavPaymentId";
// The upper bound fit() puts on the note column; a longer note wraps in its cell, and its full
// text is also the cell's tooltip.
constexpr int kNoteMaxWidth = 300;
// Adds up to 84, which fit() sets on the actions column in place of the width measured from its
// contents.
constexpr int kActionsWidth = 2 * 32 + 4 + 16;

// A missing text and an empty one both become "-", so callers need not tell them apart.
QString orDash(const std::optional<QString> &text)
{
    return text && !text->isEmpty() ? *text : QStringLiteral("-");
}

// The student's name, marked when the student is archived.
QString studentTitle(const FinanceReport &report, const QString &studentId)
{
    // An id without a name still gives a title, the "not found" text, and the archive mark is
    // appended in either case.
    const auto name = report.studentNames().constFind(studentId);
    return (name != report.studentNames().constEnd() ? shownText(*name) : QStringLiteral("Öğrenci kaydı bulunamadı")) +
           (report.isArchived(studentId) ? QStringLiteral(" • Arşiv") : QString());
}

// Cells keep the header's side padding.
class PaddedDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // paint() and sizeHint() have to use the same side inset: if they differed, text would be
    // measured for one width and drawn in another, and wrapped lines could be cut off.
    static constexpr int side = 5;
    static constexpr int vertical = 6;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem inset(option);
        inset.rect.adjust(side, 0, -side, 0);
        QStyledItemDelegate::paint(painter, inset, index);
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Measures the text in the narrowed width it will be painted in, so wrapping is counted
        // correctly, then gives the inset back: 10 more in width, and 12 in height for the space
        // above and below.
        QStyleOptionViewItem inset(option);
        inset.rect.adjust(side, 0, -side, 0);
        return QStyledItemDelegate::sizeHint(inset, index) + QSize(2 * side, 2 * vertical);
    }
};

// The object name fillTable() gives to a row's button box; paymentsTableAccessible() recognises
// the box by it, since its class is a plain QWidget.
const QString kRowActions = QStringLiteral("finance-payment-actions");

// The buttons a row's actions cell holds, none when it holds none.
QWidget *rowActionsOf(const FinancePaymentsTable *table, int row)
{
    // Gives null without a model as well as for a row without a box, so callers test the result
    // before using it.
    const QAbstractItemModel *model = table->model();
    return model ? table->indexWidget(model->index(row, FinancePaymentsModel::actions)) : nullptr;
}

// Qt's accessible of a table reads its cells only, so the buttons put in the actions
// cells would be out of the tree. This one is Qt's, with each row's buttons after the
// cells, in a group named for the payment.
class PaymentsTableAccessible : public WrappedAccessible {
public:
    PaymentsTableAccessible(FinancePaymentsTable *table, QAccessibleInterface *cells)
        : WrappedAccessible(table, cells)
        , m_table(table)
    {}

    // Qt's own children keep their indexes and the button boxes follow them. With 24 children from
    // Qt and three rows with buttons, the boxes are children 24, 25 and 26; child() and
    // indexOfChild() have to keep to this same order.
    int childCount() const override { return qt()->childCount() + int(rowActions().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const int cells = qt()->childCount();
        if (index < cells)
            return qt()->child(index);
        const QList<QWidget *> actions = rowActions();
        return index - cells < actions.size() ? QAccessible::queryAccessibleInterface(actions[index - cells]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // The reverse of child(): a button box is looked up by its widget and shifted past Qt's
        // children, and anything else is left to Qt's answer.
        const qsizetype at = child ? rowActions().indexOf(qobject_cast<QWidget *>(child->object())) : -1;
        return at >= 0 ? qt()->childCount() + int(at) : qt()->indexOfChild(child);
    }

private:
    QList<QWidget *> rowActions() const
    {
        QList<QWidget *> actions;
        // Collected afresh on each call, because fillTable() replaces the boxes whenever the rows
        // change and a kept list would point to deleted widgets.
        for (int row = 0; m_table && m_table->model() && row < m_table->model()->rowCount(); ++row)
            if (QWidget *box = rowActionsOf(m_table, row))
                actions << box;
        return actions;
    }

    // Turns null when the table is destroyed, after which rowActions() gives an empty list.
    QPointer<FinancePaymentsTable> m_table;
};

// A row's buttons, read as a part of the table (their widget lies in its viewport).
class RowActionsAccessible : public QAccessibleWidget {
public:
    explicit RowActionsAccessible(QWidget *box)
        : QAccessibleWidget(box, QAccessible::Grouping)
    {}
    QAccessibleInterface *parent() const override
    {
        // fillTable() parents the box to the viewport, so the table is the widget two levels up.
        // Reporting the table matches PaymentsTableAccessible, which lists the box as its child.
        QWidget *viewport = widget()->parentWidget();
        return QAccessible::queryAccessibleInterface(viewport ? viewport->parentWidget() : nullptr);
    }
};

// The factory Qt asks with an object and a class name; null means "not mine" and lets Qt look
// further. It has to decline while makingQtAccessible() holds, or the request for Qt's own
// accessible of the table would come back here and be wrapped again.
QAccessibleInterface *paymentsTableAccessible(const QString &key, QObject *object)
{
    if (makingQtAccessible(object))
        return nullptr;
    if (key == QLatin1String("QWidget") && object->objectName() == kRowActions)
        return new RowActionsAccessible(static_cast<QWidget *>(object));
    if (key != QLatin1String(FinancePaymentsTable::staticMetaObject.className()))
        return nullptr;
    auto *table = qobject_cast<FinancePaymentsTable *>(object);
    if (!table)
        return nullptr;
    // Without Qt's accessible there is nothing to wrap, so the factory declines here too.
    QAccessibleInterface *cells = qtAccessibleOf(table);
    return cells ? new PaymentsTableAccessible(table, cells) : nullptr;
}

} // namespace

// Rows and report change together inside one model reset, so a view never reads new rows with the
// names of an old report. The reset also drops the widgets set on the cells, which is why
// fillTable() has to run afterwards.
void FinancePaymentsModel::setRows(std::vector<db::Payment> rows, std::shared_ptr<const FinanceReport> report)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_report = std::move(report);
    endResetModel();
}

int FinancePaymentsModel::rowCount(const QModelIndex &parent) const
{
    // The model is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int FinancePaymentsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnCount_;
}

QVariant FinancePaymentsModel::data(const QModelIndex &index, int role) const
{
    // Without a report nothing is shown, even if there are rows, because the student column
    // dereferences it.
    if (!index.isValid() || index.row() >= int(m_rows.size()) || !m_report)
        return {};
    const db::Payment &p = m_rows[std::size_t(index.row())];
    // headerData() aligns by the same rule, which keeps the amount heading above its right-aligned
    // figures.
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue((index.column() == amount ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    if (role == Qt::FontRole && index.column() == amount)
        return Theme::font(typeSize::body, QFont::DemiBold);
    if (role == Qt::ToolTipRole && index.column() == note && p.note && !p.note->isEmpty())
        return shownText(*p.note);
    // Past this point the accessible text is the displayed text; roles not handled above get no
    // value.
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    switch (index.column()) {
    case date:
        return dateText(p.paidAt);
    case student:
        return studentTitle(*m_report, p.studentId);
    case receipt:
        return shownText(orDash(p.receiptNo));
    case amount:
        return financeMoney(p.amountCents);
    case method:
        return financeMethodLabel(p.method);
    case receiver:
        return shownText(orDash(p.receiverName));
    case note:
        return shownText(p.note.value_or(QString()));
    // The actions column lands here: its content is the button box laid over the cell, not text.
    default:
        return {};
    }
}

QVariant FinancePaymentsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue((section == amount ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    // Read by section number, so the headings must stand in the order of the model's columns. A
    // column added to the model needs an entry here too, or the lookup would run past the end of
    // the array.
    static const char *const headings[] = {"Tarih",  "Öğrenci",     "Makbuz No", "Tutar",
                                           "Yöntem", "Tahsil Eden", "Not",       "İşlemler"};
    return section >= 0 && section < columnCount_ ? QString::fromUtf8(headings[section]) : QVariant();
}

// Sizes the table to its whole content, so that the page scrolls rather than the table. Needs a
// model. The order matters: column widths are settled first, because wrapped text makes row
// heights depend on them.
void FinancePaymentsTable::fit()
{
    QHeaderView *header = horizontalHeader();
    resizeColumnsToContents();
    const int noteColumn = FinancePaymentsModel::note;
    setColumnWidth(noteColumn, std::min(columnWidth(noteColumn), kNoteMaxWidth));
    setColumnWidth(FinancePaymentsModel::actions, kActionsWidth);
    int total = 0;
    for (int c = 0; c < header->count(); ++c)
        total += columnWidth(c);
    // Spare width goes to the student column. With 900 available and columns adding up to 760,
    // that column grows by 140; columns adding up to 1000 keep their widths and the table scrolls
    // sideways.
    const int available = width() - 2 * frameWidth();
    if (total < available) {
        const int studentColumn = FinancePaymentsModel::student;
        setColumnWidth(studentColumn, columnWidth(studentColumn) + available - total);
        total = available;
    }
    resizeRowsToContents();
    int height = header->height() + 2 * frameWidth();
    for (int r = 0; r < model()->rowCount(); ++r)
        height += rowHeight(r);
    // The horizontal scroll bar takes its room from inside the table, so its height is added here;
    // otherwise it would cover part of the last row.
    if (total > available)
        height += horizontalScrollBar()->sizeHint().height();
    // A changed height comes back through resizeEvent() into fit(); at the same width the sum is
    // the same, so the second round changes nothing.
    setFixedHeight(height);
}

FinancePaymentsTable::FinancePaymentsTable(QWidget *parent)
    : QTableView(parent)
{
    keepCurrentItemWithFocus(this);
}

void FinancePaymentsTable::wheelEvent(QWheelEvent *event)
{
    // The table never scrolls up and down: the page around it does.
    if (event->angleDelta().y() != 0 && event->angleDelta().x() == 0) {
        // An ignored event travels on to the parent widgets, which lets the surrounding page
        // scroll. Wheel movement with a sideways part stays with the table.
        event->ignore();
        return;
    }
    QTableView::wheelEvent(event);
}

void FinancePaymentsTable::keyPressEvent(QKeyEvent *event)
{
    // Enter opens the current row as a click would; without a current cell the key goes to
    // QTableView.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        Q_EMIT rowActivated(currentIndex().row());
        return;
    }
    QTableView::keyPressEvent(event);
}

void FinancePaymentsTable::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    // The table can be resized before setModel(), and fit() dereferences the model.
    if (model())
        fit();
}

FinanceReceipts::FinanceReceipts(FinanceReceiptsCallbacks callbacks, QWidget *parent)
    : QWidget(parent)
    , m_callbacks(std::move(callbacks))
    , m_model(new FinancePaymentsModel(this))
    , m_cards(new RowBatches(this))
{
    // A function-local static, so the factory is installed once per process however many of these
    // lists are made.
    static const bool accessible = [] {
        QAccessible::installFactory(paymentsTableAccessible);
        return true;
    }();
    (void)accessible;
    setObjectName(QStringLiteral("finance-receipts"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::md);
    auto *title = new QLabel(QStringLiteral("Detaylı Tahsilat Listesi"), this);
    title->setAccessibleName(title->text());
    title->setFont(Theme::font(typeSize::headline - 2, QFont::Bold));
    auto *note = new QLabel(QStringLiteral("Arşivdeki öğrencilerin gerçek tahsilatları korunur. CSV tüm filtrelenmiş "
                                           "kayıtları içerir."),
                            this);
    note->setAccessibleName(note->text());
    note->setWordWrap(true);
    Theme::setTextRole(note, TextRole::Muted);
    // Both pagers start with an empty state; setData() gives them the real total, page and size,
    // always the same for both.
    m_top = new FinancePagination(0, 0, 25, m_callbacks.onPage, m_callbacks.onPageSize, this);
    m_top->setObjectName(QStringLiteral("finance-pagination-top"));
    m_bottom = new FinancePagination(0, 0, 25, m_callbacks.onPage, m_callbacks.onPageSize, this);
    m_bottom->setObjectName(QStringLiteral("finance-pagination-bottom"));
    m_top->setPlacement(QStringLiteral("Üst"));
    m_bottom->setPlacement(QStringLiteral("Alt"));
    m_listLayout = new QVBoxLayout;
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(title);
    layout->addWidget(note);
    layout->addWidget(m_top);
    layout->addLayout(m_listLayout);
    layout->addWidget(m_bottom);
    // Stays hidden until setData() finds more payments than fit on one page.
    m_bottom->hide();
}

void FinanceReceipts::setData(FinancePayments payments, std::shared_ptr<const FinanceReport> report, int page,
                              int pageSize, int sortColumn, bool sortAscending)
{
    m_payments = std::move(payments);
    m_report = std::move(report);
    const int total = int(m_payments.size());
    // The requested page may lie past the end, for instance after filters shortened the list, so
    // the clamped page is what the slice and the pagers use.
    m_page = Pager::clampedPage(total, page, pageSize);
    m_pageSize = pageSize;
    m_sortColumn = sortColumn;
    m_sortAscending = sortAscending;
    // The product is formed in 64 bits so that it can't overflow an int. With 60 payments, 25 a
    // page and page 2, first is 50 and last is min(60, 75) = 60, which gives ten rows.
    const std::size_t first = std::size_t(qint64(pageSize) * m_page);
    const std::size_t last = std::min(m_payments.size(), first + std::size_t(pageSize));
    std::vector<db::Payment> rows;
    // The inner min keeps the unsigned difference from wrapping to a huge number should first lie
    // beyond last.
    rows.reserve(last - std::min(first, last));
    for (std::size_t i = first; i < last; ++i)
        rows.push_back(m_payments[i]);
    // The rows' buttons are made anew (the old ones go with the model's reset, the cards with
    // their list): a focused one hands the focus to its successor on the same payment's row,
    // on a card once the card is made.
    const auto focused = focusedRowButton();
    m_model->setRows(std::move(rows), m_report);
    m_top->setState(total, m_page, pageSize);
    m_bottom->setState(total, m_page, pageSize);
    m_bottom->setVisible(pageSize < total);
    // A request left over from the former list must not move the focus in the new one.
    m_refocus.reset();
    renderList();
    // Table rows are complete at this point, so a failure there is final. Cards are made later, so
    // the request is kept for the card builder in renderList().
    if (focused && !focusRowButton(focused->first, focused->second) && !m_table)
        m_refocus = focused;
}

std::optional<std::pair<QString, QString>> FinanceReceipts::focusedRowButton() const
{
    // Looks in the table's button boxes or in the cards, whichever form is showing. The pair it
    // returns, payment id and button object name, is what focusRowButton() needs to find the
    // successor after a rebuild.
    QWidget *focus = QApplication::focusWidget();
    for (int row = 0; focus && m_table && row < m_model->rowCount(); ++row)
        if (QWidget *box = rowActionsOf(m_table, row); box && box->isAncestorOf(focus))
            return std::pair{m_model->payment(row).id, focus->objectName()};
    for (FinanceRecordCard *card : focus && !m_table ? cards() : QList<FinanceRecordCard *>())
        if (card->isAncestorOf(focus))
            return std::pair{card->property(kPaymentIdProperty).toString(), focus->objectName()};
    return std::nullopt;
}

// Returns true once a matching button has taken the focus. A button that is hidden or disabled is
// passed over, and false tells the caller that the row isn't there yet or can't take the focus.
bool FinanceReceipts::focusRowButton(const QString &paymentId, const QString &buttonName)
{
    QList<QWidget *> rows;
    for (int row = 0; m_table && row < m_model->rowCount(); ++row)
        if (m_model->payment(row).id == paymentId)
            rows << rowActionsOf(m_table, row);
    for (FinanceRecordCard *card : m_table ? QList<FinanceRecordCard *>() : cards())
        if (card->property(kPaymentIdProperty).toString() == paymentId)
            rows << card;
    for (QWidget *row : rows) {
        QWidget *button = row ? row->findChild<QWidget *>(buttonName) : nullptr;
        if (button && button->isVisible() && button->isEnabled()) {
            button->setFocus(Qt::OtherFocusReason);
            reveal(button);
            return true;
        }
    }
    return false;
}

void FinanceReceipts::returnFocusToRow(const QString &paymentId, const QString &buttonName)
{
    // In a table all rows exist already, so there is nothing to wait for.
    if (focusRowButton(paymentId, buttonName) || m_table)
        return;
    const auto &rows = m_model->rows();
    // Kept for later only if the payment is among this page's rows; otherwise no card would ever
    // come to use up the request.
    if (std::any_of(rows.begin(), rows.end(), [&](const db::Payment &p) { return p.id == paymentId; }))
        m_refocus = std::pair{paymentId, buttonName};
}

QList<FinanceRecordCard *> FinanceReceipts::cards() const
{
    // While batches are still running this holds just the cards made so far.
    return m_list ? m_list->findChildren<FinanceRecordCard *>() : QList<FinanceRecordCard *>();
}

void FinanceReceipts::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Rebuilds only when the width crosses the limit between cards and table. The empty text looks
    // the same at either width, so it is left alone.
    if (!m_payments.empty() && showsTable() != (width() >= tableMinWidth))
        renderList();
    // The list grows a batch of cards at a time: the row button given the focus stays in view
    // while it keeps the focus.
    if (m_reveal && window()->focusWidget() == m_reveal)
        reveal(m_reveal);
    else
        m_reveal.clear();
}

// Remembers the button, so that resizeEvent() can repeat the scrolling as the list grows, then
// scrolls the nearest enclosing scroll area that contains it. Without such an area the button is
// merely remembered.
void FinanceReceipts::reveal(QWidget *button)
{
    m_reveal = button;
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *scroll = qobject_cast<QScrollArea *>(w);
            scroll && scroll->widget() && scroll->widget()->isAncestorOf(button)) {
            scroll->ensureWidgetVisible(button, 0, spacing::xl);
            return;
        }
}

QList<QWidget *> FinanceReceipts::actionButtons(const db::Payment &payment, QWidget *parent)
{
    QList<QWidget *> buttons;
    struct Action {
        FinanceIcon icon;
        const char *tooltip;
        const char *name;
        std::function<void(const db::Payment &)> call;
    };
    // The object names are the same on all rows and in both forms of the list: focusRowButton()
    // searches for them inside one row, so renaming one affects the return of the focus.
    for (const Action &a :
         {Action{FinanceIcon::edit, "Ödemeyi düzenle", "finance-payment-edit", m_callbacks.onEdit},
          Action{FinanceIcon::remove, "Ödemeyi sil", "finance-payment-delete", m_callbacks.onDelete}}) {
        QToolButton *button =
            financeIconButton(a.icon, QString::fromUtf8(a.tooltip), QString::fromLatin1(a.name), parent);
        // The same on every row: the payment tells tools which row's it is.
        button->setAccessibleDescription(paymentText(payment));
        // An action without a callback still gets its button, disabled, so the rows keep the same
        // layout.
        button->setEnabled(bool(a.call));
        // The payment and the callback are captured by value, because the reference passed in may
        // point into model rows that are replaced while the button still exists.
        if (a.call)
            connect(button, &QToolButton::clicked, button, [call = a.call, payment] { call(payment); });
        buttons << button;
    }
    return buttons;
}

// Needs a report, so it may be used only once setData() has supplied one.
QString FinanceReceipts::paymentText(const db::Payment &payment) const
{
    return studentTitle(*m_report, payment.studentId) + QStringLiteral(" • ") + dateText(payment.paidAt) +
           QStringLiteral(" • ") + financeMoney(payment.amountCents);
}

// An empty function means that the row opens nothing, either for want of a callback or because the
// student is archived. The returned function holds copies and doesn't depend on the payment or on
// this widget.
std::function<void()> FinanceReceipts::openFor(const db::Payment &payment) const
{
    if (!m_callbacks.onOpenStudent || m_report->isArchived(payment.studentId))
        return {};
    return [open = m_callbacks.onOpenStudent, id = payment.studentId] { open(id); };
}

// Gives the table's present rows their buttons and fits its size. It has to run after the model
// reset, which discards widgets set earlier.
void FinanceReceipts::fillTable()
{
    QHeaderView *header = m_table->horizontalHeader();
    header->setSortIndicator(m_sortColumn, m_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    for (int row = 0; row < m_model->rowCount(); ++row) {
        // The row's former buttons go now: they would stay in the Tab round, under the new
        // ones, until deleted.
        if (QWidget *former = rowActionsOf(m_table, row))
            former->hide();
        // Parented to the viewport, as RowActionsAccessible::parent() expects; setIndexWidget()
        // then hands the box to the table.
        auto *box = new QWidget(m_table->viewport());
        box->setObjectName(kRowActions);
        box->setAccessibleName(paymentText(m_model->payment(row)));
        auto *buttons = new QHBoxLayout(box);
        buttons->setContentsMargins(spacing::sm, 0, 0, 0);
        buttons->setSpacing(spacing::xs);
        for (QWidget *button : actionButtons(m_model->payment(row), box))
            buttons->addWidget(button);
        buttons->addStretch(1);
        m_table->setIndexWidget(m_model->index(row, FinancePaymentsModel::actions), box);
    }
    // A table just made hasn't been laid out yet, and fit() works from its width, so it gets the
    // list's width first.
    m_table->resize(width(), m_table->height());
    m_table->fit();
}

// Brings the list into the form that the payments and the width call for: empty text, table or
// cards. m_table is set exactly while the table form is showing, and other methods use it to tell
// the forms apart.
void FinanceReceipts::renderList()
{
    // The table stays while the list stays a table: only its rows change.
    if (m_table && !m_payments.empty() && width() >= tableMinWidth) {
        fillTable();
        return;
    }
    if (m_list) {
        // The batches stop before their list goes, or they would keep adding cards to it. The list
        // is hidden at once but deleted later, since this call may come from a handler of one of
        // its own children.
        m_cards->stop();
        m_list->hide();
        m_list->deleteLater();
        m_list = nullptr;
        m_table = nullptr;
    }
    if (m_payments.empty()) {
        m_list = new QWidget(this);
        m_list->setObjectName(QStringLiteral("finance-receipts-empty"));
        Theme::setCard(m_list);
        auto *box = new QVBoxLayout(m_list);
        box->setContentsMargins(16, 16, 16, 16);
        auto *text = new QLabel(QStringLiteral("Seçilen filtrelerde tahsilat bulunamadı."), m_list);
        text->setAccessibleName(text->text());
        Theme::setTextRole(text, TextRole::Muted);
        box->addWidget(text);
    } else if (width() >= tableMinWidth) {
        m_table = new FinancePaymentsTable(this);
        // Both pointers name the same widget, so they have to be set and cleared together.
        m_list = m_table;
        m_table->setObjectName(QStringLiteral("finance-receipts-table"));
        m_table->setAccessibleName(QStringLiteral("Detaylı Tahsilat Listesi"));
        // Tab leaves the table; arrows move inside it.
        m_table->setTabKeyNavigation(false);
        m_table->setModel(m_model);
        m_table->setSelectionMode(QAbstractItemView::NoSelection);
        m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_table->setWordWrap(true);
        // fit() makes the table as tall as its rows, so a vertical bar would have nothing to
        // scroll.
        m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        m_table->verticalHeader()->hide();
        m_table->setShowGrid(false);
        m_table->setAlternatingRowColors(true);
        // setItemDelegate() doesn't take ownership; the table is given as parent so that the
        // delegate is deleted with it.
        m_table->setItemDelegate(new PaddedDelegate(m_table));
        // Its own arrow box: the style's arrow sat on a right-aligned heading.
        QHeaderView *header = new SortHeaderView(m_table);
        m_table->setHorizontalHeader(header);
        header->setSortIndicatorShown(true);
        header->setHighlightSections(false);
        connect(header, &QHeaderView::sectionClicked, this, [this, header](int column) {
            // Copied before onSort runs, because the callback may lead to setData() and change the
            // members. With column 0 shown descending, a click on column 0 asks for ascending, and
            // so does a first click on another sortable column.
            const int current = m_sortColumn;
            const bool ascending = m_sortAscending;
            // The header turns its own indicator on a click; ours follows the page's order only.
            header->setSortIndicator(current, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
            if (isFinanceSortColumn(column) && m_callbacks.onSort)
                m_callbacks.onSort(column, column == current ? !ascending : true);
        });
        // Shared by mouse clicks and the Enter key, so both follow openFor() and do nothing for an
        // archived student.
        auto open = [this](int row) {
            if (row < 0 || row >= m_model->rowCount())
                return;
            if (auto call = openFor(m_model->payment(row)))
                call();
        };
        connect(m_table, &QTableView::clicked, this, [open](const QModelIndex &index) { open(index.row()); });
        connect(m_table, &FinancePaymentsTable::rowActivated, this, open);
        fillTable();
    } else {
        m_list = new QWidget(this);
        m_list->setObjectName(QStringLiteral("finance-receipts-cards"));
        auto *box = new QVBoxLayout(m_list);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(spacing::sm);
        // The cards follow a batch per turn, made from the page's payments as they were.
        m_cards->start(
            m_list, box, int(m_model->rows().size()), [this, rows = m_model->rows()](int index, QWidget *parent) {
                const db::Payment &p = rows[std::size_t(index)];
                QString subtitle = dateText(p.paidAt) + QStringLiteral(" • ") + financeMethodLabel(p.method) +
                                   QStringLiteral("\nMakbuz: ") + orDash(p.receiptNo) +
                                   QStringLiteral(" • Tahsil eden: ") + orDash(p.receiverName);
                if (p.note && !p.note->isEmpty())
                    subtitle += QLatin1Char('\n') + *p.note;
                auto *card = new FinanceRecordCard(studentTitle(*m_report, p.studentId), subtitle, p.amountCents,
                                                   actionButtons(p, nullptr), openFor(p), parent);
                // Ties the card to its payment; focusedRowButton() and focusRowButton() identify
                // cards by this property.
                card->setProperty(kPaymentIdProperty, p.id);
                if (m_refocus && m_refocus->first == p.id) {
                    if (QWidget *button = card->findChild<QWidget *>(m_refocus->second)) {
                        button->setFocus(Qt::OtherFocusReason);
                        // Laid out with its batch: brought into view as the list grows.
                        m_reveal = button;
                    }
                    // Cleared once the payment's card is made, whether or not it has the button,
                    // so a request moves the focus at most once.
                    m_refocus.reset();
                }
                return card;
            });
    }
    m_listLayout->addWidget(m_list);
    // Shown right away rather than when the layout gets to it: setData() calls focusRowButton()
    // next, and that passes over buttons that aren't visible.
    m_list->show();
}

} // namespace kav
