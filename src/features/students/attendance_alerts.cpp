/*
 * Picks out students who owe money and have reached a payment threshold, shows how many there are
 * on a button, and lets the user change the criteria in a dialog. A choice is either the payment
 * rules of the training plan or a set of hour ranges, and one predicate applies it for the
 * button's count, the dialog's list and the per-range counts. New inputs start a load of the
 * stored choice for that user and branch, and the button stays disabled until it ends. A click
 * opens the dialog on a copy of the choice; a returned result is applied, counted, stored and, if
 * a student was picked, passed on to the opening callback.
 */
#include "features/students/attendance_alerts.h"

#include "core/formatters/money_text.h"
#include "core/formatters/shown_text.h"
#include "core/support/json.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/snack_bar.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "core/widgets/wrap_label.h"
#include "credential_store/credential_store.h"
#include "features/students/student_list_icons.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

// Lets a shared pointer to the result travel inside the QVariant that closes the dialog. It stands
// outside the namespace because the macro specialises a Qt template, and before the first
// fromValue, which needs it.
Q_DECLARE_METATYPE(std::shared_ptr<kav::AttendanceAlertsDialog::Result>)

namespace kav {

namespace {

QString fullName(const StudentOverview &s)
{
    return shownText(s.firstName + QLatin1Char(' ') + s.lastName);
}

QLabel *mutedLine(const QString &text, QWidget *parent)
{
    auto *label = new WrapLabel(text, parent);
    Theme::setTextRole(label, TextRole::Muted);
    return label;
}

} // namespace

// A range without an upper bound gets a plus sign: {18, 21} reads "18–21 saat", {96, nullopt}
// reads "96+ saat".
QString AttendanceHourRange::label() const
{
    return to ? QStringLiteral("%1–%2 saat").arg(from).arg(*to) : QStringLiteral("%1+ saat").arg(from);
}

// A range is known everywhere by its position here: in the selection sets, the check boxes and the
// stored text. Reordering or inserting entries would change what already stored selections mean.
const std::array<AttendanceHourRange, kAttendanceRangeCount> &attendanceHourRanges()
{
    static const std::array<AttendanceHourRange, kAttendanceRangeCount> ranges = {{
        {18, 21},
        {21, 24},
        {24, 36},
        {36, 48},
        {48, 60},
        {60, 72},
        {72, 84},
        {84, 96},
        {96, std::nullopt},
    }};
    return ranges;
}

QSet<int> allAttendanceRanges()
{
    QSet<int> all;
    for (int i = 0; i < kAttendanceRangeCount; ++i)
        all.insert(i);
    return all;
}

// Debt is tested first, so a student owing less than one cent matches in neither mode. With the
// policy on, the selection is ignored; with it off, one matching range is enough and an empty
// selection matches nobody.
bool attendanceAlertMatches(const StudentOverview &student, const QSet<int> &selection, bool policy)
{
    if (student.dueCents < 1)
        return false;
    if (policy)
        return student.paymentAttention;
    // The bounds test comes before the table lookup, so an index outside the table is passed over
    // instead of being read.
    for (int index : selection)
        if (index >= 0 && index < kAttendanceRangeCount &&
            attendanceHourRanges()[std::size_t(index)].holds(student.attendedHours))
            return true;
    return false;
}

// User "u1" and branch "b2" give a key ending in "u1.b2", so each pair keeps its own choice. The
// policy flag is stored under the same key with ".policy" appended.
QString attendanceAlertsKey(const QString &userId, const QString &branchId)
{
    return QStringLiteral("kavrion.attendance_alerts.") + userId + QLatin1Char('.') + branchId;
}

// Merges what was stored into the current choice. Text that isn't a JSON array leaves the current
// selection alone, while a stored empty array replaces it with an empty one.
AttendanceAlertChoice readStoredAlertChoice(const std::optional<QString> &selectionText,
                                            const std::optional<QString> &policyText, AttendanceAlertChoice current)
{
    Json parsed;
    if (selectionText)
        parsed = Json::parse(selectionText->toStdString());
    const bool isArray = parsed.is_array();
    // A stored flag wins, and any text but "true" means off. Without one the selection decides:
    // "[0,2]" alone means the user had chosen ranges, so the policy is off; with no array either,
    // the policy is on.
    current.policy = policyText ? *policyText == QLatin1String("true") : !isArray;
    if (isArray) {
        QSet<int> selection;
        // The type is checked before the value is fetched, and the range before it is narrowed to
        // int. From [1, -1, "x", 1] only index 1 remains, once.
        for (const Json &entry : parsed)
            if (entry.is_number_integer() && entry.get<qint64>() >= 0 && entry.get<qint64>() < kAttendanceRangeCount)
                selection.insert(int(entry.get<qint64>()));
        current.selection = selection;
    }
    return current;
}

// QSet has no fixed order, so the indexes are sorted to give equal selections equal text: {2, 0}
// becomes "[0,2]".
QString storedAlertSelection(const QSet<int> &selection)
{
    std::vector<int> sorted(selection.cbegin(), selection.cend());
    std::sort(sorted.begin(), sorted.end());
    return QString::fromStdString(Json(sorted).dump());
}

// ---- dialog ----

AttendanceAlertsDialog::AttendanceAlertsDialog(StudentRowList students, AttendanceAlertChoice choice, QWidget *parent)
    : QWidget(parent)
    , m_students(std::move(students))
    , m_choice(std::move(choice))
{
    // Builds all controls first, connects the policy box and the buttons after that, and lets the
    // closing refresh() fill in counts, texts and the list.
    setObjectName(QStringLiteral("attendance-alerts-body"));
    // Everything scrolls as one list.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("attendance-alerts-scroll"));
    // Tab goes to the controls inside; the view follows the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    // Needs no parent here: the scroll area takes ownership in setWidget. Controls created with
    // the dialog as parent move under this widget when its layout adds them.
    auto *inner = new QWidget;
    scroll->setWidget(inner);
    auto *layout = new QVBoxLayout(inner);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(8);

    m_policy = new QCheckBox(QStringLiteral("Eğitim planının ödeme kuralları"), this);
    m_policy->setObjectName(QStringLiteral("attendance-alerts-policy"));
    m_policy->setAccessibleName(m_policy->text());
    // Set before the toggled signal is connected, because refresh() uses the section, summary and
    // list, which don't exist yet at this point.
    m_policy->setChecked(m_choice.policy);
    layout->addWidget(m_policy);
    layout->addWidget(
        mutedLine(QStringLiteral("Ön uyarı veya kesin ödeme eşiğine ulaşan, cari borcu olan öğrenciler."), this));

    auto *rangesBody = new QWidget;
    auto *rangesLayout = new QVBoxLayout(rangesBody);
    rangesLayout->setContentsMargins(0, 0, 0, 0);
    rangesLayout->setSpacing(2);
    for (int i = 0; i < kAttendanceRangeCount; ++i) {
        auto *box = new QCheckBox(attendanceHourRanges()[std::size_t(i)].label(), rangesBody);
        box->setObjectName(QStringLiteral("attendance-alerts-range-%1").arg(i));
        box->setAccessibleName(box->text());
        // Each box edits only its own index in m_choice; refresh() then brings the other controls
        // into line with it.
        connect(box, &QCheckBox::toggled, this, [this, i](bool on) {
            if (on)
                m_choice.selection.insert(i);
            else
                m_choice.selection.remove(i);
            refresh();
        });
        m_ranges[std::size_t(i)] = box;
        rangesLayout->addWidget(box);
    }
    auto *buttons = new QHBoxLayout;
    // Both buttons belong to the ranges' body, so they fold away together with the check boxes.
    m_selectAll = dialogButton(QStringLiteral("Tümünü seç"), QStringLiteral("attendance-alerts-select-all"),
                               ButtonVariant::Text, rangesBody);
    m_clear = dialogButton(QStringLiteral("Seçimi temizle"), QStringLiteral("attendance-alerts-clear"),
                           ButtonVariant::Text, rangesBody);
    buttons->addWidget(m_selectAll);
    buttons->addWidget(m_clear);
    buttons->addStretch(1);
    rangesLayout->addLayout(buttons);
    // A section that opens and closes with its header; the subtitle sums it up.
    m_section = new QWidget(this);
    m_section->setObjectName(QStringLiteral("attendance-alerts-ranges"));
    auto *sectionLayout = new QVBoxLayout(m_section);
    sectionLayout->setContentsMargins(0, 4, 0, 0);
    sectionLayout->setSpacing(2);
    auto *header = new QToolButton(m_section);
    header->setObjectName(QStringLiteral("attendance-alerts-ranges-header"));
    header->setText(QStringLiteral("Gösterilecek saat aralıkları"));
    header->setAccessibleName(header->text());
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setIcon(toolIcon(ToolIcon::expandLess, Theme::scheme().onSurfaceVariant));
    header->setAutoRaise(true);
    header->setFont(Theme::font(typeSize::title, QFont::DemiBold));
    header->setCursor(Qt::PointingHandCursor);
    m_rangesSubtitle = mutedLine(QString(), m_section);
    m_rangesSubtitle->setObjectName(QStringLiteral("attendance-alerts-ranges-subtitle"));
    sectionLayout->addWidget(header, 0, Qt::AlignLeft);
    sectionLayout->addWidget(m_rangesSubtitle);
    sectionLayout->addWidget(rangesBody);
    connect(header, &QToolButton::clicked, this, [header, rangesBody] {
        rangesBody->setVisible(!rangesBody->isVisible());
        // Read after the visibility has been switched, so the arrow shows the new state.
        header->setIcon(toolIcon(rangesBody->isVisible() ? ToolIcon::expandLess : ToolIcon::expandMore,
                                 Theme::scheme().onSurfaceVariant));
    });
    layout->addWidget(m_section);

    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("attendance-alerts-summary"));
    m_summary->setWordWrap(true);
    Theme::setTextRole(m_summary, TextRole::Title);
    layout->addWidget(m_summary);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("attendance-alerts-students"));
    m_list->setAccessibleName(QStringLiteral("Uyarı gereken öğrenciler"));
    // Equal row heights are also what lets refresh() work out the list's height from its first
    // row.
    m_list->setUniformItemSizes(true);
    // The page scrolls, not the list: it is as tall as its rows.
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_list);
    layout->addStretch(1);

    // These two are put in no layout here; open() hands them to the dialog frame as its actions.
    m_cancel =
        dialogButton(QStringLiteral("Vazgeç"), QStringLiteral("attendance-alerts-cancel"), ButtonVariant::Text, this);
    m_apply =
        dialogButton(QStringLiteral("Uygula"), QStringLiteral("attendance-alerts-apply"), ButtonVariant::Filled, this);

    connect(m_policy, &QCheckBox::toggled, this, [this](bool on) {
        m_choice.policy = on;
        refresh();
    });
    connect(m_selectAll, &QPushButton::clicked, this, [this] {
        m_choice.selection = allAttendanceRanges();
        refresh();
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        m_choice.selection.clear();
        refresh();
    });
    // Picking a student closes the dialog with the edited choice as well as the id, so the edits
    // are applied without pressing the apply button.
    auto openItem = [this](QListWidgetItem *item) {
        if (item)
            _finish(item->data(Qt::UserRole).toString());
    };
    connect(m_list, &QListWidget::itemClicked, this, openItem);
    connect(m_list, &QListWidget::itemActivated, this, openItem);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_frame)
            m_frame->dismiss();
    });
    // No student id: the choice is applied and no student is opened.
    connect(m_apply, &QPushButton::clicked, this, [this] { _finish(std::nullopt); });
    refresh();
}

