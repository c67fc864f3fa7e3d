/*
 * Adds up a branch's payments by local day for a month grid, and lists one chosen day's payments
 * and new students in a dialog. FinanceCalendar::setData stores the sums in m_sums, and the grid's
 * cell callback reads them from there while it fills the days. Clicks on the arrows or on a day
 * only leave through the callbacks, so the owner has to answer with another setData call or with
 * showFinanceDay. FinanceDayView filters its input once, in its constructor, by the same local-day
 * rule as the sums, so given the same payments its tab count agrees with the cell's.
 */
#include "features/finance/finance_calendar.h"

#include "core/formatters/display_text.h"
#include "core/formatters/money_text.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/month_grid.h"
#include "core/widgets/navigator.h"
#include "core/widgets/text_scale.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/finance/finance_view_state.h"
#include "features/home/home_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace kav {

namespace {

// Has to use the same local-time conversion as financeCalendarSums, or a payment near midnight
// would be counted in one day's cell and listed under another's. At UTC+3, 21:30 UTC on 4 March is
// 00:30 on the 5th and belongs to the 5th.
bool onDay(const QDateTime &instant, const QDate &day)
{
    return instant.toLocalTime().date() == day;
}

QLabel *centredText(const QString &text, const QString &name, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setAccessibleName(text);
    l->setAlignment(Qt::AlignCenter);
    Theme::setTextRole(l, TextRole::Muted);
    return l;
}

// Rows that open their student when they carry one; the others do nothing when tapped.
QListView *dayList(std::vector<HomeRowContent> rows, const QString &name, const QString &accessibleName,
                   const std::function<void(const QString &)> &onOpenStudent, QWidget *parent)
{
    QListView *view = homeRowListView(std::move(rows), FinanceDayView::contentWidth, parent);
    view->setObjectName(name);
    view->setAccessibleName(accessibleName);
    // Captures a copy of the callback, because the handler runs long after the reference passed to
    // dayList may have gone.
    auto open = [onOpenStudent](const QModelIndex &index) {
        const QString id = index.data(HomeRowModel::StudentIdRole).toString();
        if (!id.isEmpty() && onOpenStudent)
            onOpenStudent(id);
    };
    QObject::connect(view, &QListView::clicked, view, open);
    QObject::connect(view, &QListView::activated, view, open);
    return view;
}

} // namespace

QHash<int, FinanceCalendarDay> financeCalendarSums(const std::vector<db::Payment> &payments, const QDate &month)
{
    QHash<int, FinanceCalendarDay> sums;
    for (const db::Payment &payment : payments) {
        // The local day: a payment just after midnight is stored in UTC on the day before.
        const QDate day = payment.paidAt.toLocalTime().date();
        // The year is compared too: the hash key is only the day number, so a payment of January
        // 2026 would otherwise be added to the cells of January 2027.
        if (day.year() != month.year() || day.month() != month.month())
            continue;
        // The first payment of a day creates its entry, so a day without payments has no key.
        // Payments of 15000 and 5000 cents on the 5th leave key 5 with a count of 2 and a sum of
        // 20000.
        FinanceCalendarDay &sum = sums[day.day()];
        sum.sum.add(payment.amountCents);
        ++sum.count;
    }
    return sums;
}

QString financeCalendarTitle(const QDate &month)
{
    return QStringLiteral("Ödeme Takvimi • ") + turkishMonthName(month.month()) + QLatin1Char(' ') +
           QString::number(month.year());
}

std::vector<db::Payment> financeDayPayments(const std::vector<db::Payment> &payments, const QDate &day)
{
    std::vector<db::Payment> out;
    for (const db::Payment &payment : payments)
        if (onDay(payment.paidAt, day))
            out.push_back(payment);
    return out;
}

std::vector<StudentOverview> financeDayRegistrations(const std::vector<StudentOverview> &students, const QDate &day)
{
    std::vector<StudentOverview> out;
    // The validity test comes first because two null dates compare equal: a student without a
    // registration date would otherwise match an invalid day.
    for (const StudentOverview &student : students)
        if (student.registrationDate.isValid() && onDay(student.registrationDate, day))
            out.push_back(student);
    return out;
}

