/*
 * Shows the page of one enrolled plan: a card per education month, an attendance calendar, the
 * payment state and a section of details that folds. enrollmentWorkspaceFigures first turns the
 * plan, its attendance rows and its payments into one set of figures, and the widgets read their
 * numbers from that set. The constructor builds the fixed widgets once and then calls refresh,
 * which fills them; setSources swaps in new rows, recomputes the figures and calls refresh again.
 * Picking a month or paging the calendar changes only the selection and the shown month, so the
 * figures are left alone. The figures keep positions in the attendance list, so the two must be
 * replaced together.
 */
#include "features/students/enrollment_workspace.h"

#include "core/database/store/plan_attendance.h"
#include "core/education/lesson_date_key.h"
#include "core/finance/money_math.h"
#include "core/formatters/display_text.h"
#include "core/formatters/money_text.h"
#include "core/widgets/chip.h"
#include "core/widgets/collapsible_section.h"
#include "core/widgets/month_grid.h"
#include "core/widgets/navigator.h"
#include "core/widgets/show_with_parent.h"
#include "core/widgets/text_scale.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "core/widgets/wrap_label.h"
#include "features/students/calendar_months.h"
#include "features/students/plan_icons.h"
#include "features/students/plan_texts.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QGridLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace kav {

namespace {

// Payments are matched against this text exactly, so a change here would make deposits already
// stored under it count twice.
const QString kDepositNote = QStringLiteral("Kayıt sırasında alınan peşinat (Kapora)");

// Per plan, for as long as the application runs: where the list was scrolled and
// whether the details were open.
QHash<QString, int> &scrollPositions()
{
    static QHash<QString, int> positions;
    return positions;
}

QHash<QString, bool> &detailsOpen()
{
    static QHash<QString, bool> open;
    return open;
}

// Setting this replaces a widget's whole style sheet, so it suits labels whose only style is their
// colour. The name has the form #rrggbb, without alpha.
QString colourCss(QRgb colour)
{
    return QStringLiteral("color: %1;").arg(QColor(colour).name());
}

QLabel *label(const QString &text, QWidget *parent, int size = typeSize::body, QFont::Weight weight = QFont::Normal,
              QRgb colour = colors::slate700)
{
    auto *result = new WrapLabel(text, parent);
    result->setFont(Theme::font(size, weight));
    result->setStyleSheet(colourCss(colour));
    return result;
}

QWidget *card(QWidget *parent)
{
    auto *box = new QWidget(parent);
    Theme::setCard(box);
    return box;
}

// One bar per planned lesson day, each filled to its share of a done day.
class DayBars : public QWidget {
public:
    DayBars(double planned, double done, QWidget *parent)
        : QWidget(parent)
    {
        // A part day gets a bar of its own: 7.5 planned days give 8 bars. The small subtraction
        // keeps a whole number that division left a hair too high, such as 8.0000000001, from
        // gaining a ninth.
        const int count = std::max(0, int(std::ceil(planned - 1e-9)));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(3);
        for (int k = 1; k <= count; ++k) {
            // Bar k covers the stretch from k - 1 to k days. With 2.5 days done the first two bars
            // are full, the third is half filled and the rest are empty. Days beyond the plan are
            // not drawn.
            auto *bar = new Bar(std::clamp(done - (k - 1), 0.0, 1.0), this);
            bar->setObjectName(QStringLiteral("course-month-bar-%1").arg(k));
            bar->setToolTip(QStringLiteral("%1. ders günü").arg(k));
            bar->setAccessibleName(bar->toolTip());
            row->addWidget(bar, 1);
        }
    }

    class Bar : public QWidget {
    public:
        Bar(double fill, QWidget *parent)
            : QWidget(parent)
            , fill(fill)
        {
            setFixedHeight(6);
            // Also kept as a dynamic property, so the share can be read through a plain QWidget
            // pointer; the class itself is local to this file.
            setProperty("fill", fill);
        }
        const double fill;

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(colors::slate200));
            painter.drawRoundedRect(rect(), 3, 3);
            if (fill > 0) {
                painter.setBrush(QColor(colors::emerald700));
                painter.drawRoundedRect(QRectF(0, 0, width() * fill, height()), 3, 3);
            }
        }
    };
};

// A strip of parts in proportion to their amounts; parts of 0 are left out.
class ProportionBar : public QWidget {
public:
    explicit ProportionBar(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(12);
    }
    // Drawn from left to right in this order. Setting the list does not repaint, so the owner
    // calls update() afterwards.
    QList<std::pair<qint64, QRgb>> parts;

protected:
    void paintEvent(QPaintEvent *) override
    {
        qint64 total = 0;
        // Negative amounts count as 0 here and are skipped below, so the widths always add up to
        // the full strip.
        for (const auto &part : parts)
            total += std::max<qint64>(0, part.first);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 6, 6);
        // The clip rounds the ends of the strip, so the parts themselves can be plain rectangles
        // that meet without gaps.
        painter.setClipPath(clip);
        painter.fillRect(rect(), QColor(colors::slate200));
        if (total <= 0)
            return;
        double x = 0;
        for (const auto &[amount, colour] : parts) {
            if (amount <= 0)
                continue;
            // With parts of 600, 200 and 200 on a strip 500 wide, the widths are 300, 100 and 100.
            // Positions stay fractional, so no rounding error builds up along the strip.
            const double w = width() * double(amount) / double(total);
            painter.fillRect(QRectF(x, 0, w, height()), QColor(colour));
            x += w;
        }
    }
};

