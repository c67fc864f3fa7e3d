/*
 * Computes a branch's collection figures and shows them as metric cards, a period comparison, six
 * monthly bars and two breakdowns. The constructor builds the widgets without figures. Each
 * setData call then passes the report and the two payment lists through financeOverviewFigures,
 * which touches no widget, and writes the results into the existing labels and bars; only the
 * breakdown lines are rebuilt. An amount that cannot be computed travels as an empty optional up
 * to the point where figureText turns it into words, so it is never shown as zero.
 */
#include "features/finance/finance_overview.h"

#include "core/database/store/finance_report.h"
#include "core/finance/money_math.h"
#include "core/formatters/display_text.h"
#include "core/formatters/money_text.h"
#include "core/widgets/flow_layout.h"
#include "core/widgets/theme.h"
#include "features/finance/finance_widgets.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

namespace kav {

namespace {

constexpr int kCardPadding = 16;
// The metric cards: at least this wide, this far apart.
constexpr int kMetricMinWidth = 300;
// Used both by the flow layout and by the width calculation in FinanceOverview::resizeEvent; the
// two must agree, or a row of cards would no longer fill the width.
constexpr int kMetricGap = 12;

std::optional<qint64> sumOf(const FinancePayments &payments)
{
    MoneySum sum;
    for (const db::Payment &payment : payments)
        sum.add(payment.amountCents);
    return sum.cents();
}

// Merges cents into the entry with the same label, or appends a new one, so labels keep the order
// in which they first appear. Two payments of 100 and 250 under one label give 350. Once an entry
// has lost its amount because a sum could not be computed, later payments leave it empty: adding
// to it would present a partial sum as the whole.
void addTo(FinanceAmounts &amounts, const QString &label, qint64 cents)
{
    auto entry = std::find_if(amounts.begin(), amounts.end(), [&](const auto &e) { return e.first == label; });
    if (entry == amounts.end())
        amounts.emplace_back(label, cents);
    else if (entry->second)
        entry->second = checkedAdd(*entry->second, cents);
}

// A branch total; the records it had to leave out are counted in its caption.
QString totalCaption(const QString &caption, const MoneyTotal &total)
{
    if (total.leftOut == 0)
        return caption;
    return caption + QStringLiteral(" Hesaplanamayan %1 kayıt toplama katılmadı.").arg(total.leftOut);
}

// Returns the card and hands its layout back through the second argument. The parent owns the card
// and the card owns the layout, so the caller deletes neither.
QWidget *card(QWidget *parent, QVBoxLayout **layout)
{
    auto *box = new QWidget(parent);
    Theme::setCard(box);
    *layout = new QVBoxLayout(box);
    (*layout)->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    (*layout)->setSpacing(spacing::sm);
    return box;
}

QLabel *label(const QString &text, TextRole role, QWidget *parent, bool wrap = true)
{
    auto *l = new QLabel(text, parent);
    // A role's style rule would take over the font set later; plain text needs none.
    if (role != TextRole::Body)
        Theme::setTextRole(l, role);
    l->setWordWrap(wrap);
    // The accessible name is a copy of the text at this moment. A label whose text changes later
    // has to go through setText below, or screen readers keep announcing the old text.
    l->setAccessibleName(text);
    return l;
}

void setText(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setAccessibleName(text);
}

// Colour and font in one rule: a label's own style sheet would drop a font set apart.
QString accentRule(QRgb color, int pixelSize, int weight)
{
    return QStringLiteral("color: %1; font-size: %2px; font-weight: %3;")
        .arg(QColor(color).name())
        .arg(pixelSize)
        .arg(weight);
}

// Label and amount on one line while they fit, the amount under the label otherwise.
class BreakdownLine : public QWidget {
public:
    // The members are initialised in their declaration order, so m_amount already holds its
    // formatted text when the accessible name is put together from it.
    BreakdownLine(const QString &name, std::optional<qint64> cents, QWidget *parent)
        : QWidget(parent)
        , m_name(label(name, TextRole::Body, this))
        , m_amount(label(figureText(cents, financeMoney), TextRole::Body, this, false))
        , m_box(new QBoxLayout(QBoxLayout::LeftToRight, this))
    {
        setObjectName(QStringLiteral("finance-breakdown-line"));
        setAccessibleName(name + QStringLiteral(": ") + m_amount->text());
        m_amount->setFont(Theme::font(typeSize::body, QFont::Bold));
        m_box->setContentsMargins(0, 2, 0, 2);
        m_box->setSpacing(2);
        m_box->addWidget(m_name, 1);
        m_box->addWidget(m_amount, 0);
    }
    QString text() const { return m_name->text() + QStringLiteral(": ") + m_amount->text(); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The name label wraps, so its size hint may describe text already broken into lines; the
        // font metrics give the width of the whole name on one line. The spacing keeps the name
        // and the amount visibly apart at the narrowest width that still counts as fitting.
        const int needed =
            m_name->fontMetrics().horizontalAdvance(m_name->text()) + m_amount->sizeHint().width() + spacing::lg;
        const auto direction = event->size().width() >= needed ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        // Acts only when the direction really changes, so an ordinary resize does not invalidate
        // the layout again from inside its own resize event.
        if (direction != m_box->direction()) {
            m_box->setDirection(direction);
            // Stacked, the amount is held at the left edge under the name. Side by side, the empty
            // alignment restores the default, where the name's stretch pushes the amount to the
            // right.
            m_box->setAlignment(m_amount, direction == QBoxLayout::LeftToRight ? Qt::Alignment() : Qt::AlignLeft);
        }
        QWidget::resizeEvent(event);
    }

private:
    QLabel *m_name;
    QLabel *m_amount;
    QBoxLayout *m_box;
};

} // namespace

// The two payment lists feed the totals, the count, the breakdowns and the comparison; the six
// months come from the report alone, which is why filtering the payments leaves the bars
// unchanged. The period serves only to print the dates of the one before it: the caller must
// supply previousPayments for that same range.
FinanceOverviewFigures financeOverviewFigures(const FinanceReport &report, const FinancePayments &payments,
                                              const FinancePayments &previousPayments, const FinanceDateRange &period,
                                              const QDate &today)
{
    FinanceOverviewFigures f;
    f.periodTotal = sumOf(payments);
    f.previousTotal = sumOf(previousPayments);
    f.periodCount = int(payments.size());
    for (const db::Payment &payment : payments) {
        addTo(f.byMethod, financeMethodLabel(payment.method), payment.amountCents);
        // Trimming lets names that differ only in outer spaces share one entry, and puts a
        // missing, empty or blank name under the same "not specified" label.
        const QString receiver = payment.receiverName.value_or(QString()).trimmed();
        addTo(f.byReceiver, receiver.isEmpty() ? QStringLiteral("Belirtilmemiş") : receiver, payment.amountCents);
    }
    // Starting from the first of the month makes each step below land on a first of the month,
    // also across a year's end: from any day in March 2024, five months back is 1 October 2023.
    const QDate thisMonth(today.year(), today.month(), 1);
    for (int n = 5; n >= 0; --n) {
        const QDate month = thisMonth.addMonths(-n);
        // Numbers the months consecutively, so December 2023 is 24288 and January 2024 is 24289.
        // The report's monthly maps are looked up by this same formula, so it cannot be changed
        // here alone.
        const int key = month.year() * 12 + month.month();
        // Tells two cases apart: a month listed as uncomputed has no total, while a month merely
        // absent from the collected sums had no collections and counts as 0.
        const std::optional<qint64> total = report.uncomputedMonths().contains(key)
                                                ? std::nullopt
                                                : std::optional<qint64>(report.monthlyCollectedCents().value(key, 0));
        // The loop runs from the oldest month to the current one: n = 5 fills index 0 and n = 0
        // fills index 5.
        f.months[std::size_t(5 - n)] = {month, total};
        // The largest monthly total becomes the full bar length. setData divides by this value, so
        // its initial value has to be above zero for the case where no month collected anything.
        f.barScale = std::max(f.barScale, total.value_or(0));
    }
    const FinanceDateRange previous = period.previous();
    f.previousLine = dateText(previous.start().date()) + QStringLiteral(" – ") + dateText(previous.end().date()) +
                     QStringLiteral(": ") + figureText(f.previousTotal, financeMoney);
    // Empty when either total is missing or the subtraction itself cannot be represented; the
    // check for an empty difference below covers all of these cases.
    const std::optional<qint64> difference =
        f.periodTotal && f.previousTotal ? checkedSub(*f.periodTotal, *f.previousTotal) : std::nullopt;
    f.differenceLine = QStringLiteral("Fark: ") + figureText(difference, financeMoney);
    // This branch must stay first: a present difference proves that previousTotal holds a value,
    // which the following branches dereference. The second branch then keeps zero and negative
    // totals out of the division.
    if (!difference)
        f.changeLine = QStringLiteral("Değişim: ") + uncomputedFigureText();
    else if (*f.previousTotal <= 0)
        f.changeLine = QStringLiteral("Önceki dönemde tahsilat olmadığı için yüzde karşılaştırması yapılmaz.");
    else {
        // A hundred times a difference beyond 64 bits is taken in floating point.
        const std::optional<qint64> hundredfold = checkedMul(*difference, 100);
        // With 80000 cents before and 100000 now, the difference is 20000, a hundredfold 2000000,
        // and the result 25.0; a fall to 60000 gives -25.0.
        const double change =
            (hundredfold ? double(*hundredfold) : double(*difference) * 100.0) / double(*f.previousTotal);
        f.changeLine = QStringLiteral("Değişim: %") + QString::number(change, 'f', 1);
    }
    return f;
}

// Sorts its own copy, largest amount first, so the caller's list keeps its order. Equal amounts
// stay in the order they came in: A 100, B empty, C 300, D 100 becomes B, C, A, D.
FinanceAmounts financeBreakdownOrder(FinanceAmounts amounts)
{
    // An amount that cannot be computed is beyond every other one.
    std::stable_sort(amounts.begin(), amounts.end(), [](const auto &a, const auto &b) {
        // Two empty amounts must compare as equal, hence the test of b when a is empty; returning
        // true for both orders would break the strict ordering std::stable_sort requires.
        return !a.second ? bool(b.second) : b.second && *a.second > *b.second;
    });
    return amounts;
}

FinanceMetric::FinanceMetric(const QString &labelText, const QString &caption, const QColor &accent, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("finance-metric"));
    setAccessibleName(labelText);
    Theme::setCard(this);
    // Only a starting width; FinanceOverview::resizeEvent replaces it as soon as the available
    // width is known.
    setFixedWidth(kMetricMinWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    layout->setSpacing(0);
    auto *title = label(labelText, TextRole::Body, this);
    title->setObjectName(QStringLiteral("finance-metric-label"));
    title->setStyleSheet(accentRule(accent.rgb(), typeSize::small + 1, 700));
    m_value = label(QString(), TextRole::Body, this, false);
    m_value->setObjectName(QStringLiteral("finance-metric-value"));
    m_value->setStyleSheet(accentRule(accent.rgb(), 25, 800));
    m_caption = label(caption, TextRole::Body, this);
    m_caption->setObjectName(QStringLiteral("finance-metric-caption"));
    layout->addWidget(title);
    layout->addSpacing(8);
    layout->addWidget(m_value);
    layout->addSpacing(6);
    layout->addWidget(m_caption);
    // Cards in a row are given equal heights, so a card with a short caption has room to spare;
    // the stretch collects it at the bottom and keeps the texts at the top.
    layout->addStretch(1);
}

void FinanceMetric::setValue(const QString &value)
{
    setText(m_value, value);
}

void FinanceMetric::setCaption(const QString &caption)
{
    setText(m_caption, caption);
}

FinanceMonthBar::FinanceMonthBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("finance-month-bar"));
    setFixedHeight(7);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void FinanceMonthBar::setFraction(double fraction)
{
    // Clamping keeps the fill inside the track, and a negative total shows as an empty bar.
    m_fraction = std::clamp(fraction, 0.0, 1.0);
    update();
}

void FinanceMonthBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track = QRectF(rect());
    const double r = track.height() / 2;
    painter.setBrush(Theme::scheme().surfaceContainerHighest);
    painter.drawRoundedRect(track, r, r);
    // A zero fraction leaves just the track, so a month without collections differs from one with
    // very small ones, which still gets a visible fill below.
    if (m_fraction <= 0)
        return;
    QRectF fill = track;
    // The fill is never narrower than it is high, so its rounded ends keep their shape. On a track
    // 200 wide and 7 high, a fraction of 0.01 would give 2 and is widened to 7, while 0.5 gives
    // 100.
    fill.setWidth(std::max(track.height(), track.width() * m_fraction));
    painter.setBrush(QColor(colors::indigo600));
    painter.drawRoundedRect(fill, r, r);
}

FinanceBreakdown::FinanceBreakdown(const QString &title, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("finance-breakdown"));
    setAccessibleName(title);
    Theme::setCard(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    layout->setSpacing(spacing::sm);
    layout->addWidget(label(title, TextRole::Title, this));
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(spacing::xs);
    layout->addLayout(m_rows);
}

// Rebuilds all the lines on each call. Deleting a widget also takes it out of its layout and its
// parent, so only the pointers in m_lines remain to be cleared before new ones are added.
void FinanceBreakdown::setAmounts(const FinanceAmounts &amounts)
{
    for (QWidget *line : m_lines)
        delete line;
    m_lines.clear();
    if (amounts.empty()) {
        auto *empty = label(QStringLiteral("Bu filtrelerde tahsilat yok."), TextRole::Muted, this);
        empty->setObjectName(QStringLiteral("finance-breakdown-empty"));
        m_rows->addWidget(empty);
        // The placeholder is recorded like any other line, so the next call removes it and lines()
        // reports its text.
        m_lines.push_back(empty);
        return;
    }
    for (const auto &[name, cents] : financeBreakdownOrder(amounts)) {
        auto *line = new BreakdownLine(name, cents, this);
        m_rows->addWidget(line);
        m_lines.push_back(line);
    }
}

