/*
 * Shows the student list of a branch: a toolbar with search and filters, the attendance alerts,
 * and the rows as a table or as cards, or a welcome card when the branch has no students. Students
 * are pushed in through setStudents, while the toolbar and column headers make a changed filter
 * and pass it to setFilter; both end in refresh, which sends the same filtered rows to the count,
 * alerts, table and cards. With a service chosen, the rows come from that service's own stream
 * instead of the pushed list. Column layouts are loaded per user and branch and saved one at a
 * time. The dialogs and row actions are coroutines, which check after waiting that the page still
 * exists before using it.
 */
#include "features/students/student_list_content.h"

#include "core/auth/auth_repository.h"
#include "core/education/record_status.h"
#include "core/formatters/money_text.h"
#include "core/formatters/shown_text.h"
#include "core/providers/provider_scope.h"
#include "core/support/error_text.h"
#include "core/support/errors.h"
#include "core/support/free_heap.h"
#include "core/widgets/accessible_role.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/field_parts.h"
#include "core/widgets/flow_layout.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/snack_bar.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/shell/shell_icons.h"
#include "features/students/attendance_alerts.h"
#include "features/students/plan_icons.h"
#include "features/students/student_cards.h"
#include "features/students/student_column_dialog.h"
#include "features/students/student_detail_page.h"
#include "features/students/student_list_density.h"
#include "features/students/student_list_icons.h"
#include "features/students/student_table_model.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace kav {

namespace {

// The key under which the destructor leaves the sorting and search memo in the scope and the
// constructor picks it up again, so both have to use this same name.
const QString kKeptMemo = QStringLiteral("student-list-memo");

constexpr qint64 kMessageMs = 4000;

const QString kRulesText = QStringLiteral(
    "Aynı şubede aktif ve silinmemiş başka bir öğrencinin TC kimlik numarası veya telefon numarasıyla yeni kayıt "
    "açılamaz. Silinen öğrenciler bu kısıta dahil değildir. Her eğitim planının süresi, aylık günleri ve ücreti ayrı "
    "hesaplanır. Ders günü süresi ve ödeme uyarıları, eğitim planına kaydedilen hizmet kurallarına göre belirlenir. "
    "Kapora toplam ücrete dahildir ve ikinci kez tahsilat sayılmaz. Yoklama ilerledikçe hak edilen ücret ve talep "
    "edilecek ödeme hesaplanır. Öğrencinin bütün eğitim ve tahsilat geçmişi kartında görüntülenir. Silinen kayıtlar "
    "geri dönüşüm kutusunda korunur.");

// An empty drop-down for the toolbar. It has no caption beside it, so the label is given as
// tooltip and accessible name; the entries come later from setOptions.
QComboBox *filterBox(const QString &label, const QString &name, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(name);
    box->setAccessibleName(label);
    box->setToolTip(label);
    box->setMinimumHeight(density::inputHeight);
    return box;
}

// Sets the items when they differ, keeping the chosen value (or the first entry).
void setOptions(QComboBox *box, const std::vector<std::pair<QString, QString>> &options, const QString &value)
{
    // Comparing first avoids rebuilding the drop-down on each refresh, which also runs for every
    // change of the search text. One differing value or text, or another count, rebuilds the whole
    // list.
    bool same = box->count() == int(options.size());
    for (int i = 0; same && i < box->count(); ++i)
        same = box->itemData(i).toString() == options[std::size_t(i)].first &&
               box->itemText(i) == options[std::size_t(i)].second;
    // Clearing, filling and selecting would each emit currentIndexChanged, which leads to
    // setFilter and from there back into refresh. Blocked, the box just mirrors the filter.
    const QSignalBlocker block(box);
    if (!same) {
        box->clear();
        for (const auto &[data, text] : options)
            box->addItem(text, data);
    }
    const int index = box->findData(value);
    box->setCurrentIndex(std::max(0, index));
}

// The first value of a student's plans: live, newest first.
QCoro::Task<std::vector<db::Enrollment>> firstPlans(AppDatabase &database, QString studentId)
{
    // The query lives in the coroutine's frame and is destroyed with it, so the live watch ends
    // once the first value has been copied out or the error thrown.
    std::unique_ptr<db::LiveQuery<std::vector<db::Enrollment>>> query(database.watchEnrollments(studentId));
    auto *q = query.get();
    // A failure is passed on as changed, so the single wait below wakes for a value and for an
    // error alike; without it a failing query would leave the caller waiting.
    QObject::connect(q, &db::LiveQueryBase::failed, q, [q] { Q_EMIT q->changed(); });
    q->start();
    // The wait is skipped when start has already brought a result, since a signal emitted before
    // the wait began would be missed.
    if (!q->hasValue() && !q->hasError())
        co_await qCoro(q, &db::LiveQueryBase::changed);
    if (q->hasError())
        std::rethrow_exception(q->error());
    co_return db::orEmpty(q->value());
}

// "Tamamlanacak Hizmeti Seçin": one button per plan; the index chosen, or none.
QCoro::Task<std::optional<int>> choosePlan(Navigator &navigator, QStringList options)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("student-plan-choice"));
    readAsDialog(content, QStringLiteral("Tamamlanacak Hizmeti Seçin"));
    content->setMinimumWidth(320);
    content->setMaximumWidth(480);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::sm);
    auto *title = new QLabel(QStringLiteral("Tamamlanacak Hizmeti Seçin"), content);
    title->setAccessibleName(title->text());
    Theme::setTextRole(title, TextRole::Headline);
    layout->addWidget(title);
    QPointer<Navigator> nav(&navigator);
    for (int i = 0; i < options.size(); ++i) {
        auto *option =
            dialogButton(options[i], QStringLiteral("student-plan-option-%1").arg(i), ButtonVariant::Outlined, content);
        // The button's position goes back as the dialog's result. The navigator is held weakly
        // because the click comes later, and the connection ends with the dialog's content.
        QObject::connect(option, &QPushButton::clicked, content, [nav, content, i] {
            if (nav)
                nav->popRoute(content, i);
        });
        layout->addWidget(option);
    }
    // A dialog closed without a choice gives an invalid value, which becomes none. The first plan
    // gives a valid 0, so the test must be on validity and not on the number.
    const QVariant chosen = co_await navigator.showDialog(content, true);
    if (!chosen.isValid())
        co_return std::nullopt;
    co_return chosen.toInt();
}

} // namespace

