#pragma once

#include "core/database/schema/payment_tables.h"
#include "core/database/store/overview_types.h"
#include "core/finance/money_math.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

class QLabel;
class QListView;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace kav {

class MonthGrid;
class Navigator;

// What one day of the payment calendar collected.
struct FinanceCalendarDay {
    // The stored amounts added up; its cents are none beyond 64 bits.
    MoneySum sum;
    int count = 0;
};

// The sums of the payments paid, in local time, in the month of `month`, by day of the month.
QHash<int, FinanceCalendarDay> financeCalendarSums(const std::vector<db::Payment> &payments, const QDate &month);
// "Ödeme Takvimi • Ocak 2027".
QString financeCalendarTitle(const QDate &month);
// The payments, in their order, paid on the local day.
std::vector<db::Payment> financeDayPayments(const std::vector<db::Payment> &payments, const QDate &day);
// The students, in their order, registered on the local day.
std::vector<StudentOverview> financeDayRegistrations(const std::vector<StudentOverview> &students, const QDate &day);

struct FinanceCalendarCallbacks {
    std::function<void()> onPreviousMonth;
    std::function<void()> onNextMonth;
    std::function<void(const QDate &day)> onDay;
};

// "Takvim": a month of the branch's payments, each day with what it collected and in
// how many payments. It keeps nothing: the month belongs to the finance page.
class FinanceCalendar : public QWidget {
    Q_OBJECT
public:
    // Height of a row of days at text scale 1.
    static constexpr int cellHeight = 96;

    explicit FinanceCalendar(FinanceCalendarCallbacks callbacks, QWidget *parent = nullptr);

    // Shows the month of `month` over every live payment of the branch.
    void setData(const QDate &month, const std::vector<db::Payment> &payments);

    MonthGrid *grid() const { return m_grid; }
    QLabel *titleLabel() const { return m_title; }
    QToolButton *previousButton() const { return m_previous; }
    QToolButton *nextButton() const { return m_next; }
    const QHash<int, FinanceCalendarDay> &sums() const { return m_sums; }

private:
    FinanceCalendarCallbacks m_callbacks;
    QHash<int, FinanceCalendarDay> m_sums;
    QLabel *m_title;
    QToolButton *m_previous;
    QToolButton *m_next;
    MonthGrid *m_grid;
};

// What the day dialog lists; it does not follow later changes.
struct FinanceDayInput {
    QDate day;
    // The branch's live payments, newest first; the dialog keeps the day's.
    std::vector<db::Payment> payments;
    // The live, active students; the dialog keeps those registered on the day.
    std::vector<StudentOverview> students;
    // "First Last" of every student row of the branch.
    QHash<QString, QString> studentNames;
};

// The body of the day dialog: "Tahsilatlar (n)" and "Yeni Kayıt (m)" tabs over their lists.
class FinanceDayView : public QWidget {
    Q_OBJECT
public:
    static constexpr int contentWidth = 600;
    static constexpr int contentHeight = 420;

    FinanceDayView(const FinanceDayInput &input, std::function<void(const QString &studentId)> onOpenStudent,
                   QWidget *parent = nullptr);

    QSize sizeHint() const override { return {contentWidth, contentHeight}; }

    QTabBar *tabs() const { return m_tabs; }
    // The list of a tab, or null when the tab shows its empty text.
    QListView *paymentList() const { return m_payments; }
    QListView *registrationList() const { return m_registrations; }
    QStackedWidget *pages() const { return m_pages; }

private:
    QTabBar *m_tabs;
    QStackedWidget *m_pages;
    QListView *m_payments = nullptr;
    QListView *m_registrations = nullptr;
};

// Shows the day dialog over the navigator; completes when it is closed. A student
// opened from it is pushed above it, and the dialog is there again when that closes.
QCoro::Task<> showFinanceDay(Navigator &navigator, FinanceDayInput input,
                             std::function<void(const QString &studentId)> onOpenStudent);

} // namespace kav
