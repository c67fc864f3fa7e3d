/*
 * Picks the students who owe money out of a finance report and shows them as a searchable, paged
 * list, below a box that looks up one student's figures. What the user picks, types or pages goes
 * into m_state and out through onState; the view is redrawn when setData is called with a report
 * and a state. setData first corrects that state, then rebuilds the query card, the total and the
 * list from it. The overviews are handled by pointer into the report, so whoever keeps such a
 * pointer must hold the shared report as well.
 */
#include "features/finance/finance_debtors.h"

#include "core/database/store/finance_report.h"
#include "core/finance/finance_filters.h"
#include "core/finance/money_math.h"
#include "core/formatters/display_text.h"
#include "core/formatters/money_text.h"
#include "core/widgets/field_parts.h"
#include "core/widgets/pager.h"
#include "core/widgets/row_batches.h"
#include "core/widgets/theme.h"
#include "features/finance/finance_view_state.h"
#include "features/finance/finance_widgets.h"
#include "features/students/student_list_rules.h"

#include <QAbstractListModel>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kav {

// The pointers lead into the report's own overviews, so the result must not outlive the report. A
// temporary report would leave them dangling.
std::vector<const StudentOverview *> financeDebtors(const FinanceReport &report, const QString &search)
{
    const QString key = financeSearchKey(search);
    std::vector<const StudentOverview *> debtors;
    for (const StudentOverview &s : report.snapshot().overviews) {
        // A settled or overpaid student is no debtor: a balance of 0 or -500 is skipped, 1 is
        // kept.
        if (s.balanceCents < 1)
            continue;
        // With an empty key the name and phone are not folded at all, which spares that work for
        // each student when nothing is searched.
        if (!key.isEmpty() && !financeStudentSearchKey(s).contains(key))
            continue;
        debtors.push_back(&s);
    }
    // The stable sort keeps the report's order among equal balances, so rows don't change places
    // or pages between two rebuilds. Balances of 500, 900 and 500 give 900, then the first 500,
    // then the second.
    std::stable_sort(debtors.begin(), debtors.end(), [](const StudentOverview *a, const StudentOverview *b) {
        return a->balanceCents > b->balanceCents;
    });
    return debtors;
}

// The student box's rows, read from the report's overviews as shown: a branch's
// thousands of students made no item each, on the UI thread, at every change.
class FinanceDebtorStudentModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // The reset makes the attached box drop what it knew of the old rows, its current row
    // included. The caller therefore has to choose the row again afterwards, as setData does.
    void setReport(std::shared_ptr<const FinanceReport> report)
    {
        beginResetModel();
        m_report = std::move(report);
        endResetModel();
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // A flat list has no children, so a valid parent gives 0. Without a report even the first
        // row is missing; with 3 overviews there are 4 rows.
        return parent.isValid() || !m_report ? 0 : 1 + int(m_report->snapshot().overviews.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // Without a report rowCount is 0, so this check also keeps the code below from reading
        // through a null m_report.
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        // The first row chooses no student.
        const StudentOverview *s =
            index.row() ? &m_report->snapshot().overviews[std::size_t(index.row() - 1)] : nullptr;
        // Row n shows overview n - 1: row 1 reads overviews[0], and row 0 leaves s null.
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return s ? financeStudentName(*s) : QStringLiteral("Öğrenci seçin");
        // itemData and findData of the box use this role by default. The empty id of row 0 is what
        // the activated handler reads as no student.
        case Qt::UserRole:
            return s ? s->id : QString();
        default:
            return {};
        }
    }

private:
    std::shared_ptr<const FinanceReport> m_report;
};