// Builds the fixed parts only; the title and the cells stay unfilled until the first setData. Each
// callback may be empty and is tested before it is called.
FinanceCalendar::FinanceCalendar(FinanceCalendarCallbacks callbacks, QWidget *parent)
    : QWidget(parent)
    , m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("finance-calendar"));
    Theme::setCard(this);
    // A plain QWidget subclass does not paint a style sheet background unless this attribute is
    // set.
    setAttribute(Qt::WA_StyledBackground);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
    column->setSpacing(spacing::md);

    auto *header = new QHBoxLayout;
    m_previous = toolIconButton(ToolIcon::chevronLeft, QStringLiteral("Önceki ay"),
                                QStringLiteral("calendar-previous-month"), this);
    connect(m_previous, &QToolButton::clicked, this, [this] {
        if (m_callbacks.onPreviousMonth)
            m_callbacks.onPreviousMonth();
    });
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("calendar-title"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_title->setFont(Theme::font(typeSize::title, QFont::Bold));
    m_next = toolIconButton(ToolIcon::chevronRight, QStringLiteral("Sonraki ay"), QStringLiteral("calendar-next-month"),
                            this);
    connect(m_next, &QToolButton::clicked, this, [this] {
        if (m_callbacks.onNextMonth)
            m_callbacks.onNextMonth();
    });
    header->addWidget(m_previous);
    header->addWidget(m_title, 1);
    header->addWidget(m_next);
    column->addLayout(header);

    m_grid = new MonthGrid(this);
    m_grid->setObjectName(QStringLiteral("calendar-grid"));
    QStringList heads;
    for (int weekday = 1; weekday <= 7; ++weekday)
        heads << turkishWeekdayName(weekday);
    m_grid->setWeekdayHeads(heads);
    // Rounded rather than cut off: at a text scale of 1.3 the row is 124.8, which becomes 125. The
    // scale is read once, at construction.
    m_grid->setRowHeight(int(std::lround(cellHeight * textScale())));
    connect(m_grid, &MonthGrid::dayClicked, this, [this](const QDate &day) {
        if (m_callbacks.onDay)
            m_callbacks.onDay(day);
    });
    column->addWidget(m_grid);
}

// The sums are replaced before the grid is touched. On a later call the earlier cell callback is
// still installed while setMonth runs, and since it reads m_sums through this, it already sees the
// new figures.
void FinanceCalendar::setData(const QDate &month, const std::vector<db::Payment> &payments)
{
    m_sums = financeCalendarSums(payments, month);
    const QString title = financeCalendarTitle(month);
    m_title->setText(title);
    m_title->setAccessibleName(title);
    m_grid->setMonth(month);
    // Looks a cell up by its day number alone, so m_sums and the grid's month must change
    // together, as they do here.
    m_grid->setCellContent([this](const QDate &date) {
        MonthGridCell cell;
        cell.stacked = true;
        cell.objectName = QStringLiteral("calendar-day-%1").arg(date.day());
        cell.foreground = QColor(colors::slate800);
        const auto sum = m_sums.constFind(date.day());
        // The choice rests on the count, not on the amount: payments that add up to zero still get
        // the green cell with its figure and count.
        if (sum == m_sums.constEnd() || sum->count == 0) {
            cell.background = QColor(colors::slate100);
            cell.toolTip = dateText(date);
            return cell;
        }
        cell.background = QColor(colors::green50);
        // A sum beyond 64 bits has no cents to read, so a placeholder text stands in for the
        // figure, while the count below it is still shown.
        cell.mark = sum->sum.cents() ? currencyText(*sum->sum.cents(), 0) : uncomputedFigureText();
        cell.markColor = QColor(colors::green700);
        cell.detail = QString::number(sum->count) + QStringLiteral(" ödeme");
        cell.toolTip = dateText(date) + QStringLiteral(": ") + cell.mark + QStringLiteral(", ") + cell.detail;
        return cell;
    });
}