QStringList FinanceBreakdown::lines() const
{
    QStringList out;
    for (QWidget *w : m_lines) {
        // BreakdownLine has no Q_OBJECT macro, so qobject_cast cannot pick it out; dynamic_cast
        // can. The placeholder label falls through to the second test.
        if (auto *line = dynamic_cast<BreakdownLine *>(w))
            out << line->text();
        else if (auto *l = qobject_cast<QLabel *>(w))
            out << l->text();
    }
    return out;
}

FinanceOverview::FinanceOverview(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("finance-overview"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    struct MetricSpec {
        const char *label;
        const char *caption;
        QRgb accent;
    };
    // The order is a contract with setData, which addresses the cards by index: 0, 2, 3 and 4 take
    // report totals, 1 the filtered period and 5 the number of debtors. Moving an entry here means
    // changing those indices too.
    static const MetricSpec specs[] = {
        {"TOPLAM TAHSİLAT", "Şubenin tüm kayıtlı tahsilatları; arşivdeki öğrenciler dahil.", colors::indigo600},
        {"SEÇİLEN DÖNEM", "", colors::emerald700},
        {"AÇIK SÖZLEŞME BAKİYESİ", "Aktif kayıtlarda kalan toplam tutar; gelecekteki dersleri de içerir.",
         colors::red700},
        {"YOKLAMAYA GÖRE TALEP", "İşlenen derslere göre talep edilebilen güncel tutar.", colors::amber700},
        {"FAZLA ÖDEME / AVANS", "Hizmet bazında ücretin üzerindeki tutar. Başka borçtan kendiliğinden düşmez.",
         colors::sky700},
        {"BORÇLU ÖĞRENCİ", "Aktif öğrenci kayıtları; şubenin tüm dönemleri.", colors::slate600},
    };
    auto *metrics = new QWidget(this);
    auto *flow = new FlowLayout(metrics, kMetricGap, kMetricGap);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->setUniformRowHeights(true);
    for (std::size_t i = 0; i < m_metrics.size(); ++i) {
        // Keeps the plain caption, because setData may append a note about left-out records.
        // Appending to the displayed text instead would pile up one note per refresh.
        m_captions[i] = QString::fromUtf8(specs[i].caption);
        m_metrics[i] =
            new FinanceMetric(QString::fromUtf8(specs[i].label), m_captions[i], QColor(specs[i].accent), metrics);
        flow->addWidget(m_metrics[i]);
    }
    layout->addWidget(metrics);
    layout->addSpacing(16);

    QVBoxLayout *comparisonLayout = nullptr;
    QWidget *comparison = card(this, &comparisonLayout);
    comparison->setObjectName(QStringLiteral("finance-comparison"));
    comparisonLayout->addWidget(label(QStringLiteral("Önceki Dönemle Karşılaştırma"), TextRole::Title, comparison));
    m_previous = label(QString(), TextRole::Body, comparison);
    m_previous->setObjectName(QStringLiteral("finance-comparison-previous"));
    m_difference = label(QString(), TextRole::Body, comparison);
    m_difference->setObjectName(QStringLiteral("finance-comparison-difference"));
    m_difference->setFont(Theme::font(typeSize::body, QFont::DemiBold));
    m_change = label(QString(), TextRole::Body, comparison);
    m_change->setObjectName(QStringLiteral("finance-comparison-change"));
    comparisonLayout->addWidget(m_previous);
    comparisonLayout->addWidget(m_difference);
    comparisonLayout->addWidget(m_change);
    comparisonLayout->addWidget(label(QStringLiteral("Önceki dönem aynı gün sayısını kapsar; aynı arama, yöntem ve "
                                                     "personel filtreleri uygulanır."),
                                      TextRole::Muted, comparison));
    layout->addWidget(comparison);
    layout->addSpacing(16);

    QVBoxLayout *monthsLayout = nullptr;
    QWidget *months = card(this, &monthsLayout);
    months->setObjectName(QStringLiteral("finance-months"));
    monthsLayout->addWidget(label(QStringLiteral("Son 6 Ay Tahsilat"), TextRole::Title, months));
    monthsLayout->addWidget(label(QStringLiteral("Şubenin tüm tahsilatları; dönem ve arama filtresinden bağımsız."),
                                  TextRole::Muted, months));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(spacing::md);
    grid->setVerticalSpacing(spacing::xs);
    grid->setColumnStretch(0, 1);
    // Each month takes two grid rows: name and amount on row 2i, the bar across both columns on
    // row 2i + 1. The month at index 3 therefore uses rows 6 and 7.
    for (int i = 0; i < 6; ++i) {
        const std::size_t k = std::size_t(i);
        m_monthNames[k] = label(QString(), TextRole::Body, months, false);
        m_monthNames[k]->setObjectName(QStringLiteral("finance-month-name"));
        m_monthAmounts[k] = label(QString(), TextRole::Body, months, false);
        m_monthAmounts[k]->setObjectName(QStringLiteral("finance-month-amount"));
        m_monthAmounts[k]->setFont(Theme::font(typeSize::body, QFont::DemiBold));
        m_bars[k] = new FinanceMonthBar(months);
        grid->addWidget(m_monthNames[k], i * 2, 0);
        grid->addWidget(m_monthAmounts[k], i * 2, 1, Qt::AlignRight);
        grid->addWidget(m_bars[k], i * 2 + 1, 0, 1, 2);
        // Leaves a gap after each bar but the last, where the card's padding already follows. The
        // 7 repeats the fixed height set in FinanceMonthBar and has to change with it.
        if (i < 5)
            grid->setRowMinimumHeight(i * 2 + 1, 7 + spacing::sm);
    }
    monthsLayout->addLayout(grid);
    layout->addWidget(months);
    layout->addSpacing(16);

    m_byMethod = new FinanceBreakdown(QStringLiteral("Dönem Ödeme Yöntemi Dağılımı"), this);
    m_byMethod->setObjectName(QStringLiteral("finance-breakdown-method"));
    layout->addWidget(m_byMethod);
    layout->addSpacing(12);
    m_byReceiver = new FinanceBreakdown(QStringLiteral("Dönem Tahsil Eden Personel Dağılımı"), this);
    m_byReceiver->setObjectName(QStringLiteral("finance-breakdown-receiver"));
    layout->addWidget(m_byReceiver);
}

void FinanceOverview::resizeEvent(QResizeEvent *event)
{
    // As many cards as fit side by side share the row's width, so a row of them ends
    // where the cards below end.
    const int width = event->size().width();
    // A row of n cards has n - 1 gaps, so one gap is added to the width before dividing by card
    // plus gap. A width of 924 gives 936 / 312 = 3 cards of exactly 300; 1000 also gives 3. Below
    // 300 the result would be 0, so at least one column is kept and the card shrinks with the
    // view.
    const int columns = std::max(1, (width + kMetricGap) / (kMetricMinWidth + kMetricGap));
    // Rounding down keeps the row within the width: at 1000 the cards are (1000 - 24) / 3 = 325
    // wide and fill 999. Rounding up could push the last card onto the next row.
    const int cardWidth = std::max(0, (width - (columns - 1) * kMetricGap) / columns);
    for (FinanceMetric *metric : m_metrics)
        metric->setFixedWidth(cardWidth);
    QWidget::resizeEvent(event);
}

void FinanceOverview::setData(const FinanceReport &report, const FinancePayments &payments,
                              const FinancePayments &previousPayments, const FinanceDateRange &period,
                              const QDate &today)
{
    const FinanceOverviewFigures f = financeOverviewFigures(report, payments, previousPayments, period, today);
    // Pairs each branch-wide total with its card's index; the period and debtor cards are set
    // apart below, since their values are not a MoneyTotal.
    const std::pair<std::size_t, MoneyTotal> totals[] = {
        {0, report.totalCollected()}, {2, report.outstanding()}, {3, report.attendanceDue()}, {4, report.advance()}};
    for (const auto &[metric, total] : totals) {
        m_metrics[metric]->setValue(figureText(total.cents, financeMoney));
        m_metrics[metric]->setCaption(totalCaption(m_captions[metric], total));
    }
    m_metrics[1]->setValue(figureText(f.periodTotal, financeMoney));
    m_metrics[1]->setCaption(QString::number(f.periodCount) + QStringLiteral(" tahsilat • rapor filtrelerine göre."));
    m_metrics[5]->setValue(QString::number(report.debtorCount()));
    setText(m_previous, f.previousLine);
    setText(m_difference, f.differenceLine);
    setText(m_change, f.changeLine);
    for (std::size_t i = 0; i < f.months.size(); ++i) {
        const auto &[month, total] = f.months[i];
        setText(m_monthNames[i], monthYearText(month));
        setText(m_monthAmounts[i], figureText(total, financeMoney));
        // The share of the largest of the six months: 10000 against a scale of 40000 fills a
        // quarter. An uncomputed month draws an empty bar, and only its amount text tells it from
        // a month with no collections.
        m_bars[i]->setFraction(double(total.value_or(0)) / double(f.barScale));
        m_bars[i]->setAccessibleName(monthYearText(month) + QStringLiteral(" tahsilatı"));
    }
    m_byMethod->setAmounts(f.byMethod);
    m_byReceiver->setAmounts(f.byReceiver);
}

} // namespace kav
