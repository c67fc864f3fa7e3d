#pragma once

#include "core/database/schema/payment_tables.h"
#include "core/database/store/finance_report.h"
#include "core/finance/finance_filters.h"

#include <QColor>
#include <QDate>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace kav {

class FinanceReport;

// Amounts by label, in the order in which the labels were first met; none where the
// stored amounts of that label do not add up to a 64-bit amount.
using FinanceAmounts = std::vector<std::pair<QString, std::optional<qint64>>>;

// What the overview shows, computed from the report and the filtered payments.
struct FinanceOverviewFigures {
    // None: the stored amounts do not add up to a 64-bit amount.
    std::optional<qint64> periodTotal = 0;
    std::optional<qint64> previousTotal = 0;
    int periodCount = 0;
    FinanceAmounts byMethod;
    FinanceAmounts byReceiver;
    // The first day of each of the last six months, oldest first, with its collections
    // (none for a month whose sum cannot be computed).
    std::array<std::pair<QDate, std::optional<qint64>>, 6> months;
    // The greatest of 1 and the six months' totals.
    qint64 barScale = 1;
    // "dd.MM.yyyy – dd.MM.yyyy: ₺…" of the previous period.
    QString previousLine;
    // "Fark: ₺…".
    QString differenceLine;
    // "Değişim: %25.0", or the sentence for a previous period without collections.
    QString changeLine;
};

// `today` is the local date whose month is the last of the six.
FinanceOverviewFigures financeOverviewFigures(const FinanceReport &report, const FinancePayments &payments,
                                              const FinancePayments &previousPayments, const FinanceDateRange &period,
                                              const QDate &today);

// The entries largest amount first; equal amounts keep their order.
FinanceAmounts financeBreakdownOrder(FinanceAmounts amounts);

// One key figure: its label and value in the accent colour, a caption below.
class FinanceMetric : public QWidget {
    Q_OBJECT
public:
    FinanceMetric(const QString &label, const QString &caption, const QColor &accent, QWidget *parent = nullptr);
    void setValue(const QString &value);
    void setCaption(const QString &caption);
    QLabel *valueLabel() const { return m_value; }
    QLabel *captionLabel() const { return m_caption; }

private:
    QLabel *m_value;
    QLabel *m_caption;
};

// One month's bar, filled to its share of the bar scale.
class FinanceMonthBar : public QWidget {
    Q_OBJECT
public:
    explicit FinanceMonthBar(QWidget *parent = nullptr);
    void setFraction(double fraction);
    double fraction() const { return m_fraction; }
    QSize sizeHint() const override { return {120, 7}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_fraction = 0;
};

// A titled card of amounts, largest first; the empty sentence when there are none.
class FinanceBreakdown : public QWidget {
    Q_OBJECT
public:
    explicit FinanceBreakdown(const QString &title, QWidget *parent = nullptr);
    void setAmounts(const FinanceAmounts &amounts);
    // The lines shown, as "label: amount".
    QStringList lines() const;

private:
    QVBoxLayout *m_rows;
    std::vector<QWidget *> m_lines;
};

// "Genel Bakış": the branch's key figures, the period against the one before it,
// the last six months and how the period splits by method and by receiver. It
// keeps nothing: every setData shows the figures anew.
class FinanceOverview : public QWidget {
    Q_OBJECT
public:
    explicit FinanceOverview(QWidget *parent = nullptr);

    void setData(const FinanceReport &report, const FinancePayments &payments, const FinancePayments &previousPayments,
                 const FinanceDateRange &period, const QDate &today);

    FinanceMetric *metricCard(int index) const { return m_metrics[std::size_t(index)]; }
    QLabel *previousLabel() const { return m_previous; }
    QLabel *differenceLabel() const { return m_difference; }
    QLabel *changeLabel() const { return m_change; }
    QLabel *monthLabel(int index) const { return m_monthNames[std::size_t(index)]; }
    QLabel *monthAmountLabel(int index) const { return m_monthAmounts[std::size_t(index)]; }
    FinanceMonthBar *monthBar(int index) const { return m_bars[std::size_t(index)]; }
    FinanceBreakdown *methodBreakdown() const { return m_byMethod; }
    FinanceBreakdown *receiverBreakdown() const { return m_byReceiver; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    std::array<FinanceMetric *, 6> m_metrics{};
    // Each card's own caption; a total that left records out says so after it.
    std::array<QString, 6> m_captions;
    QLabel *m_previous;
    QLabel *m_difference;
    QLabel *m_change;
    std::array<QLabel *, 6> m_monthNames{};
    std::array<QLabel *, 6> m_monthAmounts{};
    std::array<FinanceMonthBar *, 6> m_bars{};
    FinanceBreakdown *m_byMethod;
    FinanceBreakdown *m_byReceiver;
};

} // namespace kav