// Builds both pages and their connections but loads no students: rows appear once setStudents has
// been called. The toolbar is built before the table and cards, so nothing in its construction may
// run setFilter, which uses both.
StudentListContent::StudentListContent(ProviderScope &scope, Hooks hooks, QWidget *parent)
    : QWidget(parent)
    , m_scope(scope)
    , m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("student-list-content"));
    // The last visit's order and search texts: for the same list of students they are not made again.
    if (const auto kept = m_scope.takePageResult<StudentListMemo>(kKeptMemo))
        m_memo = *kept;
    // The search texts are folded a slice per turn once the list shows, before the first key.
    m_searchPrepare.setSingleShot(true);
    // With interval 0 each slice waits for the event loop to come round, so typing and painting go
    // on between slices. The handler restarts the timer until prepareSearch returns true.
    m_searchPrepare.setInterval(0);
    connect(&m_searchPrepare, &QTimer::timeout, this, [this] {
        if (!m_memo.prepareSearch(shownSource(), kSearchTextsPerTurn))
            m_searchPrepare.start();
    });
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages);

    // Parts are made inside their parents: a finished part given a parent later has its
    // whole tree styled again (the application's style sheet), its drop-downs' lists made.
    // The welcome card of a branch without students.
    m_welcome = new QWidget(m_pages);
    m_welcome->setObjectName(QStringLiteral("student-list-welcome"));
    {
        auto *layout = new QVBoxLayout(m_welcome);
        layout->addStretch(1);
        auto *card = new QFrame(m_welcome);
        Theme::setCard(card);
        card->setMaximumWidth(520);
        auto *cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
        cardLayout->setSpacing(spacing::md);
        auto *icon = new QLabel(card);
        icon->setPixmap(planIcon(PlanIcon::school, Theme::scheme().primary).pixmap(52, 52));
        icon->setAlignment(Qt::AlignCenter);
        cardLayout->addWidget(icon);
        auto *heading = new QLabel(QStringLiteral("İlk öğrenciyi ekleyerek başlayalım"), card);
        heading->setAccessibleName(heading->text());
        heading->setAlignment(Qt::AlignCenter);
        Theme::setTextRole(heading, TextRole::Title);
        cardLayout->addWidget(heading);
        auto *text = new QLabel(
            QStringLiteral("Kayıt bu cihazda hemen saklanır. İnternet geldiğinde güvenli biçimde eşitlenir."), card);
        text->setAccessibleName(text->text());
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        Theme::setTextRole(text, TextRole::Muted);
        cardLayout->addWidget(text);
        layout->addWidget(card, 0, Qt::AlignHCenter);
        layout->addStretch(1);
    }
    m_pages->addWidget(m_welcome);

    m_main = new QWidget(m_pages);
    auto *main = new QVBoxLayout(m_main);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    m_top = new QScrollArea(m_main);
    m_top->setObjectName(QStringLiteral("student-list-top"));
    m_top->setWidgetResizable(true);
    m_top->setFrameShape(QFrame::NoFrame);
    m_top->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_top->setFocusPolicy(Qt::NoFocus);
    m_top->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto *topBody = new QWidget;
    m_top->setWidget(topBody);
    auto *topLayout = new QVBoxLayout(topBody);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(8);
    buildToolbar(topBody);
    topLayout->addWidget(m_toolbar);
    m_alerts = new AttendanceAlerts([this](const QString &id) { _openStudent(id); }, topBody);
    topLayout->addWidget(m_alerts);
    topLayout->addSpacing(0);
    main->addWidget(m_top);
    main->addSpacing(8);

    m_hint = new QLabel(
        QStringLiteral("Fareyle sağa/sola sürükleyin • Sütun çizgilerini sürükleyerek genişliği ayarlayın"), m_main);
    m_hint->setObjectName(QStringLiteral("student-list-hint"));
    m_hint->setAccessibleName(m_hint->text());
    m_hint->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px; margin-bottom: 6px;").arg(QColor(colors::slate500).name()));
    main->addWidget(m_hint);

    // Table and cards both exist the whole time, and refresh gives both the same rows, so a width
    // change in resizeEvent just switches the visible one without filtering again.
    m_rows = new QStackedWidget(m_main);
    StudentTableCallbacks tableCallbacks;
    tableCallbacks.onSort = [this](const QString &key, bool ascending) { _sort(key, ascending); };
    tableCallbacks.onOpen = [this](const QString &id) { _openStudent(id); };
    tableCallbacks.onAction = [this](const StudentOverview &s, const QString &action) { _studentAction(s, action); };
    tableCallbacks.onResize = [this](const QString &key, double width) { _resizeColumn(key, width); };
    // Dragging a column edge calls _resizeColumn for each step, which changes the layout in
    // memory; the database is written here, when the drag ends.
    tableCallbacks.onResizeEnd = [this] { _persistColumns(branchId()); };
    m_table = new StudentTable(std::move(tableCallbacks), m_rows);
    m_cards = new StudentCards({[this](const QString &id) { _openStudent(id); },
                                [this](const StudentOverview &s, const QString &action) { _studentAction(s, action); }},
                               m_rows);
    m_rows->addWidget(m_table);
    m_rows->addWidget(m_cards);
    main->addWidget(m_rows, 1);
    m_pages->addWidget(m_main);

    connect(&m_scope.servicesProvider(), &StreamProviderBase::changed, this, &StudentListContent::refresh);
    connect(&m_scope.selectedBranchIdProvider(), &SelectedBranchNotifier::valueChanged, this,
            &StudentListContent::refresh);
}

