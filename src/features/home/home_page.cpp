/*
 * Shows the dashboard: three figures, the grade chart, two lists of students who owe money, the
 * newest students and the latest messages. The lasting widgets are built once, and after that
 * every change of a watched provider is gathered into one queued rebuild. A rebuild first takes
 * over the delivered lists for the selected branch, then computes the shared figures, and then
 * refills the sections whose inputs differ from the last ones. That order matters, since the
 * sections read the figures and the held lists as members. Clicks lead to a dialog, a student's
 * page or one of the hooks given by the owner.
 */
#include "features/home/home_page.h"

#include "app/progress_indicator.h"
#include "core/formatters/display_text.h"
#include "core/formatters/money_text.h"
#include "core/formatters/shown_text.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "core/support/free_heap.h"
#include "core/support/lag_marks.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/text_scale.h"
#include "core/widgets/theme.h"
#include "features/home/grade_distribution_chart.h"
#include "features/home/home_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kav {

namespace {

// For the figures and the sections this is the spacing of the row, and the section widths are
// computed with it too; the two uses must agree, or the columns no longer fit side by side.
constexpr int kGap = 12;
constexpr int kPageMargin = 20;

// The parent may be null: the section content is partly built without one and gets its owner when
// it is put in place.
QLabel *messageLabel(const QString &text, QWidget *parent, const QString &name = {})
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAccessibleName(text);
    label->setWordWrap(true);
    Theme::setTextRole(label, TextRole::Muted);
    return label;
}

QProgressBar *thinProgress(QWidget *parent, const QString &name)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(name);
    // An equal minimum and maximum turn the bar into Qt's busy indicator, which shows activity
    // without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    bar->setAccessibleName(QStringLiteral("Yükleniyor"));
    return bar;
}

// The rows may come without a parent; adding them to the layout makes the box their owner, so
// deleting the box deletes them all.
QWidget *rowList(const QList<QWidget *> &rows, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QWidget *row : rows)
        layout->addWidget(row);
    return box;
}

// The upper-case first character of the first name, by the plain mapping.
QString initialOf(const StudentOverview &o)
{
    // QString::toUpper does not follow the system language, so a leading "i" becomes "I" and not
    // the dotted Turkish capital.
    return o.firstName.isEmpty() ? QString() : o.firstName.left(1).toUpper();
}

} // namespace

HomePage::HomePage(ProviderScope &scope, std::function<void()> onShowAllStudents, QString fullName, Hooks hooks,
                   QWidget *parent)
    : QWidget(parent)
    , m_scope(scope)
    , m_onShowAllStudents(std::move(onShowAllStudents))
    , m_fullName(std::move(fullName))
    , m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("page-home"));
    // Must come before the first rebuild, which uses the cards, sections and chart without
    // checking them for null.
    buildFrame();
    auto watch = [this](StreamProviderBase &provider) {
        connect(&provider, &StreamProviderBase::changed, this, &HomePage::scheduleRebuild);
    };
    watch(m_scope.studentOverviewsProvider());
    watch(m_scope.allPaymentsProvider());
    watch(m_scope.recentWhatsappHistoryProvider());
    watch(m_scope.branchesProvider());
    connect(&m_scope.selectedBranchIdProvider(), &SelectedBranchNotifier::valueChanged, this,
            &HomePage::scheduleRebuild);
    // The first fill runs directly and not through the queue, so the page has its texts and states
    // as soon as it is constructed.
    rebuild();
}

HomePage::~HomePage() = default;

// Gives null for an index outside the row. The cast relies on buildFrame putting nothing but
// StatCard widgets into this row.
StatCard *HomePage::statCard(int index) const
{
    const auto &cards = m_figuresRow->widgets();
    return index >= 0 && index < cards.size() ? static_cast<StatCard *>(cards[index]) : nullptr;
}

