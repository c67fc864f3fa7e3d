/*
 * Works out which planned instalments to show and what they add up to, and draws them as a paged
 * list with ageing totals. The free functions hold the date and sum rules and take today's date as
 * an argument, so they never read the clock. The panel keeps its own filter, query and page: a
 * chip, the search field or the pager changes them and calls render, which redraws from the stored
 * report. setData brings a new report, the service names or another day and ends in the same
 * render.
 */
#include "features/finance/finance_instalments.h"

#include "core/finance/finance_filters.h"
#include "core/finance/installment_schedule.h"
#include "core/finance/money_math.h"
#include "core/formatters/display_text.h"
#include "core/formatters/money_text.h"
#include "core/widgets/chip.h"
#include "core/widgets/field_parts.h"
#include "core/widgets/flow_layout.h"
#include "core/widgets/pager.h"
#include "core/widgets/row_batches.h"
#include "core/widgets/theme.h"
#include "features/finance/finance_view_state.h"
#include "features/finance/finance_widgets.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kav {

namespace {

// Sets both texts together, so a screen reader never reads out an older figure than the one shown.
void setText(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setAccessibleName(text);
}

} // namespace

// The key becomes part of the chip's object name, so changing one breaks whatever finds the chip
// by that name.
QString financeDueFilterKey(FinanceDueFilter filter)
{
    switch (filter) {
    case FinanceDueFilter::all:
        return QStringLiteral("all");
    case FinanceDueFilter::overdue:
        return QStringLiteral("overdue");
    case FinanceDueFilter::today:
        return QStringLiteral("today");
    case FinanceDueFilter::week:
        return QStringLiteral("week");
    }
    // Reached just for a value outside the enum. Without a default case, a compiler can warn when
    // a new filter is not handled.
    return {};
}

QString financeDueFilterLabel(FinanceDueFilter filter)
{
    switch (filter) {
    case FinanceDueFilter::all:
        return QStringLiteral("Tüm Plan");
    case FinanceDueFilter::overdue:
        return QStringLiteral("Plan Tarihi Geçen");
    case FinanceDueFilter::today:
        return QStringLiteral("Bugün");
    case FinanceDueFilter::week:
        return QStringLiteral("7 Gün (Bugün Dahil)");
    }
    return {};
}

// With today at 10 May, overdue takes 9 May and earlier, and week takes 10 to 16 May but not 17
// May. The filters overlap: a due of today passes both today and week.
bool financeDuePasses(FinanceDueFilter filter, const QDate &due, const QDate &today)
{
    switch (filter) {
    case FinanceDueFilter::all:
        return true;
    case FinanceDueFilter::overdue:
        return due < today;
    case FinanceDueFilter::today:
        return due == today;
    case FinanceDueFilter::week:
        return due >= today && due < today.addDays(7);
    }
    return false;
}

QString financeAgeingLabel(int bucket)
{
    static const QString labels[kFinanceAgeingBucketCount] = {QStringLiteral("1–7 gün"), QStringLiteral("8–30 gün"),
                                                              QStringLiteral("31–60 gün"), QStringLiteral("61+ gün")};
    // A bucket out of range, such as the -1 of financeAgeingBucket, gives an empty label instead
    // of reading past the array.
    return bucket >= 0 && bucket < kFinanceAgeingBucketCount ? labels[bucket] : QString();
}

// Gives -1 for a due that is today or still to come. The borders must match financeAgeingLabel: 7
// days fall in bucket 0, 8 and 30 in 1, 31 and 60 in 2, and 61 in 3.
int financeAgeingBucket(qint64 daysOverdue)
{
    if (daysOverdue < 1)
        return -1;
    if (daysOverdue <= 7)
        return 0;
    if (daysOverdue <= 30)
        return 1;
    if (daysOverdue <= 60)
        return 2;
    return 3;
}

std::array<std::optional<qint64>, kFinanceAgeingBucketCount>
financeAgeingTotals(const std::vector<FinancePlannedDue> &dues, const QDate &today)
{
    std::array<MoneySum, kFinanceAgeingBucketCount> sums{};
    for (const FinancePlannedDue &due : dues) {
        // Calendar dates, not instants: a daylight-saving change shifts no instalment.
        const int bucket = financeAgeingBucket(due.dueDate.date().daysTo(today));
        // Dues not yet late have no bucket and are left out. One due on 1 May, seen on 9 May, is 8
        // days late and adds to bucket 1.
        if (bucket >= 0)
            sums[std::size_t(bucket)].add(due.openCents);
    }
    std::array<std::optional<qint64>, kFinanceAgeingBucketCount> totals{};
    // A sum may have no figure. The optional is passed on as it is, so render can show that case
    // through figureText instead of a wrong number.
    for (std::size_t bucket = 0; bucket < totals.size(); ++bucket)
        totals[bucket] = sums[bucket].cents();
    return totals;
}