// Redraws everything from m_choice, the single source for the controls. Any handler that changes
// the choice must call this afterwards.
void AttendanceAlertsDialog::refresh()
{
    m_section->setVisible(!m_choice.policy);
    m_rangesSubtitle->setText(QStringLiteral("%1 aralık seçili • Bu cihazda kullanıcı ve şube için saklanır.")
                                  .arg(m_choice.selection.size()));
    const StudentRows empty;
    const StudentRows &students = m_students ? *m_students : empty;
    for (int i = 0; i < kAttendanceRangeCount; ++i) {
        QCheckBox *box = m_ranges[std::size_t(i)];
        // Without the blocker, setChecked would emit toggled, whose handler edits the selection
        // and calls refresh() again in the middle of this loop.
        const QSignalBlocker block(box);
        box->setChecked(m_choice.selection.contains(i));
        // Counts for this one range, whether or not it is selected, so the user sees what ticking
        // it would bring. The text is rebuilt from the plain label each time, so counts don't pile
        // up.
        const auto inRange = std::count_if(students.begin(), students.end(),
                                           [i](const StudentOverview &s) { return attendanceAlertMatches(s, {i}); });
        box->setText(attendanceHourRanges()[std::size_t(i)].label() + QStringLiteral("  —  %1 öğrenci").arg(inRange));
        box->setAccessibleDescription(QStringLiteral("%1 öğrenci").arg(inRange));
    }

    m_list->clear();
    int matching = 0;
    for (const StudentOverview &s : students) {
        if (!attendanceAlertMatches(s, m_choice.selection, m_choice.policy))
            continue;
        ++matching;
        auto *item = new QListWidgetItem(fullName(s) + QStringLiteral("\n") + QString::number(s.attendedHours) +
                                         QStringLiteral(" saat • Cari borç: ") + groupedMoneyInputText(s.dueCents) +
                                         QStringLiteral(" TL"));
        // The row carries the student's id, which the click handler reads back to report who was
        // picked.
        item->setData(Qt::UserRole, s.id);
        item->setIcon(toolIcon(ToolIcon::chevronRight, Theme::scheme().onSurfaceVariant));
        m_list->addItem(item);
    }
    QString summary;
    if (m_choice.policy)
        summary = matching > 0 ? QStringLiteral("%1 öğrenci • Eğitim planlarının ödeme kurallarına göre").arg(matching)
                               : QStringLiteral("Ödeme uyarısı gereken öğrenci bulunmuyor.");
    else if (m_choice.selection.isEmpty())
        summary = QStringLiteral("Görmek istediğiniz saat aralıklarını seçin.");
    else
        summary =
            matching > 0
                ? QStringLiteral("%1 öğrenci • Yalnızca seçili saat aralıkları ve cari borcu olanlar").arg(matching)
                : QStringLiteral("Seçili aralıklarda cari borcu olan öğrenci bulunmuyor.");
    m_summary->setText(summary);
    m_summary->setAccessibleName(summary);
    const int rows = m_list->count();
    // With rows of 40 pixels and a frame of 1, three rows give 40 * 3 + 2 = 122. The empty list is
    // handled apart because there is no first row to measure.
    m_list->setFixedHeight(rows == 0 ? 0 : m_list->sizeHintForRow(0) * rows + 2 * m_list->frameWidth());
    m_list->setVisible(rows > 0);
}