// Creates the parts that stay for the life of the page. Texts, figures and section contents are
// left to rebuild, so handlers connected here must look up their data at the moment of the click.
void HomePage::buildFrame()
{
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("home-scroll"));
    // The content follows the width of the viewport. With the horizontal bar off as well,
    // everything inside has to wrap or shrink to fit.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to the page's controls; the view follows the focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setAccessibleName(QStringLiteral("Ana Sayfa"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("home-content"));
    auto *layout = new QVBoxLayout(m_content);
    layout->setSpacing(kGap + 4);
    layout->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);

    m_welcome = new WelcomeBanner(m_content);
    layout->addWidget(m_welcome);

    m_figuresRow = new WrapRow([](int width, int) { return int(statCardWidth(width)); }, kGap, m_content);
    m_figuresRow->setObjectName(QStringLiteral("home-figures"));
    // The last field is a pointer to a member of HomeFigures, not a selection. Each card can so be
    // wired before any figures exist and still open the students that are current when it is
    // clicked.
    struct Figure {
        HomeIcon icon;
        const char *label;
        QRgb accent;
        OverviewSelection HomeFigures::*students;
    } figures[] = {
        {HomeIcon::people, "Eğitimi Devam Eden", colors::slate700, &HomeFigures::continuing},
        {HomeIcon::sparkle, "Bugün Yeni Kayıt", colors::indigo500, &HomeFigures::registeredToday},
        {HomeIcon::banknotes, "Bugün Alınan Ödeme", colors::green600, &HomeFigures::paidTodayStudents},
    };
    // The order of the cards is fixed by this loop, and rebuild sets their values by the same
    // positions 0 to 2.
    int index = 0;
    for (const Figure &f : figures) {
        const QString label = QString::fromUtf8(f.label);
        auto *card = new StatCard(f.icon, label, QColor(f.accent), m_figuresRow);
        card->setObjectName(QStringLiteral("home-stat-%1").arg(index++));
        // The label and the member pointer are captured by value, because the array they come from
        // ends with this function.
        connect(card, &QAbstractButton::clicked, this,
                [this, label, students = f.students] { _showStudents(this, label, m_figures.*students); });
        m_figuresRow->addWidget(card);
    }
    layout->addWidget(m_figuresRow);

    m_sectionsRow = new WrapRow(
        [this](int width, int index) {
            // The gaps are taken off before the division: 1000 wide with two columns gives (1000 -
            // 12) / 2 = 494, and 1200 with three gives (1200 - 24) / 3 = 392. With two columns the
            // third section would stand alone in its line, so it gets the full width.
            const int k = sectionColumns(widgetTextScale(this), width);
            const int column = (width - kGap * (k - 1)) / k;
            return index == 2 && k == 2 ? width : column;
        },
        kGap, m_content);
    m_sectionsRow->setObjectName(QStringLiteral("home-sections"));
    auto *grades = new DashboardSection(QStringLiteral("Sınıf Dağılımı"), HomeIcon::barChart, m_sectionsRow);
    grades->setObjectName(QStringLiteral("home-grades"));
    // Starts without counts, which come with the first rebuild. The students of a clicked grade
    // are picked from the list held at that moment.
    m_chart = new GradeDistributionChart(
        {}, [this](const QString &label) { _showStudents(this, label, continuingOfGrade(m_overviews, label)); });
    grades->setContent(m_chart);
    m_finished =
        new DashboardSection(QStringLiteral("Eğitimi Biten, Borcu Kalanlar"), HomeIcon::warning, m_sectionsRow);
    m_finished->setObjectName(QStringLiteral("home-finished-with-balance"));
    m_debtors = new DashboardSection(QStringLiteral("Cari Borcu Olan Öğrenciler"), HomeIcon::wallet, m_sectionsRow);
    m_debtors->setObjectName(QStringLiteral("home-current-debtors"));
    // The order counts: the width rule above treats the widget at position 2, the debtors,
    // differently from the others.
    m_sectionsRow->addWidget(grades);
    m_sectionsRow->addWidget(m_finished);
    m_sectionsRow->addWidget(m_debtors);
    layout->addWidget(m_sectionsRow);

    // Newest students: a header that wraps on narrow widths, a divider, the rows.
    m_newest = new QWidget(m_content);
    m_newest->setObjectName(QStringLiteral("home-newest"));
    Theme::setCard(m_newest);
    auto *newest = new QVBoxLayout(m_newest);
    newest->setContentsMargins(spacing::lg, spacing::md, spacing::lg, spacing::lg);
    newest->setSpacing(spacing::sm);
    // At a width of 500 the title gets 500 - 150 - 12 = 338, which leaves 162 for the button's 150
    // and the gap. Below 420 the title takes the whole line and the button moves under it.
    auto *header = new WrapRow(
        [](int width, int index) {
            // Title beside the button while both fit, else one above the other.
            return index == 0 ? (width >= 420 ? width - 150 - kGap : width) : 150;
        },
        spacing::xs, m_newest);
    auto *titleBox = new QWidget(header);
    auto *titleRow = new QHBoxLayout(titleBox);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(spacing::sm);
    auto *icon = new QLabel(titleBox);
    icon->setPixmap(homeIconPixmap(HomeIcon::history, Theme::scheme().primary, 20));
    auto *title = new QLabel(QStringLiteral("Son Eklenen Öğrenciler"), titleBox);
    title->setAccessibleName(title->text());
    title->setFont(Theme::font(typeSize::title, QFont::Bold));
    titleRow->addWidget(icon);
    titleRow->addWidget(title, 1);
    auto *all = new QPushButton(QStringLiteral("Tümünü Gör"), header);
    all->setObjectName(QStringLiteral("home-show-all-students"));
    all->setAccessibleName(all->text());
    Theme::setVariant(all, ButtonVariant::Text);
    // The callback is optional; without it the button is shown but a click does nothing.
    connect(all, &QPushButton::clicked, this, [this] {
        if (m_onShowAllStudents)
            m_onShowAllStudents();
    });
    header->addWidget(titleBox);
    header->addWidget(all);
    newest->addWidget(header);
    auto *divider = new QFrame(m_newest);
    divider->setFixedHeight(1);
    divider->setStyleSheet(
        QStringLiteral("background-color: %1; border: none;").arg(Theme::scheme().outlineVariant.name()));
    newest->addWidget(divider);
    layout->addWidget(m_newest);

    m_messages = new DashboardSection(QStringLiteral("Son WhatsApp Mesajları"), HomeIcon::chat, m_content);
    m_messages->setObjectName(QStringLiteral("home-whatsapp"));
    layout->addWidget(m_messages);
    // Takes up the spare height, so on a tall window the sections stay together at the top and are
    // not stretched apart.
    layout->addStretch(1);
    // Comes last, when the content has its layout; the scroll area takes ownership of it here.
    m_scroll->setWidget(m_content);
}

void HomePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeContent();
}

// Runs on every resize and at the end of every rebuild. A viewport 200 wider than maxContentWidth
// gets 100 on each side; in a narrower one the half falls below kPageMargin, or even below zero,
// and kPageMargin stands. The margins are set only when the side differs, which spares a layout
// pass.
void HomePage::placeContent()
{
    // Centred and at most maxContentWidth wide.
    const int available = m_scroll->viewport()->width();
    const int side = std::max(kPageMargin, (available - maxContentWidth) / 2);
    const QMargins margins = m_content->layout()->contentsMargins();
    if (margins.left() != side)
        m_content->layout()->setContentsMargins(side, kPageMargin, side, kPageMargin);
}

// Gathers changes: when a branch switch makes the selection and several streams signal in one turn
// of the event loop, one rebuild follows. The page is the timer's context, so a queued run is
// dropped if the page is destroyed first.
void HomePage::scheduleRebuild()
{
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the work, so that a change signalled during the rebuild queues another
        // one and is not lost.
        m_rebuildQueued = false;
        rebuild();
    });
}

// Brings the whole page in line with the providers. It can be called at any time and as often as
// needed, because each costly part is compared with its last inputs first.
void HomePage::rebuild()
{
    const QString branch = m_scope.selectedBranchIdProvider().value();
    // The lists replaced below are held in several inputs as well: the last holder is this.
    const LetGoOnPoolAfter previous{m_overviews, m_payments, m_messagesList};
    auto &overviewStream = m_scope.studentOverviewsProvider();
    auto &paymentStream = m_scope.allPaymentsProvider();
    auto &messageStream = m_scope.recentWhatsappHistoryProvider();
    auto &branchStream = m_scope.branchesProvider();
    // The last list delivered stands while its stream of the same branch loads again or
    // fails; another branch's list never does.
    auto take = [&branch](const auto &stream, auto &held, QString &heldBranch) {
        // With a list of branch A held, a reload of A without data leaves both values alone. After
        // a switch to B, the stored branch no longer matches and the list is dropped until B
        // delivers its own.
        if (stream.hasData() && stream.value()) {
            held = stream.value();
            heldBranch = branch;
        } else if (heldBranch != branch) {
            held.reset();
        }
    };
    take(overviewStream, m_overviews, m_overviewsBranch);
    take(paymentStream, m_payments, m_paymentsBranch);
    take(messageStream, m_messagesList, m_messagesBranch);
    // Kept without a branch of its own, since the name of whichever branch is selected is looked
    // up in this list.
    if (branchStream.hasData() && branchStream.value())
        m_branches = branchStream.value();

    // Static, so that the references below have something lasting to refer to while nothing is
    // held. As both sides of the choice are then existing vectors, no list is copied.
    static const std::vector<StudentOverview> kNoOverviews;
    static const std::vector<db::Payment> kNoPayments;
    const std::vector<StudentOverview> &overviews = m_overviews ? *m_overviews : kNoOverviews;
    // Read once, so the figures, their day number and the date in the banner agree even when
    // midnight passes during the rebuild.
    const QDateTime now = m_scope.clock().now().toLocalTime();
    // Set anew only when a change can show: a sibling or a parent of the contents may be
    // looking at them (hover, focus), and remaking costs a layout pass of every row.
    auto changed = [](Inputs &last, Inputs inputs) {
        // A call that returns true has already stored the new inputs, so the caller must refill
        // its part right then; the next call with the same inputs returns false.
        if (last == inputs)
            return false;
        last = std::move(inputs);
        return true;
    };
    // The day number is among the inputs because some figures count what happened today: the first
    // rebuild after midnight computes them again even from unchanged lists.
    if (changed(m_figuresInputs, {m_overviews, m_payments, now.date().toJulianDay()}))
        m_figures = homeFigures(m_overviews, m_payments ? *m_payments : kNoPayments, now);
    // Marks the first moment both lists are there, once in the life of the page.
    if (!m_figuresNoted && m_overviews && m_payments) {
        m_figuresNoted = true;
        noteLagMark("home-figures");
    }
    // Tells the outside once that waiting for the figures is over, either because both lists
    // arrived or because one of their streams failed. Without the error cases a listener would
    // wait on after a failed load.
    if (!m_figuresSettled && (m_figuresNoted || overviewStream.hasError() || paymentStream.hasError())) {
        m_figuresSettled = true;
        Q_EMIT firstFiguresSettledNow();
    }

    // Until the branches have been delivered the banner shows the fallback name; the rebuild that
    // follows their arrival replaces it.
    const QString branchName = m_branches ? homeBranchName(*m_branches, branch) : kFallbackBranchName;
    m_welcome->setTexts(QStringLiteral("Hoş Geldiniz, ") + m_fullName + QStringLiteral("!"),
                        dateText(now.date()) + QStringLiteral(" • ") + branchName + QStringLiteral(" Şubesi Yönetimi"));
    // The positions match the order in which buildFrame adds the cards.
    statCard(0)->setValue(QString::number(m_figures.continuing.size()));
    statCard(1)->setValue(QString::number(m_figures.registeredToday.size()));
    statCard(2)->setValue(figureText(m_figures.paidTodayCents, financeMoney));

    m_chart->setCounts(m_figures.gradeCounts);
    if (changed(m_finishedInputs, {m_overviews, nullptr, 0}))
        m_finished->setContent(finishedContent());

    // Current debtors: the right first, then the stream's state, then the list.
    enum DebtorsState { denied, failed, loading, listed };
    // The checks run from strongest to weakest. A missing right hides everything, and an error is
    // shown even when an older list is still held. Loading counts only while no list is held, so a
    // reload leaves the rows standing.
    DebtorsState debtorsState = listed;
    if (!m_scope.databaseProvider().can(QStringLiteral("view_finance")))
        debtorsState = denied;
    else if (overviewStream.hasError())
        debtorsState = failed;
    else if (overviewStream.isLoading() && !m_overviews)
        debtorsState = loading;
    // The list is passed as an input just in the listed state. A new list therefore does not
    // remake the message for a missing right or an error, while a change of state does remake the
    // content.
    if (changed(m_debtorsInputs, {debtorsState == listed ? m_overviews : nullptr, nullptr, debtorsState})) {
        QWidget *debtors;
        if (debtorsState == denied)
            debtors = messageLabel(QStringLiteral("Cari borçları görüntüleme yetkiniz bulunmuyor."), m_debtors,
                                   QStringLiteral("home-current-debtors-denied"));
        else if (debtorsState == failed)
            debtors = messageLabel(QStringLiteral("Cari borç bilgileri yüklenemedi."), m_debtors,
                                   QStringLiteral("home-current-debtors-error"));
        else if (debtorsState == loading)
            debtors = thinProgress(m_debtors, QStringLiteral("home-current-debtors-loading"));
        else
            debtors = debtorsContent(m_figures.currentDebtors);
        m_debtors->setContent(debtors);
    }

    // The spinner is for a load with nothing to show yet; during a reload the held rows stay.
    const bool newestLoading = overviewStream.isLoading() && !m_overviews;
    if (changed(m_newestInputs, {m_overviews, nullptr, newestLoading}))
        fillNewest(newestLoading, overviews);
    enum MessagesState { messagesFailed, messagesLoading, messagesListed };
    const MessagesState messagesState =
        messageStream.hasError() ? messagesFailed : (!m_messagesList ? messagesLoading : messagesListed);
    const bool messagesShown = messagesState == messagesListed;
    // The overviews are an input as well, because the title of each message is the student's name
    // looked up in them. When they arrive after the messages, the rows are made again with the
    // names.
    if (changed(m_messagesInputs,
                {messagesShown ? m_messagesList : nullptr, messagesShown ? m_overviews : nullptr, messagesState})) {
        if (messagesState == messagesFailed)
            m_messages->setContent(messageLabel(QStringLiteral("Mesaj geçmişi yüklenemedi."), m_messages,
                                                QStringLiteral("home-whatsapp-error")));
        else if (messagesState == messagesLoading)
            m_messages->setContent(thinProgress(m_messages, QStringLiteral("home-whatsapp-loading")));
        else
            m_messages->setContent(messagesContent(overviews));
    }
    placeContent();
}