// Builds the widgets that last as long as the view. setData later fills m_queryHolder and
// m_listHolder, whose contents it replaces on each call.
FinanceDebtors::FinanceDebtors(FinanceDebtorsCallbacks callbacks, QWidget *parent)
    : QWidget(parent)
    , m_callbacks(std::move(callbacks))
    , m_rows(new RowBatches(this))
{
    setObjectName(QStringLiteral("finance-debtors"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::md);

    auto *heading = financeLabel(QStringLiteral("Öğrenci Borç ve Ödeme Sorgulama"), this);
    Theme::setTextRole(heading, TextRole::Title);
    column->addWidget(heading);
    auto *caption = financeLabel(QStringLiteral("Öğrenci Ödeme Sorgula"), this);
    Theme::setTextRole(caption, TextRole::Muted);
    column->addWidget(caption);
    m_student = new QComboBox(this);
    caption->setBuddy(m_student);
    m_student->setObjectName(QStringLiteral("debtor-student"));
    m_student->setAccessibleName(QStringLiteral("Öğrenci Ödeme Sorgula"));
    auto *view = new QListView(m_student);
    view->setTextElideMode(Qt::ElideRight);
    m_student->setView(view);
    // The width comes from the minimum length of 16 characters, not from the longest name, so the
    // box need not measure thousands of rows and a long name can't stretch the page.
    m_student->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_student->setMinimumContentsLength(16);
    m_students = new FinanceDebtorStudentModel(this);
    m_student->setModel(m_students);
    // activated comes from a choice by the user and not from setCurrentIndex, so setData can move
    // the box without reporting a new state.
    connect(m_student, &QComboBox::activated, this, [this](int index) {
        const QString id = m_student->itemData(index).toString();
        m_state.student = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
        if (m_callbacks.onState)
            m_callbacks.onState(m_state);
    });
    column->addWidget(m_student, 0, Qt::AlignLeft);
    m_queryHolder = new QVBoxLayout;
    column->addLayout(m_queryHolder);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("debtor-search"));
    m_search->setPlaceholderText(QStringLiteral("Borçlularda öğrenci veya telefon ara"));
    m_search->setAccessibleName(m_search->placeholderText());
    addSearchIcon(m_search, financeIcon(FinanceIcon::search, Theme::scheme().onSurfaceVariant));
    // textEdited is not sent for setText, so the text setData writes back doesn't return here as
    // an edit.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_state.search = text;
        // The old page number belonged to another set of matches, so a new search starts at the
        // first page.
        m_state.page = 0;
        if (m_callbacks.onState)
            m_callbacks.onState(m_state);
    });
    column->addWidget(m_search);
    m_total = financeLabel(QString(), this);
    m_total->setObjectName(QStringLiteral("debtor-total"));
    column->addWidget(m_total);
    // One pager for every page of the list: a page change keeps the focus on its button.
    m_pager = FinancePagination::over(
        m_state.page, m_state.pageSize,
        [this] {
            if (m_callbacks.onState)
                m_callbacks.onState(m_state);
        },
        this);
    column->addWidget(m_pager);
    m_listHolder = new QVBoxLayout;
    m_listHolder->setSpacing(spacing::sm);
    column->addLayout(m_listHolder);
}