StudentListContent::~StudentListContent()
{
    // Dropped when the students are read anew: the memo then holds a list no page shows.
    m_scope.keepPageResult(kKeptMemo, std::make_shared<const StudentListMemo>(std::move(m_memo)),
                           &m_scope.studentOverviewsProvider());
}

// Creates the controls first and connects their handlers last. Grades and services stay empty here
// because they depend on loaded data; refreshOptions fills them.
void StudentListContent::buildToolbar(QWidget *parent)
{
    m_toolbar = new QWidget(parent);
    m_toolbar->setObjectName(QStringLiteral("student-list-toolbar"));
    m_toolbarLayout = new FlowLayout(m_toolbar, 6, 6);
    m_toolbarLayout->setContentsMargins(0, 0, 0, 0);

    m_search = new QLineEdit(m_toolbar);
    m_search->setObjectName(QStringLiteral("student-search"));
    m_search->setPlaceholderText(QStringLiteral("Ad, soyad, telefon veya TC ara"));
    m_search->setAccessibleName(m_search->placeholderText());
    // The clear button shows only over a text; its icon is read from an image file, and a
    // first read looks the image plugins up: it is added once the list is up.
    QTimer::singleShot(0, m_search, [field = m_search] { enableClearButton(field); });
    m_search->setMinimumHeight(density::inputHeight);
    addSearchIcon(m_search, studentListIcon(StudentListIcon::search, Theme::scheme().onSurfaceVariant));
    m_toolbarLayout->addWidget(m_search);

    m_grade = filterBox(QStringLiteral("Sınıf"), QStringLiteral("student-grade-filter"), m_toolbar);
    m_status = filterBox(QStringLiteral("Filtre"), QStringLiteral("student-status-filter"), m_toolbar);
    m_service = filterBox(QStringLiteral("Hizmet"), QStringLiteral("student-service-filter"), m_toolbar);
    setOptions(m_status, statusFilterOptions(), m_filter.status);
    for (QComboBox *box : {m_grade, m_status, m_service})
        m_toolbarLayout->addWidget(box);
    // A combo builds its popup on its first font change, which a density change is: built a
    // turn after the page, resizing the window across the compact width only restyles it.
    QTimer::singleShot(0, this, [this] {
        for (QComboBox *box : {m_grade, m_status, m_service})
            box->view();
    });

    m_count = new QLabel(m_toolbar);
    m_count->setObjectName(QStringLiteral("student-count"));
    m_count->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border-radius: 14px; padding: 4px 12px;"
                       " font-weight: 600; }")
            .arg(Theme::scheme().secondaryContainer.name(), Theme::scheme().onSecondaryContainer.name()));
    m_count->setMinimumHeight(28);
    m_toolbarLayout->addWidget(m_count);

    m_help = new QToolButton(m_toolbar);
    m_help->setObjectName(QStringLiteral("student-rules-help"));
    m_help->setIcon(shellIcon(ShellIcon::help, Theme::scheme().onSurfaceVariant));
    m_help->setIconSize(QSize(20, 20));
    m_help->setAutoRaise(true);
    m_help->setFixedSize(density::iconButton + 4, density::iconButton + 4);
    m_help->setToolTip(QStringLiteral("Kayıt ve ödeme kuralları"));
    m_help->setAccessibleName(m_help->toolTip());
    m_toolbarLayout->addWidget(m_help);

    m_columns = new QPushButton(studentListIcon(StudentListIcon::columns, Theme::scheme().primary),
                                QStringLiteral("Kolonlar"), m_toolbar);
    m_columns->setObjectName(QStringLiteral("student-columns-button"));
    m_columns->setAccessibleName(QStringLiteral("Kolonlar"));
    Theme::setVariant(m_columns, ButtonVariant::Outlined);
    m_toolbarLayout->addWidget(m_columns);

    // Keys that arrive together filter once, with the text they leave.
    m_searchApply.setSingleShot(true);
    m_searchApply.setInterval(0);
    connect(&m_searchApply, &QTimer::timeout, this, [this] {
        // Each control changes one field in a copy of the filter and hands the copy to setFilter,
        // which needs the old and the new filter side by side to see what changed.
        StudentListFilter next = m_filter;
        next.search = m_search->text();
        setFilter(next);
    });
    // Each text change starts the single-shot timer anew, so three keys handled in one turn cause
    // one filtering with the final text. The overload without arguments is picked because
    // textChanged carries a string.
    connect(m_search, &QLineEdit::textChanged, &m_searchApply, qOverload<>(&QTimer::start));
    // Connects one drop-down to one field of the filter, named by a member pointer. Index -1 means
    // that nothing is selected, and the field then gets the fallback that stands for no
    // restriction.
    auto onBox = [this](QComboBox *box, QString StudentListFilter::*field, const QString &fallback) {
        connect(box, &QComboBox::currentIndexChanged, this, [this, box, field, fallback](int index) {
            StudentListFilter next = m_filter;
            next.*field = index < 0 ? fallback : box->itemData(index).toString();
            setFilter(next);
        });
    };
    onBox(m_grade, &StudentListFilter::grade, QString());
    onBox(m_status, &StudentListFilter::status, QStringLiteral("all"));
    onBox(m_service, &StudentListFilter::service, QString());
    connect(m_help, &QToolButton::clicked, this, [this] { _showRules(); });
    connect(m_columns, &QPushButton::clicked, this, [this] { _configureColumns(branchId()); });
    layoutToolbar();
}