// Closes the frame with a result. Cancelling dismisses without a value, and that is how open()
// tells the two apart.
void AttendanceAlertsDialog::_finish(std::optional<QString> studentId)
{
    if (m_frame)
        m_frame->dismiss(QVariant::fromValue(std::make_shared<Result>(Result{m_choice, std::move(studentId)})));
}

// Gives nullopt when there is no navigator or the dialog was closed without a result, so callers
// can treat both as "nothing changed".
QCoro::Task<std::optional<AttendanceAlertsDialog::Result>>
AttendanceAlertsDialog::open(QWidget *context, StudentRowList students, AttendanceAlertChoice choice)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator)
        co_return std::nullopt;
    auto *body = new AttendanceAlertsDialog(std::move(students), std::move(choice));
    // 560 wide where the window has room; a full page on small windows gives it less.
    body->setMaximumWidth(560);
    // Leaves 220 pixels of the navigator's height free, within limits: a height of 600 gives 380,
    // 1000 gives 520 and 300 gives 100.
    body->setFixedHeight(std::clamp(navigator->height() - 220, 100, 520));
    AdaptiveFormDialog::Options options;
    options.title = QStringLiteral("Yoklama Uyarıları");
    options.content = body;
    options.actions = {body->m_cancel, body->m_apply};
    options.onClose = [body] {
        if (body->m_frame)
            body->m_frame->dismiss();
    };
    // Adds the spacing on both sides, so the body can still reach its full 560.
    options.maxWidth = 560 + 2 * spacing::xl;
    auto *frame = new AdaptiveFormDialog(std::move(options));
    frame->setObjectName(QStringLiteral("attendance-alerts-dialog"));
    // Must be set before the dialog is awaited: the cancel, apply and row handlers do nothing
    // while there is no frame.
    body->m_frame = frame;
    const QVariant value = co_await AdaptiveFormDialog::open(*navigator, frame, true);
    // A dismissal without a value doesn't convert to the result pointer, so it ends here.
    if (!value.canConvert<std::shared_ptr<Result>>())
        co_return std::nullopt;
    const auto result = value.value<std::shared_ptr<Result>>();
    if (!result)
        co_return std::nullopt;
    co_return *result;
}