// Keeps the order of `dues` and returns pointers into it, so the vector must stay alive and
// unchanged while the result is used.
std::vector<const FinancePlannedDue *> financeShownDues(const std::vector<FinancePlannedDue> &dues,
                                                        FinanceDueFilter filter, const QString &query,
                                                        const QDate &today)
{
    const QString key = financeSearchKey(query);
    // A student has many instalments: each one's name and phone are folded once.
    QHash<const StudentOverview *, bool> found;
    std::vector<const FinancePlannedDue *> shown;
    // Space is reserved when each due is sure to pass; with a filter or a search the count isn't
    // known beforehand.
    if (filter == FinanceDueFilter::all && key.isEmpty())
        shown.reserve(dues.size());
    for (const FinancePlannedDue &due : dues) {
        if (filter != FinanceDueFilter::all && !financeDuePasses(filter, due.dueDate.date(), today))
            continue;
        if (!key.isEmpty()) {
            // The student's address is the key. Two dues with different pointers to equal students
            // would still match correctly, at the cost of a second fold.
            auto match = found.constFind(due.student);
            if (match == found.cend())
                match = found.insert(due.student, financeStudentSearchKey(*due.student).contains(key));
            if (!*match)
                continue;
        }
        shown.push_back(&due);
    }
    return shown;
}

// Builds the widgets that stay for the life of the panel and draws no figures; those come with the
// first render. The list under m_listHolder is the part that render replaces.
FinanceDuePanel::FinanceDuePanel(FinanceDuePanelCallbacks callbacks, QWidget *parent)
    : QWidget(parent)
    , m_callbacks(std::move(callbacks))
    , m_rows(new RowBatches(this))
{
    setObjectName(QStringLiteral("finance-dues"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::md);

    auto *heading = financeLabel(QStringLiteral("Aylık Ödeme Planı ve Yaşlandırma"), this);
    Theme::setTextRole(heading, TextRole::Title);
    column->addWidget(heading);
    auto *note =
        financeLabel(QStringLiteral("Bu takvim, eğitim başlangıcından itibaren aylık eşit taksitler türetilerek "
                                    "hazırlanır. Mutabık kalınmış ayrı bir sözleşme vadesi değildir. Yoklamaya göre "
                                    "güncel talep Genel Bakış bölümünde ayrıca gösterilir."),
                     this);
    note->setObjectName(QStringLiteral("due-note"));
    Theme::setTextRole(note, TextRole::Muted);
    column->addWidget(note);
    m_unscheduled = financeLabel(QString(), this);
    m_unscheduled->setObjectName(QStringLiteral("due-unscheduled"));
    m_unscheduled->hide();
    column->addWidget(m_unscheduled);
    m_storedNote = financeLabel(QString(), this);
    m_storedNote->setObjectName(QStringLiteral("due-stored-note"));
    m_storedNote->hide();
    column->addWidget(m_storedNote);

    auto *ageing = new QWidget(this);
    auto *ageingRow = new FlowLayout(ageing, spacing::sm, spacing::sm);
    ageingRow->setContentsMargins(0, 0, 0, 0);
    const ColorScheme &scheme = Theme::scheme();
    for (int bucket = 0; bucket < kFinanceAgeingBucketCount; ++bucket) {
        // Figures in the filter chips' pills, read as text: no control, so no button to
        // assistive tools that no key could press.
        auto *chip = new QLabel(ageing);
        chip->setObjectName(QStringLiteral("due-ageing-%1").arg(bucket));
        chip->setFont(Theme::font(typeSize::small + 1, QFont::Medium));
        chip->setFixedHeight(density::controlHeight);
        chip->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; border-radius: %2px; background: %3;"
                                           " color: %4; padding: 0 11px; }")
                                .arg(scheme.outlineVariant.name())
                                .arg(radius::medium)
                                .arg(scheme.surfaceContainerLowest.name(), scheme.onSurfaceVariant.name()));
        ageingRow->addWidget(chip);
        // Added in bucket order, as render uses the bucket number as the index.
        m_ageingChips << chip;
    }
    column->addWidget(ageing);

    auto *filters = new QWidget(this);
    auto *filterRow = new FlowLayout(filters, spacing::sm, spacing::sm);
    filterRow->setContentsMargins(0, 0, 0, 0);
    for (FinanceDueFilter filter : kFinanceDueFilters) {
        auto *chip = new Chip(financeDueFilterLabel(filter), filters);
        chip->setObjectName(QStringLiteral("due-filter-") + financeDueFilterKey(filter));
        // A new filter gives another list, so the page goes back to the first one before drawing.
        connect(chip, &Chip::clicked, this, [this, filter] {
            _filter = filter;
            _page = 0;
            render();
        });
        filterRow->addWidget(chip);
        // render finds a chip by int(filter), so kFinanceDueFilters must list the filters in the
        // order of their enum values, starting at 0.
        m_filterChips << chip;
    }
    column->addWidget(filters);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("due-search"));
    m_search->setPlaceholderText(QStringLiteral("Planlarda öğrenci veya telefon ara"));
    m_search->setAccessibleName(m_search->placeholderText());
    addSearchIcon(m_search, financeIcon(FinanceIcon::search, Theme::scheme().onSurfaceVariant));
    // render never writes to this field, so listening to textChanged can't loop.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        _query = text;
        _page = 0;
        render();
    });
    column->addWidget(m_search);
    m_total = financeLabel(QString(), this);
    m_total->setObjectName(QStringLiteral("due-total"));
    Theme::setTextRole(m_total, TextRole::Title);
    column->addWidget(m_total);
    // One pager for every page of the list: a page change keeps the focus on its button.
    m_pager = FinancePagination::over(
        _page, _pageSize, [this] { render(); }, this);
    column->addWidget(m_pager);
    m_listHolder = new QVBoxLayout;
    column->addLayout(m_listHolder);
}