QString StudentListContent::branchId() const
{
    return m_scope.selectedBranchIdProvider().value();
}

// Takes over a new list of the branch's students. The new list must be in place before refresh,
// which rebuilds the grades and rows from m_students.
void StudentListContent::setStudents(StudentOverviewList students)
{
    // The old list is held in the memo and the grade options too: the last holder is this.
    const LetGoOnPoolAfter previous{std::exchange(m_students, std::move(students))};
    refresh();
}

// The one way to change filter or order. An equal filter returns at once, so choosing the same
// entry again keeps the current page and scroll position. followService has to come before
// refresh, because refresh reads the rows from the source it selects.
void StudentListContent::setFilter(const StudentListFilter &filter)
{
    if (filter == m_filter)
        return;
    const bool serviceChanged = filter.service != m_filter.service;
    m_filter = filter;
    if (serviceChanged)
        followService();
    refresh();
    // Another filter or order starts the list from its first page.
    m_table->setPage(0);
    m_cards->scrollToTop();
}

void StudentListContent::_sort(const QString &key, bool ascending)
{
    StudentListFilter next = m_filter;
    next.sortKey = key;
    next.ascending = ascending;
    setFilter(next);
}

// Moves the subscription to the stream of the chosen service, or to none. The old connection must
// go first, or changes of the earlier service would still refresh the page.
void StudentListContent::followService()
{
    if (m_serviceConnection)
        disconnect(m_serviceConnection);
    m_serviceStream = nullptr;
    if (m_filter.service.isEmpty())
        return;
    auto &stream = m_scope.serviceStudentOverviewsProvider(m_filter.service);
    m_serviceStream = &stream;
    // Dropping the cached list makes shownSource copy the stream's new value during refresh. The
    // old list is held until the handler ends, as the memo may still refer to it until then.
    m_serviceConnection = connect(&stream, &StreamProviderBase::changed, this, [this] {
        const LetGoOnPoolAfter previous{std::exchange(m_serviceList, nullptr)};
        refresh();
    });
    // The cached list belongs to the previous service. When the service filter is cleared it may
    // stay, since shownSource reads it only with a service set and the next choice passes through
    // here.
    m_serviceList.reset();
}