// A clickable education-month card.
class MonthCard : public QAbstractButton {
public:
    explicit MonthCard(QWidget *parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setCheckable(false);
    }
    // Only a flag for the painter; whoever changes it must call update(). The card is not
    // checkable, so a click never changes it by itself.
    bool selected = false;
    // The hints follow the card's layout, so the grid leaves room for its labels; the fixed sizes
    // serve only while there is no layout.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(200, 120); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(120, 100); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const ColorScheme &scheme = Theme::scheme();
        painter.setPen(QPen(hasFocus() ? scheme.primary : scheme.outlineVariant, hasFocus() ? 2 : 1));
        painter.setBrush(selected ? scheme.primaryContainer : scheme.surfaceContainerLowest);
        painter.drawRoundedRect(box, radius::large, radius::large);
    }
};

} // namespace

// Gives the hours done in one month, never more than the month holds. Hours assigned by the lesson
// calendar are used when there is exactly one entry per month.
int EnrollmentWorkspaceFigures::doneHours(int index) const
{
    if (index < 0 || index >= months.size())
        return 0;
    const int cap = months[index].hours();
    if (monthHours && monthHours->size() == months.size())
        return std::clamp(monthHours->at(index), 0, std::max(0, cap));
    // Without them the attended hours fill the months in order. With months of 16 hours and 20
    // attended, the first month gets 16, the second 20 - 16 = 4, and the third 20 - 32, which is
    // raised to 0.
    int before = 0;
    for (int i = 0; i < index; ++i)
        before += months[i].hours();
    return std::clamp(attendedHours - before, 0, std::max(0, cap));
}

// Gives the price of one lesson day in a month. The deposit is taken off the first month only, and
// a deposit above that month's price gives 0 rather than a negative amount.
qint64 EnrollmentWorkspaceFigures::dailyNetCents(int index, qint64 depositCents) const
{
    if (index < 0 || index >= months.size())
        return 0;
    const EducationMonth &month = months[index];
    const double planned = month.hoursPerDay() > 0 ? double(month.hours()) / month.hoursPerDay() : 0.0;
    if (planned <= 0)
        return 0;
    const qint64 net = std::max<qint64>(0, month.priceCents() - (index == 0 ? depositCents : 0));
    // For a month of 16 hours at 2 a day and a price of 300000 cents, a deposit of 60000 leaves
    // 240000 / 8 = 30000 in the first month, while a later month gives 37500.
    return roundCents(double(net) / planned);
}