void FinanceDuePanel::setData(std::shared_ptr<const FinanceReport> report, QHash<QString, QString> serviceNames,
                              const QDate &today)
{
    // The ageing totals depend on the report and the day alone, so a filter, search or page change
    // reuses them. The test must come before m_today is overwritten.
    if (report != _report || today != m_today) {
        _report = std::move(report);
        // _dues reads _report, which therefore has to be set first. The new day is passed in
        // because m_today still holds the old one.
        m_ageing = financeAgeingTotals(_dues(), today);
    }
    m_serviceNames = std::move(serviceNames);
    m_today = today;
    render();
}

// Returns a reference, so the case without a report needs a vector that outlives the call: the
// static empty one.
const std::vector<FinancePlannedDue> &FinanceDuePanel::_dues() const
{
    static const std::vector<FinancePlannedDue> none;
    return _report ? _report->plannedDues() : none;
}

// Redraws everything that depends on the report, filter, query or page, and also works without a
// report, when the list is empty. It can run inside a signal of a control it is about to replace.
void FinanceDuePanel::render()
{
    const qint64 unscheduled = _report ? _report->unscheduledCents() : 0;
    m_unscheduled->setVisible(unscheduled > 0);
    if (unscheduled > 0)
        setText(m_unscheduled, QStringLiteral("Başlangıç tarihi bekleyen planlar: ") + financeMoney(unscheduled) +
                                   QStringLiteral(". Bu tutarlar vadesi geçmiş gibi gösterilmez."));

    // Plans whose stored values give no instalments, or more than a device writes, say so here.
    QStringList stored;
    // The count is both the condition and the number in the text: 0 adds no sentence.
    if (const qsizetype n = _report ? _report->uncomputedDuePlans().size() : 0)
        stored << QStringLiteral("%1 planın taksitleri hesaplanamıyor.").arg(n);
    // The first arg fills %1 and the second fills both places of %2, so the order of the two calls
    // matters.
    if (const qsizetype n = _report ? _report->cutPlans().size() : 0)
        stored << QStringLiteral("%1 plan %2 aydan uzun; ilk %2 ayın taksitleri gösteriliyor.")
                      .arg(n)
                      .arg(kLongestPlanMonths);
    // With both kinds of plans present the two sentences share the label, joined by a space; with
    // neither it is hidden.
    m_storedNote->setVisible(!stored.isEmpty());
    setText(m_storedNote, stored.join(QLatin1Char(' ')));

    for (int bucket = 0; bucket < kFinanceAgeingBucketCount; ++bucket) {
        const QString text =
            financeAgeingLabel(bucket) + QStringLiteral(": ") + figureText(m_ageing[bucket], financeMoney);
        m_ageingChips[bucket]->setText(text);
        m_ageingChips[bucket]->setAccessibleName(text);
    }
    for (FinanceDueFilter filter : kFinanceDueFilters)
        m_filterChips[int(filter)]->setSelected(filter == _filter);

    const std::vector<const FinancePlannedDue *> shown = financeShownDues(_dues(), _filter, _query, m_today);
    // Adds up all dues that pass the filter and search, on whatever page they are.
    MoneySum total;
    for (const FinancePlannedDue *due : shown)
        total.add(due->openCents);
    setText(m_total, QStringLiteral("Gösterilen planların kalan tutarı: ") + figureText(total.cents(), financeMoney));
    // A page kept from a longer list may no longer exist, so it is clamped before the pager and
    // the row range below use it.
    _page = Pager::clampedPage(int(shown.size()), _page, _pageSize);

    // The old list may hold the control whose signal got us here: it goes once that returns.
    if (m_list) {
        // Until deleteLater takes effect the old list still exists. Hiding it and taking it out of
        // the layout keeps it from showing next to the new one.
        m_list->hide();
        m_listHolder->removeWidget(m_list);
        m_list->deleteLater();
    }
    m_list = new QWidget(this);
    auto *list = new QVBoxLayout(m_list);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(spacing::sm);
    m_pager->setState(int(shown.size()), _page, _pageSize);
    if (shown.empty()) {
        auto *empty = new QWidget(m_list);
        empty->setObjectName(QStringLiteral("due-empty"));
        Theme::setCard(empty);
        auto *emptyLayout = new QVBoxLayout(empty);
        emptyLayout->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
        emptyLayout->addWidget(financeLabel(QStringLiteral("Bu koşullara uyan açık taksit bulunmuyor."), empty));
        list->addWidget(empty);
    }
    // Rows are made from m_pageDues by index, so it is refilled and the batches restarted within
    // one call. No batch of the previous list can run in between and read the wrong due.
    m_pageDues.clear();
    const std::size_t first = std::size_t(_page) * std::size_t(_pageSize);
    // Copies the dues of this page. With a page size of 25, page 1 of 40 dues takes indexes 25 to
    // 39.
    for (std::size_t i = first; i < shown.size() && i < first + std::size_t(_pageSize); ++i)
        m_pageDues.push_back(*shown[i]);
    m_listHolder->addWidget(m_list);
    // The rows follow a batch per turn; another render starts them anew.
    m_rows->start(m_list, list, int(m_pageDues.size()),
                  [this](int index, QWidget *parent) { return makeRow(m_pageDues[std::size_t(index)], parent); });
}