// Reads the figures, so it has to run after they are computed. At most rowsShown students are
// listed, in the order of the selection.
QWidget *HomePage::finishedContent()
{
    const auto &list = m_figures.finishedWithBalance;
    if (list.empty())
        return messageLabel(QStringLiteral("Bu durumda öğrenci bulunmuyor."), nullptr,
                            QStringLiteral("home-finished-empty"));
    QList<QWidget *> rows;
    for (std::size_t i = 0; i < list.size() && i < std::size_t(rowsShown); ++i) {
        const StudentOverview &o = list[i];
        HomeRowContent content;
        content.studentId = o.id;
        content.title = studentFullName(o);
        content.lines = {{o.gradeLevel.value_or(QStringLiteral("-"))}};
        content.trailing = currencyText(o.balanceCents);
        auto *row = new HomeRow(content);
        row->setObjectName(QStringLiteral("home-finished-") + o.id);
        // The id is copied into the handler, since the student it is read from belongs to figures
        // that a later rebuild can replace.
        connect(row, &QAbstractButton::clicked, this, [this, id = o.id] { _open(QPointer<QWidget>(this), id); });
        rows << row;
    }
    return rowList(rows, nullptr);
}

// The summary covers the whole selection by count and amount, while the rows below stop at
// rowsShown. The button for the full list appears only when something was left out.
QWidget *HomePage::debtorsContent(const OverviewSelection &debtors)
{
    if (debtors.empty())
        return messageLabel(QStringLiteral("Cari borcu olan öğrenci bulunmuyor."), nullptr,
                            QStringLiteral("home-current-debtors-empty"));
    QList<QWidget *> rows;
    auto *summary = new QLabel(QString::number(debtors.size()) + QStringLiteral(" öğrenci • ") +
                               figureText(m_figures.currentDebtCents, financeMoney) + QStringLiteral(" cari borç"));
    summary->setObjectName(QStringLiteral("home-current-debtors-summary"));
    summary->setAccessibleName(summary->text());
    summary->setWordWrap(true);
    summary->setFont(Theme::font(typeSize::body, QFont::Bold));
    rows << summary;
    for (std::size_t i = 0; i < debtors.size() && i < std::size_t(rowsShown); ++i)
        rows << _currentDebtRow(debtors[i], [this, id = debtors[i].id] { _open(QPointer<QWidget>(this), id); });
    if (debtors.size() > std::size_t(rowsShown)) {
        auto *more =
            new QPushButton(QStringLiteral("Tümünü Gör (") + QString::number(debtors.size()) + QStringLiteral(")"));
        more->setObjectName(QStringLiteral("home-current-debtors-all"));
        more->setAccessibleName(more->text());
        Theme::setVariant(more, ButtonVariant::Text);
        // The handler keeps its own copy of the selection, so the dialog lists the same debtors as
        // the number on the button.
        connect(more, &QPushButton::clicked, this, [this, debtors] { _showCurrentDebtors(this, debtors); });
        // The button sits in a line of its own with a stretch behind it; placed straight into the
        // column it could be drawn out to the full width.
        auto *line = new QWidget;
        auto *lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(0, 0, 0, 0);
        lineLayout->addWidget(more);
        lineLayout->addStretch(1);
        rows << line;
    }
    return rowList(rows, nullptr);
}