// Computes everything the page shows from the stored rows, leaving out deleted rows and those of
// other plans. Counts and amounts that do not fit lead to a result marked not computable instead
// of an exception or a wrong number.
EnrollmentWorkspaceFigures enrollmentWorkspaceFigures(const db::Enrollment &plan,
                                                      const std::vector<db::AttendanceData> &attendance,
                                                      const std::vector<db::Payment> &payments)
{
    EnrollmentWorkspaceFigures f;
    MoneySum paid;
    std::vector<db::AttendanceData> marks;
    for (int i = 0; i < int(attendance.size()); ++i) {
        const db::AttendanceData &row = attendance[std::size_t(i)];
        if (row.deletedAt || !row.enrollmentId || *row.enrollmentId != plan.id)
            continue;
        // Positions refer to the list as passed in, not to the filtered copy, so the calendar can
        // look rows up in the full list. They hold only as long as that list is unchanged.
        f.planMarkIndexes.append(i);
        marks.push_back(row);
    }
    // A mark's or the sum's hours beyond the rules' int give the plan no figures.
    const std::optional<int> attended = planAttendedHours(plan, marks, true).forRules();
    f.attendedHours = attended.value_or(0);
    for (const db::Payment &payment : payments) {
        if (payment.deletedAt || !payment.enrollmentId || *payment.enrollmentId != plan.id)
            continue;
        if (payment.note && *payment.note == kDepositNote)
            continue; // the deposit counts once, through the plan's deposit
        paid.add(payment.amountCents);
    }
    const std::optional<qint64> paidCents = paid.cents();
    f.paidCents = paidCents.value_or(0);
    try {
        // Stored rules that cannot be read throw; the default policy's hours then keep the month
        // cards and the subtitle usable.
        f.hoursPerDay = plan.educationRules().hoursPerDay();
    } catch (...) {
        f.hoursPerDay = EducationPolicy().hoursPerDay();
    }
    const QList<int> monthlyDays = parseMonthlyDays(plan.monthlyDays);
    // An empty day list is passed as none, which leaves the choice of days to the schedule instead
    // of giving it a plan with no days.
    f.months = educationMonthSchedule({f.hoursPerDay,
                                       monthlyDays.isEmpty() ? std::nullopt : std::optional<QList<int>>(monthlyDays),
                                       plan.months, clampedInt(plan.totalHours), plan.totalPriceCents});
    try {
        f.monthHours = planMonthHours(plan, planAttendanceDays(plan, marks), f.hoursPerDay);
    } catch (...) {
        f.monthHours = std::nullopt; // an unreadable lesson calendar: hours fill the months in order
    }
    f.attendedLessons = planAttendedLessons(plan, marks);
    // The debt rules take int counts, so larger stored values are clamped here to fill the input.
    // The fitsInt checks below reject such a plan before any debt is calculated from the clamped
    // numbers.
    AttendanceDebtInput input;
    input.attendedHours = f.attendedHours;
    input.depositCents = plan.depositCents;
    input.monthlyHours = clampedInt(plan.monthlyHours);
    input.months = clampedInt(plan.months);
    input.paidCents = f.paidCents;
    input.totalHours = clampedInt(plan.totalHours);
    input.totalPriceCents = plan.totalPriceCents;
    input.attendedLessons = f.attendedLessons;
    input.attendedMonthlyHours = f.monthHours;
    input.hoursPerDay = f.hoursPerDay;
    if (!monthlyDays.isEmpty())
        input.monthlyDays = monthlyDays;
    // Counts beyond what the debt rules take, or amounts beyond 64 bits, give no figures.
    const std::optional<qint64> collected = paidCents ? checkedAdd(plan.depositCents, *paidCents) : std::nullopt;
    // All conditions must hold before the debt is calculated, and the result is then checked once
    // more because the calculation can itself report that it has no answer.
    f.computable =
        collected && attended && fitsInt(plan.months) && fitsInt(plan.totalHours) && fitsInt(plan.monthlyHours);
    f.debt = f.computable ? calculateAttendanceDebt(input) : AttendanceDebt::uncomputable();
    f.computable = f.computable && f.debt.computable();
    // The month schedule and the attendance positions are already set, so cards and calendar still
    // work; the collected amounts and the rest keep their initial values.
    if (!f.computable)
        return f;
    f.collectedCents = *collected;
    // For a limited plan, money above the contract price is not part of the contract: 120000
    // collected on a price of 100000 counts as 100000. An endless plan stores a price per lesson,
    // so there is no total to cap at.
    f.collectedInContractCents =
        plan.months > 0 ? std::clamp<qint64>(f.collectedCents, 0, std::max<qint64>(0, plan.totalPriceCents))
                        : f.collectedCents;
    // What is neither collected nor due yet. A price of 100000 with 40000 collected and 15000 due
    // leaves 45000, and the three parts add up to the price again. A debt larger than the
    // uncollected part gives 0, as does a subtraction that overflows.
    const std::optional<qint64> notCollected = checkedSub(plan.totalPriceCents, f.collectedInContractCents);
    const std::optional<qint64> rest = notCollected ? checkedSub(*notCollected, f.debt.dueCents()) : std::nullopt;
    f.restOfContractCents = std::max<qint64>(0, rest.value_or(0));
    return f;
}

QString EnrollmentWorkspace::money(qint64 cents)
{
    return groupedMoneyTl(cents);
}

// The order matters: the figures come before any widget that reads them, the scroll area has its
// content before buildHeader and the panels ask for it, and refresh runs once all the widgets it
// fills exist.
EnrollmentWorkspace::EnrollmentWorkspace(Params params, QWidget *parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    const QString id = m_params.enrollment.id;
    setObjectName(QStringLiteral("course-workspace-") + id);
    setAccessibleName(m_params.title);
    setAutoFillBackground(true);
    m_figures = enrollmentWorkspaceFigures(m_params.enrollment, m_params.attendance, m_params.payments);
    m_calendar = initialMonth();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("course-workspace-scroll"));
    // Tab goes to the controls inside; the view follows the focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(m_scroll);
    auto *content = new QWidget(m_scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::lg, spacing::md, spacing::lg, spacing::lg);
    column->setSpacing(spacing::lg);
    m_scroll->setWidget(content);

    buildHeader(column);

    m_monthBox = new QWidget(content);
    m_monthBox->setObjectName(QStringLiteral("course-months"));
    m_monthGrid = new QGridLayout(m_monthBox);
    m_monthGrid->setContentsMargins(0, 0, 0, 0);
    m_monthGrid->setSpacing(12);
    column->addWidget(m_monthBox);

    // The direction here is only a start; applyWidth puts the panels side by side on a wide page,
    // where the factors 2 and 1 give the calendar twice the share of the payment panel.
    m_panels = new QBoxLayout(QBoxLayout::TopToBottom);
    m_panels->setSpacing(spacing::lg);
    m_panels->addWidget(buildCalendarPanel(), 2);
    m_panels->addWidget(buildPaymentPanel(), 1);
    column->addLayout(m_panels);

    // Without a details widget from the caller, an empty one fills the section, so m_details
    // always exists for detailsShown.
    QWidget *details = m_params.details ? m_params.details : new QWidget(content);
    m_details =
        new CollapsibleSection(QStringLiteral("Detay göster"), details, detailsOpen().value(id, false), content);
    m_details->setObjectName(QStringLiteral("course-details-") + id);
    m_details->setSubtitle(QStringLiteral("Sözleşme, aylık rapor ve ödeme geçmişi"));
    // Connected after the section got its remembered state, so opening the page with the details
    // already unfolded sends no detailsOpened from here. detailsShown tells a caller about that
    // case.
    connect(m_details, &CollapsibleSection::expandedChanged, this, [this, id](bool open) {
        detailsOpen()[id] = open;
        if (open)
            Q_EMIT detailsOpened();
    });
    QWidget *detailsCard = card(content);
    auto *detailsColumn = new QVBoxLayout(detailsCard);
    detailsColumn->setContentsMargins(spacing::sm, spacing::sm, spacing::sm, spacing::sm);
    detailsColumn->addWidget(m_details);
    column->addWidget(detailsCard);
    column->addStretch(1);

    refresh();
    // Connected after the first refresh and keyed by the plan's id, so each plan keeps its own
    // position. The id is captured by value and does not follow a later setSources.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [id](int value) { scrollPositions()[id] = value; });
    if (scrollPositions().contains(id)) {
        // The position is copied now, because layout may move the bar and overwrite the remembered
        // value before the timer runs. Setting it must wait for the layout: until the content has
        // its height, the bar's range would cut the value down.
        const int position = scrollPositions().value(id);
        QTimer::singleShot(0, this, [this, position] { m_scroll->verticalScrollBar()->setValue(position); });
    }
}