// The report must not be null, as it is read at once. `state` works both ways: the page and
// student are corrected in the caller's copy before m_state takes them, so both sides agree on
// what is shown.
void FinanceDebtors::setData(std::shared_ptr<const FinanceReport> report, FinanceDebtorState &state)
{
    // Compared before the move. The same report again, as after a page change, keeps the student
    // model and spares the reset.
    const bool newReport = report != m_report;
    m_report = std::move(report);
    const FinanceReport &r = *m_report;
    const std::vector<const StudentOverview *> debtors = financeDebtors(r, state.search);
    // A page kept from a longer list can lie past the end of this one, so it is clamped before the
    // pager and the row range use it.
    state.page = Pager::clampedPage(int(debtors.size()), state.page, state.pageSize);
    // The query card below looks this student up without another check, so an id unknown to the
    // report has to go first.
    if (state.student && !r.studentById().contains(*state.student))
        state.student.reset();
    m_state = state;

    {
        // The blocker silences the box's own signals. The box still receives those of the model
        // and so follows the reset.
        const QSignalBlocker block(m_student);
        if (newReport)
            m_students->setReport(m_report);
        // findData gives -1 for an id it can't find; max turns that into row 0, the one without a
        // student.
        m_student->setCurrentIndex(state.student ? std::max(0, m_student->findData(*state.student)) : 0);
    }
    // Deleting the card also takes it out of its layout. The pointer is cleared because no new
    // card follows when no student is chosen.
    delete m_queryCard;
    m_queryCard = nullptr;
    if (state.student) {
        const StudentOverview &s = r.studentById()[*state.student];
        // The click handler keeps its own copy of the id, since `s` belongs to a report that may
        // be replaced.
        const QString id = s.id;
        auto *open = new QPushButton(QStringLiteral("Öğrenci Detayı"));
        open->setObjectName(QStringLiteral("debtor-query-open"));
        open->setAccessibleName(open->text());
        Theme::setVariant(open, ButtonVariant::Text);
        auto openStudent = [this, id] {
            if (m_callbacks.onOpenStudent)
                m_callbacks.onOpenStudent(id);
        };
        connect(open, &QPushButton::clicked, this, openStudent);
        m_queryCard =
            new FinanceRecordCard(financeStudentName(s),
                                  QStringLiteral("Alınan: ") + figureText(studentReceivedCents(s), financeMoney) +
                                      QStringLiteral("\nYoklamaya göre talep: ") +
                                      figureText(overviewFigure(s, OverviewFigure::due), financeMoney),
                                  s.balanceCents, {open}, openStudent, this);
        m_queryCard->setObjectName(QStringLiteral("debtor-query-card"));
        m_queryHolder->addWidget(m_queryCard);
    }
    // setText moves the cursor to the end, so equal text is left alone and the user can go on
    // typing in the middle.
    if (m_search->text() != state.search)
        m_search->setText(state.search);
    // The total covers all debtors that match the search, not just the page shown.
    MoneySum total;
    for (const StudentOverview *s : debtors)
        total.add(overviewFigure(*s, OverviewFigure::balance));
    m_total->setText(QStringLiteral("Filtrelenen açık bakiye: ") + figureText(total.cents(), financeMoney));
    m_total->setAccessibleName(m_total->text());

    delete m_list;
    m_list = new QWidget(this);
    auto *list = new QVBoxLayout(m_list);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(spacing::sm);
    m_pager->setState(int(debtors.size()), state.page, state.pageSize);
    m_shownIds.clear();
    if (debtors.empty()) {
        auto *empty = financeLabel(QStringLiteral("Bu filtrelerde borçlu öğrenci bulunamadı."), m_list);
        empty->setObjectName(QStringLiteral("debtor-empty"));
        list->addWidget(empty);
    }
    // With a page size of 25, page 2 starts at index 50; of 60 debtors it takes 50 to 59, as the
    // list ends before index 75.
    const std::size_t first = std::size_t(state.page) * std::size_t(state.pageSize);
    std::vector<const StudentOverview *> page;
    for (std::size_t i = first; i < debtors.size() && i < first + std::size_t(state.pageSize); ++i) {
        page.push_back(debtors[i]);
        m_shownIds << debtors[i]->id;
    }
    m_listHolder->addWidget(m_list);
    // The rows follow a batch per turn; they read the report they were chosen from.
    m_rows->start(m_list, list, int(page.size()),
                  [this, report = m_report, page = std::move(page)](int index, QWidget *parent) {
                      // `page` holds plain pointers into the report. The captured shared pointer
                      // keeps that report alive until the last batch, even if m_report has changed
                      // by then.
                      return makeRow(*report, *page[std::size_t(index)], parent);
                  });
}

// Rows are built after setData has returned, so the report comes in as an argument and m_report is
// not read here.
QWidget *FinanceDebtors::makeRow(const FinanceReport &report, const StudentOverview &s, QWidget *parent)
{
    const QString id = s.id;
    auto *pay = new QPushButton(QStringLiteral("Ödeme Al"));
    pay->setObjectName(QStringLiteral("debtor-pay"));
    pay->setAccessibleName(pay->text());
    // Every row has one: the student tells tools which.
    pay->setAccessibleDescription(financeStudentName(s));
    pay->setIcon(financeIcon(FinanceIcon::card, Theme::scheme().primary));
    Theme::setVariant(pay, ButtonVariant::Outlined);
    // Taking a payment needs both a handler and a plan to book it on. A debtor without a plan
    // keeps the button, but disabled.
    pay->setEnabled(bool(m_callbacks.onPay) && report.studentsWithPlans().contains(id));
    connect(pay, &QPushButton::clicked, this, [this, id] {
        if (m_callbacks.onPay)
            m_callbacks.onPay(id);
    });
    QToolButton *whatsapp = financeIconButton(FinanceIcon::chat, QStringLiteral("WhatsApp borç hatırlatması"),
                                              QStringLiteral("debtor-whatsapp"), nullptr);
    whatsapp->setAccessibleDescription(financeStudentName(s));
    connect(whatsapp, &QToolButton::clicked, this, [this, id] {
        if (m_callbacks.onWhatsapp)
            m_callbacks.onWhatsapp(id);
    });
    auto *card = new FinanceRecordCard(
        financeStudentName(s),
        s.phone.value_or(QStringLiteral("Telefon yok")) + QStringLiteral("\nGüncel talep: ") +
            figureText(overviewFigure(s, OverviewFigure::due), financeMoney),
        s.balanceCents, {pay, whatsapp},
        [this, id] {
            if (m_callbacks.onOpenStudent)
                m_callbacks.onOpenStudent(id);
        },
        parent);
    card->setObjectName(QStringLiteral("debtor-row"));
    return card;
}

} // namespace kav