StudentRowList StudentListContent::_filtered()
{
    return m_memo.filtered(shownSource(), m_filter);
}

bool StudentListContent::searchPrepared()
{
    return m_memo.searchPrepared(shownSource());
}

// The list that filtering starts from: the pushed students, or the chosen service's overviews. The
// service's value is copied once and kept, so repeated calls between two stream changes hand the
// memo the same list object and not a fresh copy.
StudentOverviewList StudentListContent::shownSource()
{
    StudentOverviewList source = m_students;
    if (!m_filter.service.isEmpty()) {
        // The service's own overviews; empty until its stream has a value.
        if (!m_serviceList)
            m_serviceList = std::make_shared<const std::vector<StudentOverview>>(
                m_serviceStream && m_serviceStream->hasData() && m_serviceStream->value()
                    ? *m_serviceStream->value()
                    : std::vector<StudentOverview>());
        source = m_serviceList;
    }
    return source;
}

bool StudentListContent::showsWelcome() const
{
    return m_pages->currentWidget() == m_welcome;
}

// The inner stack keeps its current widget while the welcome page is shown, so asking it alone
// could report a table nobody sees.
bool StudentListContent::showsTable() const
{
    return !showsWelcome() && m_rows->currentWidget() == m_table;
}

// Brings the three drop-downs in line with the data and the current filter. The entries with an
// empty value, first in grades and services, mean no restriction and are also what setOptions
// falls back to.
void StudentListContent::refreshOptions()
{
    // The grades change only with the list, not with each keystroke.
    if (m_gradesOf != m_students || m_gradeItems.empty()) {
        m_gradesOf = m_students;
        m_gradeItems = {{QString(), QStringLiteral("Tüm Sınıflar")}};
        // Both arms name a list, so neither is copied (a temporary in one arm copies the other).
        static const std::vector<StudentOverview> none;
        for (const QString &grade : gradeOptions(m_students ? *m_students : none))
            m_gradeItems.emplace_back(grade, grade);
    }
    setOptions(m_grade, m_gradeItems, m_filter.grade);
    std::vector<std::pair<QString, QString>> services = {{QString(), QStringLiteral("Tüm Hizmetler")}};
    const auto &serviceStream = m_scope.servicesProvider();
    if (serviceStream.hasData() && serviceStream.value())
        for (const db::Service &service : *serviceStream.value())
            services.emplace_back(service.id, service.name);
    setOptions(m_service, services, m_filter.service);
    setOptions(m_status, statusFilterOptions(), m_filter.status);
}

// Redraws everything from the current state and may be called at any time. Until a list has
// arrived it leaves the page as it is. The welcome page depends on the unfiltered list: 30
// students with no match for the search still show the main page, with "0 öğrenci".
void StudentListContent::refresh()
{
    const QString branch = branchId();
    // Loading waits for the next turn because it ends in another refresh. Several refreshes may
    // queue several loads; the first marks the branch as loaded and the others return at once.
    if (m_loadedBranch != branch)
        QTimer::singleShot(0, this, [this] { _loadColumnPreferences(branchId()); });
    if (!m_students)
        return;
    if (m_students->empty()) {
        m_pages->setCurrentWidget(m_welcome);
        return;
    }
    m_pages->setCurrentWidget(m_main);
    refreshOptions();
    const StudentRowList rows = _filtered();
    m_count->setText(QStringLiteral("%1 öğrenci").arg(rows->size()));
    m_count->setAccessibleName(m_count->text());
    // The user is unknown until the column layout has been loaded; the refresh at the end of that
    // load passes it to the alerts.
    m_alerts->setInputs(m_layoutUser, branch, rows);
    m_table->setData(rows, m_layout, m_filter.sortKey, m_filter.ascending);
    m_cards->setStudents(rows);
    // Must follow setInputs, since the number of alerts decides how tall the top part wants to be.
    fitTop();
    if (!m_memo.searchPrepared(shownSource()))
        m_searchPrepare.start();
}