bool EnrollmentWorkspace::detailsShown() const
{
    return m_details->isExpanded();
}

EnrollmentWorkspace::~EnrollmentWorkspace() = default;

// Adds the back button, the title and the subtitle. The subtitle stays empty until refresh, since
// its text depends on the figures.
void EnrollmentWorkspace::buildHeader(QVBoxLayout *column)
{
    QWidget *content = m_scroll->widget();
    auto *back = new QPushButton(toolIcon(ToolIcon::chevronLeft, Theme::scheme().primary),
                                 QStringLiteral("Tüm eğitimler"), content);
    back->setObjectName(QStringLiteral("course-back"));
    back->setAccessibleName(back->text());
    Theme::setVariant(back, ButtonVariant::Text);
    connect(back, &QPushButton::clicked, this, [this] {
        if (m_params.onBack)
            m_params.onBack();
    });
    auto *backRow = new QHBoxLayout;
    backRow->addWidget(back);
    backRow->addStretch(1);
    column->addLayout(backRow);

    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(spacing::xs);
    QLabel *title = label(m_params.title, content, typeSize::headline, QFont::Bold, colors::slate900);
    title->setObjectName(QStringLiteral("course-title"));
    titles->addWidget(title);
    m_subtitle = label({}, content, typeSize::body, QFont::Normal, colors::slate500);
    m_subtitle->setObjectName(QStringLiteral("course-subtitle"));
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);
    // Without an edit callback there is no button at all, which is why the click handler can call
    // it without a check.
    if (m_params.onEdit) {
        auto *edit = new QPushButton(planIcon(PlanIcon::edit, Theme::scheme().primary),
                                     QStringLiteral("Eğitim Planını Düzenle"), content);
        edit->setObjectName(QStringLiteral("course-edit"));
        edit->setAccessibleName(edit->text());
        Theme::setVariant(edit, ButtonVariant::Outlined);
        connect(edit, &QPushButton::clicked, this, [this] { m_params.onEdit(); });
        header->addWidget(edit, 0, Qt::AlignTop);
    }
    column->addLayout(header);
}