// Shared by the section on the page and the dialog with all debtors, so a change here shows in
// both.
HomeRowContent currentDebtRowContent(const StudentOverview &o)
{
    HomeRowContent content;
    content.studentId = o.id;
    content.title = studentFullName(o);
    content.lines = {{oneDecimalText(o.attendedLessons) + QStringLiteral(" eğitim günü • ") +
                      QString::number(o.attendedHours) + QStringLiteral(" saat")},
                     {currencyText(o.dueCents) + QStringLiteral(" cari borç"), true}};
    content.chevron = true;
    return content;
}

// The row is the context of its own connection, so the tap handler lives exactly as long as the
// row. The caller decides what a tap does.
HomeRow *HomePage::_currentDebtRow(const StudentOverview &o, std::function<void()> onTap) const
{
    auto *row = new HomeRow(currentDebtRowContent(o));
    row->setObjectName(QStringLiteral("home-current-debtor-") + o.id);
    connect(row, &QAbstractButton::clicked, row, std::move(onTap));
    return row;
}

// Swaps the part under the divider for a spinner, an empty note or the rows. Unlike the other
// sections, this one has no setContent and looks after the old body itself.
void HomePage::fillNewest(bool loading, const std::vector<StudentOverview> &overviews)
{
    auto *layout = static_cast<QVBoxLayout *>(m_newest->layout());
    if (m_newestBody) {
        layout->removeWidget(m_newestBody);
        // Deletion waits for the event loop, since the old body may still be handling an event.
        // Out of the layout but not yet deleted, it would stay painted at its old place if it were
        // not hidden.
        m_newestBody->hide();
        m_newestBody->deleteLater();
    }
    if (loading) {
        m_newestBody = new QWidget(m_newest);
        auto *box = new QHBoxLayout(m_newestBody);
        box->addWidget(new CircularProgressIndicator(28, m_newestBody), 0, Qt::AlignCenter);
    } else if (overviews.empty()) {
        auto *label =
            messageLabel(QStringLiteral("Kayıtlı öğrenci bulunmuyor."), m_newest, QStringLiteral("home-newest-empty"));
        label->setAlignment(Qt::AlignCenter);
        m_newestBody = label;
    } else {
        QList<QWidget *> rows;
        // Takes the first entries as they come and does not sort, so the section relies on the
        // list being ordered newest first.
        for (std::size_t i = 0; i < overviews.size() && i < std::size_t(newestShown); ++i) {
            const StudentOverview &o = overviews[i];
            HomeRowContent content;
            content.studentId = o.id;
            content.avatar = initialOf(o);
            content.title = studentFullName(o);
            // The parts are joined, so a student without a grade gets the date alone and no
            // leading dot.
            QStringList subtitle;
            if (o.gradeLevel)
                subtitle << *o.gradeLevel;
            subtitle << dateText(o.registrationDate);
            content.lines = {{subtitle.join(QStringLiteral(" • "))}};
            content.chevron = true;
            auto *row = new HomeRow(content);
            row->setObjectName(QStringLiteral("home-newest-") + o.id);
            connect(row, &QAbstractButton::clicked, this, [this, id = o.id] { _open(QPointer<QWidget>(this), id); });
            rows << row;
        }
        m_newestBody = rowList(rows, m_newest);
    }
    layout->addWidget(m_newestBody);
    // A child created under a parent that is already on screen starts hidden, so it has to be
    // shown explicitly.
    m_newestBody->show();
}

