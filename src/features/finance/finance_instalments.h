#pragma once

#include "core/database/store/finance_report.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace kav {

class Chip;
class FinancePagination;
class RowBatches;

// Which open instalments the plan view lists, in the order of its chips.
enum class FinanceDueFilter { all, overdue, today, week };

inline constexpr std::array<FinanceDueFilter, 4> kFinanceDueFilters = {FinanceDueFilter::all, FinanceDueFilter::overdue,
                                                                       FinanceDueFilter::today, FinanceDueFilter::week};

// "all", "overdue", "today", "week".
QString financeDueFilterKey(FinanceDueFilter filter);
// "Tüm Plan", "Plan Tarihi Geçen", "Bugün", "7 Gün (Bugün Dahil)".
QString financeDueFilterLabel(FinanceDueFilter filter);
// Whether an instalment due on `due` passes the filter on `today`; a week runs from
// today up to, not including, the day seven days later.
bool financeDuePasses(FinanceDueFilter filter, const QDate &due, const QDate &today);

// The ageing buckets, in the order of their chips: 1–7, 8–30, 31–60 and 61+ days overdue.
inline constexpr int kFinanceAgeingBucketCount = 4;
QString financeAgeingLabel(int bucket);
// The bucket of an instalment overdue by whole calendar days; -1 when not overdue.
int financeAgeingBucket(qint64 daysOverdue);
// The open amounts per bucket over all the instalments, counted on calendar dates.
std::array<std::optional<qint64>, kFinanceAgeingBucketCount>
financeAgeingTotals(const std::vector<FinancePlannedDue> &dues, const QDate &today);

// The instalments, in their order, that pass the filter and whose folded
// "first last phone" contains the folded search text; pointers into `dues`.
std::vector<const FinancePlannedDue *> financeShownDues(const std::vector<FinancePlannedDue> &dues,
                                                        FinanceDueFilter filter, const QString &query,
                                                        const QDate &today);

struct FinanceDuePanelCallbacks {
    std::function<void(const QString &studentId)> onOpenStudent;
    // None without the edit right: the "Ödeme Al" buttons stay, disabled.
    std::function<void(const QString &studentId, const QString &enrollmentId)> onPay;
};

// "Aylık Plan": the open monthly instalments derived from the plans, their ageing,
// a due-date filter, a search and paging. Its filter, search and page live as long
// as the view; the page builds it afresh each time the view is chosen.
class FinanceDuePanel : public QWidget {
    Q_OBJECT
public:
    explicit FinanceDuePanel(FinanceDuePanelCallbacks callbacks, QWidget *parent = nullptr);

    // Replaces the callbacks; the next setData shows what they allow.
    void setCallbacks(FinanceDuePanelCallbacks callbacks) { m_callbacks = std::move(callbacks); }
    // Takes a new report (it carries its instalments) and the service names by id;
    // `today` is the local date the filters and ageing count from.
    void setData(std::shared_ptr<const FinanceReport> report, QHash<QString, QString> serviceNames, const QDate &today);

    FinanceDueFilter filter() const { return _filter; }
    int page() const { return _page; }
    int pageSize() const { return _pageSize; }
    Chip *filterChip(FinanceDueFilter filter) const { return m_filterChips[int(filter)]; }
    QLabel *ageingChip(int bucket) const { return m_ageingChips[bucket]; }
    QLineEdit *searchField() const { return m_search; }
    QLabel *totalLabel() const { return m_total; }
    QLabel *unscheduledLabel() const { return m_unscheduled; }
    // Says how many plans have no instalments or were listed only in part; hidden when none.
    QLabel *storedNoteLabel() const { return m_storedNote; }
    // The instalments of the page shown.
    const std::vector<FinancePlannedDue> &pageDues() const { return m_pageDues; }
    // The rows of the page shown come a batch per turn of the event loop.
    RowBatches *rows() const { return m_rows; }

private:
    void render();
    QWidget *makeRow(const FinancePlannedDue &due, QWidget *parent);
    // The instalments of `_report`, derived once with it (none without a report).
    const std::vector<FinancePlannedDue> &_dues() const;

    FinanceDuePanelCallbacks m_callbacks;
    RowBatches *m_rows;
    FinanceDueFilter _filter = FinanceDueFilter::all;
    QString _query;
    int _page = 0;
    int _pageSize = 25;
    std::shared_ptr<const FinanceReport> _report;
    QHash<QString, QString> m_serviceNames;
    QDate m_today;
    // The ageing of the report's instalments on m_today: neither filter nor search changes it.
    std::array<std::optional<qint64>, kFinanceAgeingBucketCount> m_ageing{};

    QLabel *m_unscheduled;
    QLabel *m_storedNote;
    QList<QLabel *> m_ageingChips;
    QList<Chip *> m_filterChips;
    QLineEdit *m_search;
    QLabel *m_total;
    FinancePagination *m_pager;
    QVBoxLayout *m_listHolder;
    QWidget *m_list = nullptr;
    std::vector<FinancePlannedDue> m_pageDues;
};

} // namespace kav