QWidget *EnrollmentWorkspace::buildCalendarPanel()
{
    QWidget *panel = card(m_scroll->widget());
    panel->setObjectName(QStringLiteral("course-calendar"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
    column->setSpacing(spacing::md);
    column->addWidget(label(QStringLiteral("Yoklama takvimi"), panel, typeSize::title, QFont::Bold, colors::slate900));

    m_monthChip = new Chip({}, panel);
    m_monthChip->setObjectName(QStringLiteral("course-month-chip"));
    m_monthChip->setToolTip(QStringLiteral("Seçimi kaldır"));
    // Switching the chip off drops the selected month. Switching it on needs no action, because
    // refreshCalendar does that itself for a month already selected.
    connect(m_monthChip, &QAbstractButton::toggled, this, [this](bool on) {
        if (!on)
            clearSelection();
    });
    column->addWidget(m_monthChip, 0, Qt::AlignLeft);

    auto *nav = new QHBoxLayout;
    m_previous = new QToolButton(panel);
    m_previous->setObjectName(QStringLiteral("course-calendar-previous"));
    m_previous->setIcon(toolIcon(ToolIcon::chevronLeft, QColor(colors::slate700)));
    m_previous->setToolTip(QStringLiteral("Önceki ay"));
    m_previous->setAccessibleName(m_previous->toolTip());
    m_previous->setAutoRaise(true);
    // The shown month is the first of a month, so stepping by a month never has to shorten the
    // day. setCalendar keeps the result within the calendar's limits.
    connect(m_previous, &QToolButton::clicked, this, [this] { setCalendar(m_calendar.addMonths(-1)); });
    m_next = new QToolButton(panel);
    m_next->setObjectName(QStringLiteral("course-calendar-next"));
    m_next->setIcon(toolIcon(ToolIcon::chevronRight, QColor(colors::slate700)));
    m_next->setToolTip(QStringLiteral("Sonraki ay"));
    m_next->setAccessibleName(m_next->toolTip());
    m_next->setAutoRaise(true);
    connect(m_next, &QToolButton::clicked, this, [this] { setCalendar(m_calendar.addMonths(1)); });
    m_monthTitle = label({}, panel, typeSize::title, QFont::Bold, colors::slate900);
    m_monthTitle->setObjectName(QStringLiteral("course-calendar-month"));
    m_monthTitle->setAlignment(Qt::AlignCenter);
    nav->addWidget(m_previous);
    nav->addWidget(m_monthTitle, 1);
    nav->addWidget(m_next);
    column->addLayout(nav);

    m_grid = new MonthGrid(panel);
    m_grid->setObjectName(QStringLiteral("course-calendar-grid"));
    // Called by the grid for each day it draws. It reads the current figures and rows on every
    // call, so m_grid->refresh() is enough to show new attendance.
    m_grid->setCellContent([this](const QDate &date) {
        const QString key = lessonDateKey(date);
        bool present = false;
        bool absent = false;
        // A day can hold several marks of the plan, so all are read before deciding. Hours above 0
        // mean present, exactly 0 absent; one present mark outweighs any absent ones, so marks of
        // 0 and 2 hours show as "Geldi".
        for (int index : m_figures.planMarkIndexes) {
            const db::AttendanceData &row = m_params.attendance[std::size_t(index)];
            if (attendanceDateKey(row.attendanceDate) != key)
                continue;
            present = present || row.hours > 0;
            absent = absent || row.hours == 0;
        }
        MonthGridCell cell;
        QString state;
        if (present) {
            cell = {QColor(colors::green700), Qt::white, QStringLiteral("✓"), {}, {}};
            state = QStringLiteral("Geldi");
        } else if (absent) {
            cell = {QColor(colors::red700), Qt::white, QStringLiteral("×"), {}, {}};
            state = QStringLiteral("Gelmedi");
        } else {
            cell = {QColor(colors::slate50), QColor(colors::slate500), {}, {}, {}};
            state = QStringLiteral("Kayıt yok");
        }
        cell.toolTip = dateText(date) + QStringLiteral(" • ") + state;
        cell.objectName = QStringLiteral("course-date-") + key;
        return cell;
    });
    // Each day can be clicked, whether or not it has a mark; without a lesson callback the click
    // does nothing.
    connect(m_grid, &MonthGrid::dayClicked, this, [this](const QDate &day) {
        if (m_params.onLesson)
            m_params.onLesson(day, std::nullopt);
    });
    column->addWidget(m_grid);

    auto *legendBox = new QWidget(panel);
    legendBox->setObjectName(QStringLiteral("course-calendar-legend"));
    auto *legend = new QHBoxLayout(legendBox);
    legend->setContentsMargins(0, 0, 0, 0);
    legend->addWidget(label(QStringLiteral("✓ Geldi"), legendBox, typeSize::small, QFont::DemiBold, colors::green700));
    legend->addSpacing(spacing::lg);
    legend->addWidget(label(QStringLiteral("× Gelmedi"), legendBox, typeSize::small, QFont::DemiBold, colors::red700));
    legend->addStretch(1);
    column->addWidget(legendBox);
    return panel;
}

// Builds the fixed parts of the panel. The debt, the strip and the balance lines stay empty here
// and are filled by refreshPayment on each refresh.
QWidget *EnrollmentWorkspace::buildPaymentPanel()
{
    QWidget *panel = card(m_scroll->widget());
    panel->setObjectName(QStringLiteral("course-payment"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
    column->setSpacing(spacing::md);
    column->addWidget(label(QStringLiteral("Ödeme durumu"), panel, typeSize::title, QFont::Bold, colors::slate900));
    column->addWidget(
        label(QStringLiteral("Yoklamaya göre cari borç"), panel, typeSize::small, QFont::Normal, colors::slate500));
    m_debt = label({}, panel, typeSize::display, QFont::Bold);
    m_debt->setObjectName(QStringLiteral("course-current-debt"));
    column->addWidget(m_debt);

    auto *pay = new QPushButton(planIcon(PlanIcon::payments, Theme::scheme().onPrimary),
                                QStringLiteral("Yeni Ödeme Al"), panel);
    pay->setObjectName(QStringLiteral("course-new-payment"));
    pay->setAccessibleName(pay->text());
    Theme::setVariant(pay, ButtonVariant::Filled);
    // The button stays visible but disabled when no payment can be taken, unlike the edit button,
    // which is then left out.
    pay->setEnabled(bool(m_params.onNewPayment));
    connect(pay, &QPushButton::clicked, this, [this] {
        if (m_params.onNewPayment)
            m_params.onNewPayment();
    });
    column->addWidget(pay);

    // Kept in a member of a more general type, since the class is local to this file.
    // refreshPayment casts it back, so nothing but a ProportionBar may be stored here.
    m_proportion = new ProportionBar(panel);
    m_proportion->setObjectName(QStringLiteral("course-proportion"));
    column->addWidget(m_proportion);

    m_balanceBox = new QWidget(panel);
    m_balanceLines = new QVBoxLayout(m_balanceBox);
    m_balanceLines->setContentsMargins(0, 0, 0, 0);
    m_balanceLines->setSpacing(spacing::sm);
    column->addWidget(m_balanceBox);
    column->addWidget(label(QStringLiteral("Cari borç, alınan derslere göre oluşur."), panel, typeSize::small,
                            QFont::Normal, colors::slate500));
    column->addStretch(1);
    return panel;
}

// Builds one line of dot, text and amount. The key names the line, and with "-label" and "-amount"
// added it names the two texts, so keys must differ within the panel.
QWidget *EnrollmentWorkspace::balanceLine(const QString &key, const QString &text, const QString &amountText,
                                          QRgb colour)
{
    auto *line = new QWidget(m_balanceBox);
    line->setObjectName(key);
    // The lines are rebuilt while the page may already be on screen, and a child added to a
    // visible parent does not show by itself.
    showWithParent(line);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing::sm);
    auto *dot = new QLabel(line);
    dot->setFixedSize(8, 8);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(QColor(colour).name()));
    row->addWidget(dot, 0, Qt::AlignVCenter);
    QLabel *name = label(text, line, typeSize::body, QFont::Normal, colors::slate700);
    name->setObjectName(key + QStringLiteral("-label"));
    row->addWidget(name, 1);
    QLabel *amount = label(amountText, line, typeSize::body, QFont::DemiBold, colour);
    amount->setObjectName(key + QStringLiteral("-amount"));
    // Labels from label() can wrap; an amount must stay on one line, so the text beside it gives
    // way instead.
    amount->setWordWrap(false);
    amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(amount);
    return line;
}

// Gives the first day of the month the plan starts in, or of the current month when there is no
// usable start. A start on 15 March gives 1 March; selectMonth counts the education months from
// here.
QDate EnrollmentWorkspace::baseMonth() const
{
    QDate day = QDate::currentDate();
    if (m_params.enrollment.startDate && m_params.enrollment.startDate->isValid()) {
        // A start saved at 00:00 UTC is the previous evening west of UTC; its key gives the calendar day.
        const QDate start = QDate::fromString(attendanceDateKey(*m_params.enrollment.startDate), Qt::ISODate);
        if (start.isValid())
            day = start;
    }
    return QDate(day.year(), day.month(), 1);
}

QDate EnrollmentWorkspace::initialMonth() const
{
    return baseMonth();
}

// Replaces the plan and its rows together and recomputes the figures from them, so the stored
// positions match the new attendance list. The shown calendar month is kept.
void EnrollmentWorkspace::setSources(const db::Enrollment &plan, std::vector<db::AttendanceData> attendance,
                                     std::vector<db::Payment> payments)
{
    // Must be compared before the new plan overwrites the old one below.
    const bool monthsChanged = plan.months != m_params.enrollment.months ||
                               plan.totalHours != m_params.enrollment.totalHours ||
                               plan.monthlyDays != m_params.enrollment.monthlyDays ||
                               plan.educationPolicy != m_params.enrollment.educationPolicy ||
                               plan.totalPriceCents != m_params.enrollment.totalPriceCents ||
                               plan.depositCents != m_params.enrollment.depositCents;
    m_params.enrollment = plan;
    m_params.attendance = std::move(attendance);
    m_params.payments = std::move(payments);
    m_figures = enrollmentWorkspaceFigures(m_params.enrollment, m_params.attendance, m_params.payments);
    // Only a selection that no longer exists is dropped. If month 6 is selected and the plan
    // shrinks to 4 months it is cleared, while month 3 stays selected.
    if (monthsChanged && m_selectedMonth && *m_selectedMonth > m_figures.months.size())
        m_selectedMonth.reset();
    refresh();
}

// Brings every part in line with the current plan and figures. The cards are rebuilt before
// refreshCalendar, whose applyWidth then arranges them for the page's width.
void EnrollmentWorkspace::refresh()
{
    const db::Enrollment &plan = m_params.enrollment;
    const QString status = planStatusLabel(plan.status);
    if (plan.months > 0)
        m_subtitle->setText(
            QStringLiteral("%1 ay • %2 saat / ders günü • %3").arg(plan.months).arg(m_figures.hoursPerDay).arg(status));
    else
        m_subtitle->setText(QStringLiteral("Süresiz • Ders başı %1 • %2 ders • %3")
                                .arg(money(plan.totalPriceCents))
                                .arg(m_figures.attendedLessons)
                                .arg(status));
    rebuildMonthCards();
    refreshCalendar();
    refreshPayment();
}

// Throws all cards away and makes new ones from the figures. The old cards are deleted at once, so
// this must not run from a card's own click; selectMonth repaints the existing cards instead.
void EnrollmentWorkspace::rebuildMonthCards()
{
    qDeleteAll(m_monthCards);
    m_monthCards.clear();
    const qint64 deposit = m_params.enrollment.depositCents;
    for (int i = 0; i < m_figures.months.size(); ++i) {
        const EducationMonth &month = m_figures.months[i];
        const int number = month.index();
        auto *cardButton = new MonthCard(m_monthBox);
        cardButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        cardButton->selected = m_selectedMonth == number;
        cardButton->setObjectName(QStringLiteral("course-month-%1").arg(number));
        cardButton->setAccessibleName(QStringLiteral("%1. ay").arg(number));
        auto *column = new QVBoxLayout(cardButton);
        column->setContentsMargins(spacing::md, spacing::md, spacing::md, spacing::md);
        column->setSpacing(spacing::sm);
        // The fallback of 1 only avoids a division by zero. A month without hours per day has 0
        // planned days and gets no bars.
        const int perDay = month.hoursPerDay() > 0 ? month.hoursPerDay() : 1;
        const double planned = month.hoursPerDay() > 0 ? double(month.hours()) / perDay : 0.0;
        const int hoursPerDay = m_figures.hoursPerDay > 0 ? m_figures.hoursPerDay : 1;
        // Hours become lesson days: 5 hours done at 2 a day are 2.5 days, and with 16 planned
        // hours the card shows 2.5 of 8 days and 8 bars, two and a half of them filled.
        const double done = double(m_figures.doneHours(i)) / hoursPerDay;
        column->addWidget(
            label(QStringLiteral("%1. ay").arg(number), cardButton, typeSize::title, QFont::Bold, colors::slate900));
        QLabel *days = label(oneDecimalText(done) + QStringLiteral(" / ") + oneDecimalText(planned) +
                                 QStringLiteral(" gün tamamlandı"),
                             cardButton, typeSize::body, QFont::Normal, colors::slate700);
        days->setObjectName(QStringLiteral("course-month-days"));
        column->addWidget(days);
        column->addWidget(new DayBars(planned, done, cardButton));
        QLabel *price = label(money(month.priceCents()) + QStringLiteral(" • Günlük net ") +
                                  money(m_figures.dailyNetCents(i, deposit)),
                              cardButton, typeSize::small, QFont::Normal, colors::slate500);
        price->setObjectName(QStringLiteral("course-month-price"));
        column->addWidget(price);
        // Shown on the first month only, the same one whose daily net price is reduced by the
        // deposit.
        if (i == 0 && deposit > 0) {
            QLabel *kapora = label(QStringLiteral("Kapora: ") + money(deposit) + QStringLiteral(" düşüldü"), cardButton,
                                   typeSize::small, QFont::DemiBold, colors::emerald700);
            kapora->setObjectName(QStringLiteral("course-month-deposit"));
            column->addWidget(kapora);
        }
        // Presses on the text land on the card itself. The day bars are not labels and keep
        // receiving the mouse, which their tooltips need.
        for (QLabel *child : cardButton->findChildren<QLabel *>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(cardButton, &QAbstractButton::clicked, this, [this, number] { selectMonth(number); });
        // At once, not after the layout's deferred show, for a rebuild on new data.
        showWithParent(cardButton);
        m_monthCards.append(cardButton);
    }
    m_monthBox->setVisible(!m_monthCards.isEmpty());
    // No layout has 0 columns, so this makes placeMonthCards place the new cards even when the
    // column count is the same as before.
    m_monthColumns = 0;
    placeMonthCards();
}

void EnrollmentWorkspace::placeMonthCards()
{
    const int w = width();
    int columns = w >= 1000 ? 3 : w >= 550 ? 2 : 1;
    // Never more columns than cards, so two cards on a page 1200 wide get half each instead of
    // leaving a third column empty. With no cards the count stays at 1, which keeps the division
    // below valid.
    columns = std::max(1, std::min(columns, int(m_monthCards.size())));
    if (columns == m_monthColumns)
        return;
    m_monthColumns = columns;
    // Only takes the cards out of the layout; the widgets themselves live on and are added again
    // below.
    for (QAbstractButton *cardButton : m_monthCards)
        m_monthGrid->removeWidget(cardButton);
    // Columns no longer in use must lose their stretch, or they would go on taking width after a
    // change from 3 columns to 1.
    for (int column = 0; column < 3; ++column)
        m_monthGrid->setColumnStretch(column, column < columns ? 1 : 0);
    // Filled row by row: with 3 columns, card 4, counted from 0, goes to row 1, column 1.
    for (int i = 0; i < m_monthCards.size(); ++i)
        m_monthGrid->addWidget(m_monthCards[i], i / columns, i % columns);
}

// Updates the chip, the arrows, the title and the grid for the month in m_calendar. It does not
// touch the figures, so it is cheap enough for each step through the months.
void EnrollmentWorkspace::refreshCalendar()
{
    m_monthChip->setVisible(bool(m_selectedMonth));
    if (m_selectedMonth) {
        m_monthChip->setText(QStringLiteral("%1. eğitim ayı").arg(*m_selectedMonth));
        m_monthChip->setAccessibleName(m_monthChip->text());
        // The chip is left switched off after the user clears a selection, so the next one has to
        // switch it on again. That is no user action, and the blocker keeps it from being reported
        // as one.
        const QSignalBlocker block(m_monthChip);
        m_monthChip->setSelected(true);
        m_monthChip->updateGeometry();
    }
    m_previous->setEnabled(m_calendar > firstCalendarMonth());
    m_next->setEnabled(m_calendar < lastCalendarMonth());
    m_monthTitle->setText(turkishMonthName(m_calendar.month()) + QLatin1Char(' ') + QString::number(m_calendar.year()));
    m_grid->setMonth(m_calendar);
    // The marks may have changed while the month stayed the same, so the cells are always asked
    // for anew.
    m_grid->refresh();
    applyWidth();
}

void EnrollmentWorkspace::refreshPayment()
{
    const db::Enrollment &plan = m_params.enrollment;
    const EnrollmentWorkspaceFigures &f = m_figures;
    const qint64 due = f.debt.dueCents();
    // A plan whose stored values give no figures says so instead of showing zeros.
    auto amount = [&f](qint64 cents) { return f.computable ? money(cents) : uncomputedFigureText(); };
    m_debt->setText(amount(due));
    m_debt->setStyleSheet(colourCss(due < 1 ? colors::emerald700 : colors::orange700));
    const bool limited = plan.months > 0;
    auto *bar = static_cast<ProportionBar *>(m_proportion);
    // For a limited plan the parts are the contract split into collected, due and rest. They use
    // the capped amount, while the line below shows everything collected, so an overpaid plan
    // fills the strip exactly.
    bar->parts = {{f.collectedInContractCents, colors::emerald700},
                  {due, colors::orange700},
                  {f.restOfContractCents, colors::slate300}};
    bar->setVisible(limited && plan.totalPriceCents >= 1);
    bar->update();

    while (QLayoutItem *item = m_balanceLines->takeAt(0)) {
        // Deleted at once instead of later, so the old lines are gone before new ones with the
        // same object names are added. deleting the layout item alone would leave its widget
        // behind.
        delete item->widget();
        delete item;
    }
    m_balanceLines->addWidget(balanceLine(QStringLiteral("course-collected"), QStringLiteral("Alınan (kapora dahil)"),
                                          amount(f.collectedCents), colors::emerald700));
    m_balanceLines->addWidget(
        balanceLine(QStringLiteral("course-due"), QStringLiteral("Cari borç"), amount(due), colors::orange700));
    if (limited)
        m_balanceLines->addWidget(balanceLine(QStringLiteral("course-rest"), QStringLiteral("Diğer sözleşme bakiyesi"),
                                              amount(f.restOfContractCents), colors::slate500));
    auto *divider = new QFrame(m_balanceBox);
    showWithParent(divider);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(QColor(colors::slate200).name()));
    m_balanceLines->addWidget(divider);
    // A limited plan has a fixed total taken from the plan, known even when the debt is not. An
    // endless plan has only a price per lesson, so its total is what the attended lessons have
    // cost so far and needs the figures.
    if (limited)
        m_balanceLines->addWidget(balanceLine(QStringLiteral("course-total"), QStringLiteral("Anlaşılan toplam"),
                                              money(plan.totalPriceCents), colors::slate700));
    else
        m_balanceLines->addWidget(balanceLine(QStringLiteral("course-total"),
                                              QStringLiteral("Alınan derslerin toplam ücreti"),
                                              amount(f.debt.accruedCents()), colors::slate700));
}

// The single way to change the shown month after construction. The value is brought within the
// calendar's limits before anything is drawn from it.
void EnrollmentWorkspace::setCalendar(const QDate &first)
{
    m_calendar = boundedCalendarMonth(first);
    refreshCalendar();
}

// Marks the card and moves the calendar to that education month. Months count from 1, so month 3
// of a plan starting in March shows May. Cards are found by the object name given in
// rebuildMonthCards; the two formats must stay the same.
void EnrollmentWorkspace::selectMonth(int month)
{
    m_selectedMonth = month;
    for (QAbstractButton *button : m_monthCards) {
        auto *cardButton = static_cast<MonthCard *>(button);
        cardButton->selected = cardButton->objectName() == QStringLiteral("course-month-%1").arg(month);
        cardButton->update();
    }
    setCalendar(baseMonth().addMonths(month - 1));
}

// Removes the marking but leaves the calendar on the month it shows, so clearing the chip does not
// make the view jump.
void EnrollmentWorkspace::clearSelection()
{
    m_selectedMonth.reset();
    for (QAbstractButton *button : m_monthCards) {
        static_cast<MonthCard *>(button)->selected = false;
        button->update();
    }
    refreshCalendar();
}

// Fits the page to its width: panels side by side from 950 on, the row height of the calendar, and
// the columns of the month cards. It can run repeatedly, as placeMonthCards stops early when the
// column count is unchanged.
void EnrollmentWorkspace::applyWidth()
{
    m_panels->setDirection(width() >= 950 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    const double scale = widgetTextScale(this);
    // Before the grid is on screen its own width means nothing, so the page's width serves until
    // then.
    const int gridWidth = m_grid->width() > 0 && m_grid->isVisible() ? m_grid->width() : width();
    // Rows grow with the text scale so the cells still hold their text. At a scale of 1.25 a grid
    // 400 wide gets rows of 60, and one 420 wide gets 87.5, rounded to 88.
    m_grid->setRowHeight(int(std::lround((gridWidth >= 420 ? 70 : 48) * scale)));
    placeMonthCards();
}

void EnrollmentWorkspace::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyWidth();
    // The grid's own width is known only after the layout ran.
    QTimer::singleShot(0, this, [this] { applyWidth(); });
}

// Pushes the page and wraps the caller's onBack so that the page also closes itself. The callback
// is needed before the page exists, so both share a holder that is filled in right after
// construction.
QCoro::Task<> openEnrollmentWorkspace(Navigator &navigator, EnrollmentWorkspace::Params params)
{
    // "Tüm eğitimler" closes the page after telling the caller.
    auto page = std::make_shared<QPointer<EnrollmentWorkspace>>();
    params.onBack = [page, nav = QPointer<Navigator>(&navigator), back = std::move(params.onBack)] {
        if (back)
            back();
        // The caller's callback may already have closed the page or the navigator; both pointers
        // turn null then and the pop is skipped.
        if (nav && *page)
            nav->popRoute(*page);
    };
    auto *workspace = new EnrollmentWorkspace(std::move(params));
    *page = workspace;
    co_await navigator.pushPage(workspace);
}

} // namespace kav