// Called for one row at a time from the batches that render starts, so `due` is an element of
// m_pageDues.
QWidget *FinanceDuePanel::makeRow(const FinancePlannedDue &due, QWidget *parent)
{
    // The handlers keep copies of both ids, because the next render clears m_pageDues and would
    // leave a reference to `due` dangling.
    const QString studentId = due.student->id;
    const QString planId = due.enrollment->id;
    auto *pay = new QPushButton(QStringLiteral("Ödeme Al"));
    pay->setObjectName(QStringLiteral("due-pay"));
    pay->setAccessibleName(pay->text());
    // Every row has one: the student and the due's date tell tools which.
    pay->setAccessibleDescription(financeStudentName(*due.student) + QStringLiteral(" • ") +
                                  dateText(due.dueDate.date()));
    pay->setIcon(financeIcon(FinanceIcon::card, Theme::scheme().primary));
    Theme::setVariant(pay, ButtonVariant::Outlined);
    // Without a payment handler the button stays visible but can't be pressed.
    pay->setEnabled(bool(m_callbacks.onPay));
    connect(pay, &QPushButton::clicked, this, [this, studentId, planId] {
        // The plan goes along with the student, so the payment can be taken for the plan this
        // instalment belongs to.
        if (m_callbacks.onPay)
            m_callbacks.onPay(studentId, planId);
    });
    // A plan without a service, or with one that has no known name, gives an empty text here and
    // is shown under the general word below.
    const QString service = due.enrollment->serviceId ? m_serviceNames.value(*due.enrollment->serviceId) : QString();
    const QString subtitle = QStringLiteral("Plan tarihi: ") + dateText(due.dueDate.date()) + QLatin1Char('\n') +
                             (service.isEmpty() ? QStringLiteral("Eğitim") : service) + QStringLiteral(" • ") +
                             QString::number(due.enrollment->months) + QStringLiteral(" ay");
    // The amount on the card is what is still open of this one instalment, not the student's whole
    // balance.
    auto *card = new FinanceRecordCard(
        financeStudentName(*due.student), subtitle, due.openCents, {pay},
        [this, studentId] {
            if (m_callbacks.onOpenStudent)
                m_callbacks.onOpenStudent(studentId);
        },
        parent);
    card->setObjectName(QStringLiteral("due-row"));
    return card;
}

} // namespace kav