// ---- button ----

AttendanceAlerts::AttendanceAlerts(std::function<void(const QString &)> onOpen, QWidget *parent)
    : QWidget(parent)
    , m_onOpen(std::move(onOpen))
{
    setObjectName(QStringLiteral("attendance-alerts"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("attendance-alerts-button"));
    m_button->setIcon(studentListIcon(StudentListIcon::bell, Theme::scheme().primary));
    m_button->setIconSize(QSize(18, 18));
    m_button->setCursor(Qt::PointingHandCursor);
    Theme::setVariant(m_button, ButtonVariant::Tonal);
    layout->addWidget(m_button);
    layout->addStretch(1);
    connect(m_button, &QPushButton::clicked, this, [this] { _open(); });
    // Gives the button its text before any inputs have arrived.
    recount();
}

void AttendanceAlerts::setDensity(const StudentListDensity &density)
{
    density.fitControl(m_button);
    m_button->setIconSize(density.compact ? StudentListDensity::compactIcon : QSize(18, 18));
}

// New students for the same user and branch only lead to a recount. A changed user or branch, or
// the first call, drops the choice and loads the stored one.
void AttendanceAlerts::setInputs(std::optional<QString> userId, QString branchId, StudentRowList students)
{
    const bool fresh = !m_started || userId != m_userId || branchId != m_branchId;
    m_started = true;
    m_userId = std::move(userId);
    m_branchId = std::move(branchId);
    m_students = std::move(students);
    if (fresh) {
        // Starts from the defaults, so the previous user's or branch's choice is neither shown nor
        // merged into the one being loaded.
        m_choice = AttendanceAlertChoice();
        // Set before the call because _load() starts running at once and, without a key, clears
        // the flag before it returns.
        m_loading = true;
        _load();
    }
    recount();
}

// Without a user there is no key: nothing is read or written, and the choice lives only in this
// widget.
std::optional<QString> AttendanceAlerts::_key() const
{
    if (!m_userId || m_userId->isEmpty())
        return std::nullopt;
    return attendanceAlertsKey(*m_userId, m_branchId);
}

void AttendanceAlerts::recount()
{
    // Goes through the students only if the list or the choice differs from the last count. The
    // button is updated below in either case, since m_loading can change while the count stays the
    // same.
    if (!m_counted || m_students != m_countedStudents || !(m_choice == m_countedChoice)) {
        m_count = 0;
        if (m_students)
            for (const StudentOverview &s : *m_students)
                m_count += attendanceAlertMatches(s, m_choice.selection, m_choice.policy) ? 1 : 0;
        m_countedStudents = m_students;
        m_countedChoice = m_choice;
        m_counted = true;
    }
    m_button->setText(QStringLiteral("Yoklama uyarıları • %1").arg(m_count));
    m_button->setAccessibleName(m_button->text());
    m_button->setEnabled(!m_loading);
}

// Each load takes a new generation number. If a load for one branch is still waiting as number 1
// when a switch starts number 2, the first finds the mismatch and leaves the choice alone.
QCoro::Task<> AttendanceAlerts::_load()
{
    const int generation = ++m_generation;
    const std::optional<QString> key = _key();
    // The widget can be destroyed while a read is awaited, so this pointer is tested before
    // members are touched again.
    QPointer<AttendanceAlerts> self(this);
    if (key) {
        try {
            const std::optional<QString> selection = co_await CredentialStore::instance().read(*key);
            const std::optional<QString> policy =
                co_await CredentialStore::instance().read(*key + QStringLiteral(".policy"));
            if (self && m_generation == generation)
                m_choice = readStoredAlertChoice(selection, policy, m_choice);
        } catch (...) {
            // An unreadable store or a malformed value keeps the choice as it is.
        }
    }
    // An outdated load also leaves m_loading set, because the newer load is still running and will
    // clear it.
    if (!self || m_generation != generation)
        co_return;
    m_loading = false;
    recount();
}

QCoro::Task<> AttendanceAlerts::_open()
{
    // Key and generation are remembered because setInputs() can bring another user or branch while
    // the dialog is open; the result is then dropped, not applied to the wrong one.
    const std::optional<QString> key = _key();
    const int generation = m_generation;
    ScreenGuard guard(this);
    const std::optional<AttendanceAlertsDialog::Result> result =
        co_await AttendanceAlertsDialog::open(this, m_students, m_choice);
    // The guard is tested before _key() and m_generation, as both read members of a widget that
    // may be gone by now.
    if (!result || !guard || _key() != key || m_generation != generation)
        co_return;
    m_choice = result->choice;
    // Shows the new count before the writes are awaited, so it doesn't depend on whether storing
    // succeeds.
    recount();
    if (key) {
        try {
            // Writes from the local key and result, not from members, which may have changed
            // between the two writes. If this write throws, the selection isn't written either.
            co_await CredentialStore::instance().write(*key + QStringLiteral(".policy"), result->choice.policy
                                                                                             ? QStringLiteral("true")
                                                                                             : QStringLiteral("false"));
            co_await CredentialStore::instance().write(*key, storedAlertSelection(result->choice.selection));
        } catch (...) {
            // The choice stays applied in memory; only the message needs the widget, so it is left
            // out if that has gone.
            if (guard)
                if (SnackBarHost *host = SnackBarHost::of(this))
                    host->show(QStringLiteral("Seçim bu açılış için uygulandı; cihaza kaydedilemedi."), 4000);
        }
    }
    // Reached after a failed save too, so a picked student is still opened.
    if (guard && result->studentId && m_onOpen)
        m_onOpen(*result->studentId);
}

} // namespace kav