// Density and hint follow the width of the window, while the choice of table or cards follows the
// width of this body, which a side navigation can make much narrower. The top is fitted last
// because density and control widths change how the toolbar wraps.
void StudentListContent::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyDensity(window()->width() >= compactMinWindowWidth);
    layoutToolbar();
    fitTop();
    m_hint->setVisible(window()->width() >= hintMinWindowWidth);
    m_rows->setCurrentWidget(width() >= tableMinWidth ? static_cast<QWidget *>(m_table) : m_cards);
}

void StudentListContent::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window may grow or shrink while the body keeps its width (a navigation that opens
    // or closes beside it).
    if (m_window != window()) {
        // The page may have been moved to another window since it was last shown. The filter is
        // taken off the old one so that its resizing no longer reaches this page.
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = window();
        m_window->installEventFilter(this);
    }
    followWindow();
}

// Only watches: the window's resize is passed on to the base class and not consumed.
bool StudentListContent::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        followWindow();
    return QWidget::eventFilter(watched, event);
}

void StudentListContent::followWindow()
{
    const int window = this->window()->width();
    applyDensity(window >= compactMinWindowWidth);
    m_hint->setVisible(window >= hintMinWindowWidth);
    fitTop();
}

void StudentListContent::fitTop()
{
    // As tall as the toolbar and alerts need, at most 55 % of the body; it scrolls beyond.
    QWidget *body = m_top->widget();
    const int width = std::max(0, this->width());
    // The toolbar wraps its controls, so its height depends on the width and is asked for this
    // body's width. In a body 1000 pixels high the limit is 550: a wish of 300 gives 300, a wish
    // of 700 gives 550 and scrolling.
    const int wanted = body->hasHeightForWidth() ? body->heightForWidth(width) : body->sizeHint().height();
    m_top->setFixedHeight(std::max(0, std::min(wanted, int(height() * 0.55))));
}

// Resize events come in quick succession, so nothing is restyled unless the density really
// changes. Note the direction: the callers pass true for windows at or above the threshold, so the
// wide windows get the compact look.
void StudentListContent::applyDensity(bool compact)
{
    if (m_compact == compact)
        return;
    m_compact = compact;
    // The whole body, toolbar, alerts, hint and rows, follows one density.
    const StudentListDensity look{compact};
    for (QWidget *field : std::initializer_list<QWidget *>{m_search, m_grade, m_status, m_service})
        look.fitControl(field, density::inputHeight);
    m_count->setFont(look.text());
    look.fitControl(m_columns);
    look.fitIconButton(m_help, density::iconButton + 4, QSize(20, 20));
    m_alerts->setDensity(look);
    m_table->setDensity(look);
    m_cards->setDensity(look);
    m_toolbar->updateGeometry();
}

// In a narrow body the search field takes the full width and the drop-downs half each, less the
// gap. At 400 pixels that is (400 - 10) / 2 = 195, so two of them fit side by side. The lower
// bound of 0 keeps a tiny body from giving negative widths.
void StudentListContent::layoutToolbar()
{
    const int w = std::max(0, width());
    const bool narrow = w < narrowToolbarWidth;
    const int half = std::max(0, (w - 10) / 2);
    m_search->setFixedWidth(narrow ? w : 300);
    m_grade->setFixedWidth(narrow ? half : 170);
    m_status->setFixedWidth(narrow ? half : 230);
    m_service->setFixedWidth(narrow ? half : 190);
}

// The id of the signed-in user as cached, or none when there is no user or the id is empty. The
// reader is copied into the coroutine's frame, so after the wait nothing of the page is used and
// the page may be gone by then.
QCoro::Task<std::optional<QString>> StudentListContent::cachedUserId()
{
    auto read = m_hooks.readCachedUser ? m_hooks.readCachedUser : [] { return AuthRepository::readCachedUser(); };
    const std::optional<AuthUser> user = co_await read();
    if (!user || user->id.isEmpty())
        co_return std::nullopt;
    co_return user->id;
}

// Without a host for the message the text is dropped silently.
void StudentListContent::showMessage(const QString &text)
{
    if (SnackBarHost *host = m_hooks.snackBar ? m_hooks.snackBar() : SnackBarHost::of(this))
        host->show(text, kMessageMs);
}

void StudentListContent::_openStudent(const QString &studentId)
{
    if (m_hooks.openStudent)
        m_hooks.openStudent(this, studentId);
    else
        showStudentDetail(this, studentId);
}

// ---- column layout ----