// Needs a held message list, which it reads without a check; rebuild calls it in the listed state
// alone.
QWidget *HomePage::messagesContent(const std::vector<StudentOverview> &overviews)
{
    if (m_messagesList->empty())
        return messageLabel(QStringLiteral("Henüz mesaj geçmişi yok."), nullptr, QStringLiteral("home-whatsapp-empty"));
    QList<QWidget *> rows;
    for (const db::WhatsappMessageHistoryData &message : *m_messagesList) {
        // A message can belong to a student who is not among the overviews, or the overviews may
        // not have arrived yet; the row then carries a general title and still opens by its id.
        const auto student = std::find_if(overviews.begin(), overviews.end(),
                                          [&](const StudentOverview &o) { return o.id == message.studentId; });
        HomeRowContent content;
        content.studentId = message.studentId;
        content.title = student == overviews.end()
                            ? QStringLiteral("Öğrenci")
                            : shownText(student->firstName + QLatin1Char(' ') + student->lastName);
        content.lines = {{recipientLabel(message.recipientType) + QStringLiteral(" • ") + dateTimeText(message.sentAt)},
                         {shownText(message.messageContent), false, 3}};
        auto *row = new HomeRow(content);
        row->setObjectName(QStringLiteral("home-whatsapp-") + message.id);
        // The hook is optional, and without it the click has no effect. The id is copied because
        // the message list may be replaced while the row exists.
        connect(row, &QAbstractButton::clicked, this, [this, id = message.studentId] {
            if (m_hooks.showWhatsappWorkspace)
                m_hooks.showWhatsappWorkspace(this, id);
        });
        rows << row;
    }
    return rowList(rows, nullptr);
}

// The common way to a student's page from the rows here and in the dialogs. The arguments are
// taken by value, as they must outlast the caller while the coroutine is suspended.
QCoro::Task<> HomePage::_open(QPointer<QWidget> context, QString studentId)
{
    // The context is held weakly and can be null by now. The page is created after these checks,
    // so none is built without a navigator to receive it.
    Navigator *navigator = context ? Navigator::of(context) : nullptr;
    if (!navigator || !m_hooks.studentDetailPage)
        co_return;
    co_await navigator->pushPage(m_hooks.studentDetailPage(studentId));
}

} // namespace kav