FinanceDayView::FinanceDayView(const FinanceDayInput &input, std::function<void(const QString &)> onOpenStudent,
                               QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("finance-day"));
    setMinimumHeight(contentHeight);
    const std::vector<db::Payment> payments = financeDayPayments(input.payments, input.day);
    const std::vector<StudentOverview> registered = financeDayRegistrations(input.students, input.day);
    // Taken from all the given students, not just the day's registrations, since someone who pays
    // today may have registered long ago.
    QSet<QString> openable;
    for (const StudentOverview &student : input.students)
        openable.insert(student.id);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::sm);
    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("finance-day-tabs"));
    m_tabs->setAccessibleName(QStringLiteral("Gün sekmeleri"));
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(false);
    m_tabs->addTab(QStringLiteral("Tahsilatlar (%1)").arg(payments.size()));
    m_tabs->addTab(QStringLiteral("Yeni Kayıt (%1)").arg(registered.size()));
    column->addWidget(m_tabs);
    m_pages = new QStackedWidget(this);
    column->addWidget(m_pages, 1);
    // Tabs and pages are matched by index alone. Both blocks below therefore add exactly one page,
    // either a list or an empty text, in the order of the tabs.
    connect(m_tabs, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);

    if (payments.empty()) {
        m_pages->addWidget(
            centredText(QStringLiteral("Tahsilat yok."), QStringLiteral("finance-day-no-payments"), m_pages));
    } else {
        std::vector<HomeRowContent> rows;
        rows.reserve(payments.size());
        for (const db::Payment &payment : payments) {
            HomeRowContent row;
            // Only a live, active student's page opens; an archived one's row stays inert.
            if (openable.contains(payment.studentId)) {
                row.studentId = payment.studentId;
                row.chevron = true;
            }
            // The name comes from a wider list than the one that decides whether the row opens, so
            // an archived student's payment still shows a name.
            row.title = input.studentNames.value(payment.studentId, QStringLiteral("Öğrenci kaydı bulunamadı"));
            // A missing receiver and an empty one both end up as a dash.
            const QString receiver = payment.receiverName.value_or(QString());
            row.lines = {{currencyText(payment.amountCents, 2) + QStringLiteral(" • ") +
                          (receiver.isEmpty() ? QStringLiteral("-") : receiver)}};
            rows.push_back(std::move(row));
        }
        // The tab's text, count included, doubles as the list's accessible name, so the tabs must
        // be added before the lists.
        m_payments = dayList(std::move(rows), QStringLiteral("finance-day-payments"), m_tabs->tabText(0), onOpenStudent,
                             m_pages);
        m_pages->addWidget(m_payments);
    }
    if (registered.empty()) {
        m_pages->addWidget(
            centredText(QStringLiteral("Yeni kayıt yok."), QStringLiteral("finance-day-no-registrations"), m_pages));
    } else {
        std::vector<HomeRowContent> rows;
        rows.reserve(registered.size());
        // No lookup in openable is needed: these students were filtered from the same list that
        // filled it.
        for (const StudentOverview &student : registered) {
            HomeRowContent row;
            row.studentId = student.id;
            row.chevron = true;
            row.title = financeStudentName(student);
            rows.push_back(std::move(row));
        }
        m_registrations = dayList(std::move(rows), QStringLiteral("finance-day-registrations"), m_tabs->tabText(1),
                                  onOpenStudent, m_pages);
        m_pages->addWidget(m_registrations);
    }
    // The first tab was already current when the signal was connected, so this call emits no
    // change and the page is set separately.
    m_tabs->setCurrentIndex(0);
    m_pages->setCurrentIndex(0);
}

QCoro::Task<> showFinanceDay(Navigator &navigator, FinanceDayInput input,
                             std::function<void(const QString &)> onOpenStudent)
{
    // The input is held by value in the coroutine, and the view copies out what it shows; the
    // navigator is only a reference and must outlive the wait below.
    auto *view = new FinanceDayView(input, std::move(onOpenStudent));
    AdaptiveFormDialog::Options options;
    options.title = dateText(input.day);
    options.content = view;
    options.maxWidth = FinanceDayView::contentWidth + 2 * spacing::xl;
    auto *close =
        dialogButton(QStringLiteral("Kapat"), QStringLiteral("finance-day-close"), ButtonVariant::Text, nullptr);
    options.actions = {close};
    QPointer<AdaptiveFormDialog> dialog = new AdaptiveFormDialog(std::move(options));
    dialog->setObjectName(QStringLiteral("finance-day-dialog"));
    // The guarded pointer turns null once the dialog is destroyed, so the handler tests it before
    // dismissing.
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog] {
        if (dialog)
            dialog->dismiss();
    });
    co_await AdaptiveFormDialog::open(navigator, dialog, true);
}

} // namespace kav