QCoro::Task<> StudentListContent::_loadColumnPreferences(QString branchId)
{
    if (m_loadedBranch == branchId)
        co_return;
    // Set before the first wait, so refreshes that run meanwhile do not start a second load. It
    // stays set when the load fails or finds no user, and the same branch is then not read again
    // by later refreshes.
    m_loadedBranch = branchId;
    // Every change to the layout by the user raises m_revision. If 3 is noted here and a column is
    // dragged during the read, the counter is 4 or more at the end and the stored layout is not
    // applied.
    const int noted = m_revision;
    QPointer<StudentListContent> self(this);
    QPointer<AppDatabase> database(&m_scope.databaseProvider());
    std::optional<StudentTablePreferenceState> stored;
    std::optional<QString> user;
    try {
        user = co_await cachedUserId();
        // The page is tested first, as the branch is its member. A different m_loadedBranch means
        // that the user has switched branches and another load is in charge; this one must then
        // leave no trace.
        if (!self || !user || m_loadedBranch != branchId || !database)
            co_return;
        stored = co_await database->readStudentTablePreference(*user, branchId);
    } catch (...) {
        // An unreadable layout leaves the one on screen.
        co_return;
    }
    if (!self || m_loadedBranch != branchId)
        co_return;
    // Kept even when the stored layout is passed over, because the alerts and later saves need the
    // user in either case.
    m_layoutUser = user;
    // A change made while the stored layout loaded wins over it.
    if (m_revision == noted)
        m_layout = StudentColumnLayout::fromStored(stored);
    refresh();
}

// Records a width in memory, within the permitted range. Raising the revision protects it from a
// stored layout that is still being read.
void StudentListContent::_resizeColumn(const QString &key, double width)
{
    ++m_revision;
    m_layout.widths.insert(key, clampColumnWidth(width));
}

// Opens the column dialog with the current layout. Cancelling changes nothing, not even the
// revision. A chosen layout is shown before it is saved, so the screen does not wait for the
// database.
QCoro::Task<> StudentListContent::_configureColumns(QString branchId)
{
    QPointer<StudentListContent> self(this);
    const std::optional<StudentColumnLayout> chosen = co_await StudentColumnDialog::open(this, m_layout);
    if (!self || !chosen)
        co_return;
    ++m_revision;
    m_layout = *chosen;
    for (auto it = m_layout.widths.begin(); it != m_layout.widths.end(); ++it)
        it.value() = clampColumnWidth(it.value());
    refresh();
    co_await _persistColumns(branchId);
}

// Saves the layout as it is at the moment of the call. The copy is needed because the save may
// wait for earlier ones while the user goes on changing m_layout.
QCoro::Task<> StudentListContent::_persistColumns(QString branchId)
{
    QPointer<StudentListContent> self(this);
    QPointer<AppDatabase> database(&m_scope.databaseProvider());
    const StudentColumnLayout layout = m_layout;
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    const QFuture<void> previous = m_saveChain;
    // The chain's new end is published before the first wait, so a save asked for meanwhile waits
    // for this one. With saves A, B and C, B waits for A and C for B, and the last layout asked
    // for is written last.
    m_saveChain = done->future();
    // Saves run one after another, in the order asked.
    if (previous.isValid() && !previous.isFinished())
        co_await previous;
    try {
        std::optional<QString> user = self ? m_layoutUser : std::nullopt;
        if (!user && self)
            user = co_await cachedUserId();
        if (user && database) {
            QMap<QString, double> widths;
            for (auto it = layout.widths.cbegin(); it != layout.widths.cend(); ++it)
                widths.insert(it.key(), clampColumnWidth(it.value()));
            co_await database->saveVisibleStudentColumns(*user, branchId, layout.visible, layout.order, widths);
        }
    } catch (...) {
        if (self)
            showMessage(QStringLiteral("Sütun ayarı kaydedilemedi. Lütfen tekrar deneyin."));
    }
    // The next save waits for this, so every path through the coroutine has to reach it. That is
    // why errors are caught above and there is no early return.
    done->finish();
}

// ---- dialogs and row actions ----

QCoro::Task<> StudentListContent::_showRules()
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    auto *text = new QLabel(kRulesText);
    text->setObjectName(QStringLiteral("student-rules-text"));
    text->setWordWrap(true);
    text->setAccessibleName(kRulesText);
    text->setMaximumWidth(480);
    auto *ok =
        dialogButton(QStringLiteral("Tamam"), QStringLiteral("student-rules-ok"), ButtonVariant::Filled, nullptr);
    AdaptiveFormDialog::Options options;
    options.title = QStringLiteral("Kayıt ve Ödeme Kuralları");
    options.content = text;
    options.actions = {ok};
    options.alwaysDialog = true;
    // The padding on both sides is added to the width, so the text keeps its full 480 pixels.
    options.maxWidth = 480 + 2 * spacing::xl;
    auto *frame = new AdaptiveFormDialog(std::move(options));
    frame->setObjectName(QStringLiteral("student-rules-dialog"));
    connect(ok, &QPushButton::clicked, frame, [frame] { frame->dismiss(); });
    co_await AdaptiveFormDialog::open(*navigator, frame, true);
}

// Runs one action of a row. Student and action are taken by value, since the callbacks pass
// references that may be gone after the first wait. Deleting asks for confirmation, the two
// payment actions choose a plan and then confirm, and "education" writes at once. An unknown
// action writes nothing.
QCoro::Task<> StudentListContent::_studentAction(StudentOverview student, QString action)
{
    if (action == QLatin1String("open")) {
        _openStudent(student.id);
        co_return;
    }
    ScreenGuard guard(this);
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    QPointer<Navigator> nav(navigator);
    if (action == QLatin1String("delete")) {
        ConfirmOptions options;
        options.title = QStringLiteral("Öğrenciyi sil");
        options.message =
            shownText(student.firstName + QLatin1Char(' ') + student.lastName) + QStringLiteral(" kaydı silinsin mi?");
        options.confirmText = QStringLiteral("Sil");
        options.destructive = true;
        const bool yes = co_await confirmDialog(*navigator, options);
        if (!yes || !guard)
            co_return;
    }
    try {
        AppDatabase &database = m_scope.databaseProvider();
        // Dialogs may stay open for long, so the database is held weakly and tested again just
        // before the write.
        QPointer<AppDatabase> db(&database);
        std::optional<QString> planId;
        if (action == QLatin1String("payment") || action == QLatin1String("complete_all")) {
            std::vector<db::Enrollment> plans = co_await firstPlans(database, student.id);
            if (!guard || !nav)
                co_return;
            std::erase_if(plans, [](const db::Enrollment &e) { return !isCountedPlanStatus(e.status); });
            // Thrown so that it reaches the handler below, which shows it in the same way as a
            // failed write.
            if (plans.empty())
                throw StateError(QStringLiteral("Aktif eğitim planı bulunamadı."));
            std::size_t chosen = 0;
            if (plans.size() > 1) {
                QHash<QString, QString> names;
                const auto &services = m_scope.servicesProvider();
                if (services.hasData() && services.value())
                    for (const db::Service &service : *services.value())
                        names.insert(service.id, service.name);
                QStringList options;
                // One line per plan, in the order of plans, because the index chosen is used on
                // that vector. A plan of 9 months without a known service reads "Eğitim • 9 ay • "
                // followed by its price and " TL".
                for (const db::Enrollment &plan : plans)
                    options << (plan.serviceId && names.contains(*plan.serviceId) ? names.value(*plan.serviceId)
                                                                                  : QStringLiteral("Eğitim")) +
                                   QStringLiteral(" • %1 ay • ").arg(plan.months) +
                                   moneyInputText(plan.totalPriceCents) + QStringLiteral(" TL");
                const std::optional<int> index = co_await choosePlan(*nav, options);
                if (!index)
                    co_return;
                chosen = std::size_t(*index);
            }
            if (!guard || !nav)
                co_return;
            ConfirmOptions confirm;
            confirm.title = QStringLiteral("Kalan Borcu Kapat");
            confirm.message = QStringLiteral(
                "Seçilen hizmetin anlaşma tutarı, bugüne kadar alınan toplam ödemeye indirilerek kalan borç "
                "kapatılacak. Bu işlem anlaşma tutarını değiştirir.");
            if (action == QLatin1String("complete_all"))
                confirm.message += QStringLiteral(" Hizmetin eğitimi de tamamlandı olarak işaretlenecek.");
            confirm.message += QStringLiteral(" Devam edilsin mi?");
            confirm.confirmText = QStringLiteral("Onayla");
            const bool yes = co_await confirmDialog(*nav, confirm);
            if (!yes || !guard)
                co_return;
            planId = plans[chosen].id;
        }
        if (!db)
            co_return;
        // The education action is a switch: completed lessons go back to continuing, and others
        // become completed. The two payment actions differ in the last argument alone; true
        // belongs to the one whose confirmation also announced that the education will be marked
        // as completed.
        if (action == QLatin1String("education"))
            co_await db->setStudentEducationStatus(
                student.id, student.lessonsCompleted() ? QStringLiteral("continuing") : QStringLiteral("completed"));
        else if (action == QLatin1String("payment"))
            co_await db->completeStudentPayment(student.id, planId, false);
        else if (action == QLatin1String("complete_all"))
            co_await db->completeStudentPayment(student.id, planId, true);
        else if (action == QLatin1String("delete"))
            co_await db->deleteStudent(student.id);
    } catch (...) {
        // An error that arrives after the page has gone has no place to be shown and is dropped.
        if (guard)
            showMessage(QStringLiteral("İşlem tamamlanamadı: ") + errorFullText(std::current_exception()));
    }
}

} // namespace kav
