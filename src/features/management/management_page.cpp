/*
 * Builds the settings page: a title, a tab bar and a stack that holds one tab at a time, made anew
 * at each switch. The branch and lookup tabs follow the scope's providers, turn rows into card
 * data for a ManagementList and answer its action signal by looking the record up by id and
 * opening a dialog. Lookup tabs also count members on a pool thread and show their cards once both
 * entries and counts are there. Dialogs that wait for the user are coroutines, so they guard
 * against the page or the scope going away in between.
 */
#include "features/management/management_page.h"

#include "core/formatters/display_text.h"
#include "core/providers/provider_scope.h"
#include "core/support/error_text.h"
#include "core/support/work_pool.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/snack_bar.h"
#include "core/widgets/stream_view.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/management/management_dialogs.h"
#include "features/management/management_list.h"
#include "features/management/personnel_tab.h"
#include "features/management/trash_tab.h"

#include <QFutureWatcher>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QStackedLayout>
#include <QTabBar>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include <utility>

namespace kav {

namespace {

const QString kCentralBranch = QString::fromLatin1(db::kCentralBranchId);

// A missing text and an empty one both become the dash, so a subtitle never has a hole between its
// separators.
QString orDash(const std::optional<QString> &text)
{
    return text && !text->isEmpty() ? *text : QStringLiteral("-");
}

// An unknown relation is not an error: it falls through to the general word for a guardian.
QString relationLabel(const QString &relation)
{
    if (relation == QLatin1String("mother"))
        return QStringLiteral("Anne");
    if (relation == QLatin1String("father"))
        return QStringLiteral("Baba");
    return QStringLiteral("Veli");
}

// The branches, newest list first rendered as cards.
class BranchesTab : public QWidget {
public:
    BranchesTab(ProviderScope &scope, QWidget *parent)
        : QWidget(parent)
        , m_scope(&scope)
    {
        setObjectName(QStringLiteral("branches-tab"));
        m_list = new ManagementList(QStringLiteral("Yeni Şube"), QStringLiteral("branches-list"));
        m_list->setListName(QStringLiteral("Şube listesi"));
        auto *view = new StreamView<std::vector<db::Branche>>(
            scope.branchesProvider(), m_list, [this](const std::vector<db::Branche> &branches) { render(branches); },
            this);
        view->setErrorLead(QStringLiteral("Şubeler yüklenemedi: "));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(view);
        connect(m_list->addButton(), &QPushButton::clicked, this,
                [this] { BranchDialog::open(this, *m_scope, std::nullopt); });
        // The card reports just an id and an action key, so the full database row is looked up in
        // m_branches for the dialog. An id that is no longer listed, or an unknown key, does
        // nothing.
        connect(m_list->view(), &ManagementListView::actionTriggered, this,
                [this](const QString &id, const QString &key) {
                    for (const db::Branche &branch : m_branches) {
                        if (branch.id != id)
                            continue;
                        if (key == QLatin1String("edit"))
                            BranchDialog::open(this, *m_scope, branch);
                        else if (key == QLatin1String("delete"))
                            ManagementPage::_confirmDelete(this, *m_scope, QStringLiteral("branch"), branch.id,
                                                           branch.name);
                        return;
                    }
                });
    }

private:
    void render(const std::vector<db::Branche> &branches)
    {
        m_branches = branches;
        std::vector<ManagementItem> items;
        for (const db::Branche &branch : branches) {
            ManagementItem item;
            item.id = branch.id;
            item.avatarText = ManagementPage::codeInitials(branch.code);
            item.title = branch.name;
            QStringList parts{branch.code};
            if (branch.phone && !branch.phone->isEmpty())
                parts << *branch.phone;
            if (branch.address && !branch.address->isEmpty())
                parts << *branch.address;
            // Phone and address are tested above, but the code may be empty too. With an empty
            // code and the phone "555" the join would otherwise start with a separator; this
            // leaves "555" alone.
            parts.removeAll(QString());
            item.subtitle = parts.join(QStringLiteral(" • "));
            item.chip = branch.isActive ? QStringLiteral("Aktif") : QStringLiteral("Pasif");
            item.chipPositive = branch.isActive;
            // The last value of the delete action is its enabled flag: the central branch shows
            // the button but cannot be deleted from here.
            item.actions = {{QStringLiteral("edit"), QStringLiteral("Düzenle"), ManagementIcon::edit},
                            {QStringLiteral("delete"), QStringLiteral("Sil"), ManagementIcon::trash, false,
                             branch.id != kCentralBranch}};
            items.push_back(std::move(item));
        }
        m_list->setItems(std::move(items));
    }

    ProviderScope *m_scope;
    ManagementList *m_list;
    std::vector<db::Branche> m_branches;
};

// One lookup (schools, professions or services) with the member counts of the selected branch.
class LookupTab : public QWidget {
public:
    LookupTab(ProviderScope &scope, QString type, QString noun, QString hint, OpenStudentPage openStudent,
              QWidget *parent)
        : QWidget(parent)
        , m_scope(&scope)
        , m_type(std::move(type))
        , m_noun(std::move(noun))
        , m_hint(std::move(hint))
        , m_openStudent(std::move(openStudent))
    {
        setObjectName(QStringLiteral("lookup-tab-") + m_type);
        m_memberWord = m_type == QLatin1String("profession") ? QStringLiteral("Veli") : QStringLiteral("Öğrenci");
        m_list = new ManagementList(QStringLiteral("Yeni ") + m_noun, m_type + QStringLiteral("-list"), this);
        m_list->setListName(m_noun + QStringLiteral(" listesi"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(m_list);
        // The cards stay hidden until render() finds both the entries and their counts.
        m_list->setListShown(false);

        connect(m_list->addButton(), &QPushButton::clicked, this, [this] { openDialog(std::nullopt); });
        connect(m_list->view(), &ManagementListView::actionTriggered, this,
                [this](const QString &id, const QString &key) { act(id, key); });

        follow(scope.studentsProvider(), m_students);
        follow(scope.allGuardiansProvider(), m_guardians);
        follow(scope.allEnrollmentsProvider(), m_enrollments);
        // follow() fills the slots without counting, so this one call covers all three lists. It
        // runs even when none has loaded: render() waits for a count, and missing lists count as
        // empty.
        recount();
        // Runs for each state of the entries' stream. A state without a value, such as loading or
        // an error, clears the entries, and render() then hides the cards instead of showing old
        // ones.
        auto take = [this](const auto &state) {
            m_entries.reset();
            m_rules.clear();
            if (state.hasValue()) {
                m_entries.emplace();
                for (const auto &row : *state.value()) {
                    m_entries->push_back({row.createdAt, row.id, row.name});
                    // The lambda is compiled for each of the three row types, but education rules
                    // are read from services alone; the compile-time test drops the call for the
                    // others.
                    if constexpr (std::is_same_v<std::decay_t<decltype(row)>, db::Service>)
                        m_rules.insert(row.id, row.educationRules());
                }
            }
            render();
        };
        if (m_type == QLatin1String("school"))
            watchStream<std::vector<db::School>>(scope.schoolsProvider(), this, take);
        else if (m_type == QLatin1String("profession"))
            watchStream<std::vector<db::Profession>>(scope.professionsProvider(), this, take);
        else
            watchStream<std::vector<db::Service>>(scope.servicesProvider(), this, take);
    }

private:
    // Holds the branch's list the provider shares (a copy of tens of thousands of rows held
    // the UI thread for seconds): the last one while it loads again, none after an error.
    // A list without a value counts as empty, as on the home page.
    template <typename T>
    void follow(ProviderScope::ListStream<T> &provider, std::shared_ptr<const std::vector<T>> &slot)
    {
        // The slot shares the provider's list instead of copying it. It is captured by reference,
        // which holds because it is a member and the connection below ends with the tab. While
        // loading, neither branch applies and the last list stays.
        auto take = [&provider, &slot] {
            if (provider.hasError())
                slot.reset();
            else if (provider.hasData() && provider.value())
                slot = provider.value();
        };
        connect(&provider, &StreamProviderBase::changed, this, [this, take] {
            take();
            recount();
        });
        // Picks up a list the provider already has, since its changed signal may not come again
        // soon.
        take();
    }

    // Works on the lists as they are at the click, so the dialog can be newer than the number
    // painted on the card.
    std::vector<LookupMember> members(const QString &id) const
    {
        return ManagementPage::membersFor(m_type, id, db::orEmpty(m_students), db::orEmpty(m_guardians),
                                          db::orEmpty(m_enrollments));
    }

    // Counts every entry's members on a pool thread, one count at a time; lists that change
    // meanwhile are counted when it ends, and its result is dropped.
    void recount()
    {
        // However many changes arrive during a count, they fold into one flag and so into one
        // further count. If students, guardians and enrollments all change meanwhile, a single
        // recount follows, not three.
        if (m_counting) {
            m_recount = true;
            return;
        }
        m_counting = true;
        auto *watcher = new QFutureWatcher<QHash<QString, int>>(this);
        // Connected before setFuture(), so that even a count that ends at once is noticed. The
        // slot runs on the UI thread, which is why the two flags need no lock.
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
            watcher->deleteLater();
            m_counting = false;
            if (std::exchange(m_recount, false)) {
                recount();
                return;
            }
            // Until this line the previous counts stay, so cards already shown keep their numbers
            // during a recount.
            m_counts = watcher->future().takeResult();
            render();
        });
        // The job gets its own references to the lists and a copy of the type, and never touches
        // the tab. Switching tabs may therefore delete the tab and its watcher while the count
        // runs, and a list replaced meanwhile stays alive until the job ends.
        watcher->setFuture(QtConcurrent::run(
            workPool(), [type = m_type, students = m_students, guardians = m_guardians, enrollments = m_enrollments] {
                return ManagementPage::memberCounts(type, db::orEmpty(students), db::orEmpty(guardians),
                                                    db::orEmpty(enrollments));
            }));
    }

    // The cards once the entries and their counts are in; the add button alone until then.
    void render()
    {
        m_list->setListShown(m_entries && m_counts);
        if (!m_entries || !m_counts)
            return;
        std::vector<ManagementItem> items;
        for (const LookupEntry &entry : *m_entries) {
            ManagementItem item;
            item.id = entry.id;
            item.avatarIcon = ManagementIcon::list;
            item.title = entry.name;
            // The counts hold no key for an entry without members; value() then gives 0, which is
            // the right number to show.
            item.subtitle = QString::number(m_counts->value(entry.id)) + QLatin1Char(' ') + m_memberWord +
                            QStringLiteral(" • Kayıt: ") + dateText(entry.createdAt);
            if (m_type == QLatin1String("service")) {
                const EducationPolicy rules = m_rules.value(entry.id);
                item.subtitle += QStringLiteral("\n1 eğitim günü: ") + QString::number(rules.hoursPerDay()) +
                                 QStringLiteral(" saat • ") + rules.collectionDescription();
            }
            item.actions = {
                {QStringLiteral("members"), m_memberWord + QStringLiteral(" listesini aç"), ManagementIcon::people},
                {QStringLiteral("edit"), QStringLiteral("Düzenle"), ManagementIcon::edit},
                {QStringLiteral("delete"), QStringLiteral("Sil"), ManagementIcon::trash}};
            items.push_back(std::move(item));
        }
        m_list->setItems(std::move(items));
    }

    // The tasks returned by the dialogs are dropped on purpose: a QCoro task starts at once and
    // runs on without its handle. Its arguments are taken by value, so they outlive this loop and
    // a later change of m_entries.
    void act(const QString &id, const QString &key)
    {
        if (!m_entries)
            return;
        for (const LookupEntry &entry : *m_entries) {
            if (entry.id != id)
                continue;
            if (key == QLatin1String("members"))
                ManagementPage::_showLookupMembers(
                    this, entry.name + QStringLiteral(" - ") + m_memberWord + QStringLiteral(" Listesi"),
                    members(entry.id), m_openStudent);
            else if (key == QLatin1String("edit"))
                openDialog(entry);
            else if (key == QLatin1String("delete"))
                ManagementPage::_confirmDelete(this, *m_scope, m_type, entry.id, entry.name);
            return;
        }
    }

    // Without an entry the id stays unset and the dialog starts a new record; with one it edits
    // that record.
    void openDialog(const std::optional<LookupEntry> &entry)
    {
        LookupDialog::Inputs inputs;
        inputs.type = m_type;
        inputs.noun = m_noun;
        inputs.hint = m_hint;
        if (entry) {
            inputs.id = entry->id;
            inputs.initialName = entry->name;
            // The service's rules as listed now; the other lookups carry none.
            if (m_type == QLatin1String("service"))
                inputs.initialPolicy = m_rules.value(entry->id);
        }
        LookupDialog::open(this, *m_scope, std::move(inputs));
    }

    ProviderScope *m_scope;
    QString m_type, m_noun, m_hint, m_memberWord;
    OpenStudentPage m_openStudent;
    ManagementList *m_list;
    std::optional<std::vector<LookupEntry>> m_entries;
    QHash<QString, EducationPolicy> m_rules;
    std::shared_ptr<const std::vector<db::Student>> m_students;
    std::shared_ptr<const std::vector<db::Guardian>> m_guardians;
    std::shared_ptr<const std::vector<db::Enrollment>> m_enrollments;
    // The members per entry id of the lists last counted; none before the first count.
    std::optional<QHash<QString, int>> m_counts;
    bool m_counting = false;
    bool m_recount = false;
};

} // namespace

// Does nothing when no snack bar host is found for the context.
void showManagementMessage(QWidget *context, const QString &text)
{
    if (SnackBarHost *host = SnackBarHost::of(context))
        host->show(text);
}

ManagementPage::ManagementPage(ProviderScope &scope, OpenStudentPage openStudent, QWidget *parent)
    : QWidget(parent)
    , m_scope(scope)
    , m_openStudent(std::move(openStudent))
{
    setObjectName(QStringLiteral("management-page"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(spacing::xl, spacing::lg, spacing::xl, 0);
    column->setSpacing(spacing::sm);
    auto *title = new QLabel(QStringLiteral("Ayarlar"), this);
    title->setObjectName(QStringLiteral("page-title"));
    title->setFont(Theme::font(typeSize::display, QFont::Bold));
    title->setAccessibleName(title->text());
    column->addWidget(title);

    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("management-tabs"));
    m_tabs->setAccessibleName(QStringLiteral("Ayarlar sekmeleri"));
    m_tabs->setExpanding(false);
    m_tabs->setUsesScrollButtons(true);
    m_tabs->setElideMode(Qt::ElideNone);
    // showTab() gets the position in this list as its index, so the order here must match its
    // cases; the last label is served by the default case.
    for (const char *label : {"Şubeler", "Personel", "Kayıtlı Okullar", "Kayıtlı Meslekler", "Hizmetler", "Çöp Kutusu"})
        m_tabs->addTab(QString::fromUtf8(label));
    column->addWidget(m_tabs);

    auto *body = new QWidget(this);
    m_stack = new QStackedLayout(body);
    column->addWidget(body, 1);
    connect(m_tabs, &QTabBar::currentChanged, this, &ManagementPage::showTab);
    // Adding the first tab already made it current, before the signal was connected, so the first
    // view has to be shown by hand.
    showTab(0);
}

// Replaces the current tab instead of keeping it, so a return to a tab starts it afresh from the
// providers. The old one is taken out of the stack and hidden at once but deleted later from the
// event loop, as one of its own handlers may still be running. On the first call there is none.
void ManagementPage::showTab(int index)
{
    if (m_view) {
        m_stack->removeWidget(m_view);
        m_view->hide();
        m_view->deleteLater();
    }
    QWidget *view = nullptr;
    switch (index) {
    case Branches:
        view = new BranchesTab(m_scope, nullptr);
        break;
    case Personnel:
        view = new PersonnelTab(m_scope, nullptr);
        break;
    case Schools:
        view = new LookupTab(m_scope, QStringLiteral("school"), QStringLiteral("Okul"),
                             QStringLiteral("Örn: Sarvelik İlkokulu"), m_openStudent, nullptr);
        break;
    case Professions:
        view = new LookupTab(m_scope, QStringLiteral("profession"), QStringLiteral("Meslek"),
                             QStringLiteral("Örn: Öğretmen"), m_openStudent, nullptr);
        break;
    case Services:
        view = new LookupTab(m_scope, QStringLiteral("service"), QStringLiteral("Hizmet"),
                             QStringLiteral("Örn: Hızlı Okuma"), m_openStudent, nullptr);
        break;
    default:
        view = new TrashTab(m_scope, nullptr);
        break;
    }
    m_view = view;
    // The tabs are created without a parent; the layout gives them one here and with it an owner.
    m_stack->addWidget(view);
    m_stack->setCurrentWidget(view);
}

// Returns the error to show, or nothing when the text is valid. Blanks alone count as empty.
std::optional<QString> ManagementPage::_required(const QString &text)
{
    if (text.trimmed().isEmpty())
        return QStringLiteral("Bu alan zorunludur.");
    return std::nullopt;
}

// Takes the first two characters as a reader sees them, so a letter with a combining mark or a
// surrogate pair is not cut in half. For "MRK" the boundaries are 1 and 2, giving "MR"; for "M"
// the second search returns -1 and "M" remains. An empty code gives an empty text, and the card
// then shows its icon.
QString ManagementPage::codeInitials(const QString &code)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, code);
    int end = 0;
    for (int taken = 0; taken < 2; ++taken) {
        const int next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    return code.left(end);
}

// Lists the people behind one entry; an unknown type gives none. Its rules must agree with
// memberCounts(), or the number on a card would differ from the length of its list. An unset
// school, service or profession matches no entry, as an empty optional never equals an id.
std::vector<LookupMember> ManagementPage::membersFor(const QString &type, const QString &entryId,
                                                     const std::vector<db::Student> &students,
                                                     const std::vector<db::Guardian> &guardians,
                                                     const std::vector<db::Enrollment> &enrollments)
{
    std::vector<LookupMember> members;
    auto name = [](const db::Student &s) { return s.firstName + QLatin1Char(' ') + s.lastName; };
    if (type == QLatin1String("school")) {
        for (const db::Student &s : students)
            if (s.schoolId == entryId)
                members.push_back(
                    {s.id, name(s), orDash(s.gradeLevel) + QStringLiteral(" • ") + orDash(s.phone), s.educationStatus});
    } else if (type == QLatin1String("service")) {
        // Collecting ids first lists a student with several enrollments in the service once, and
        // keeps the order of the student list.
        QSet<QString> ids;
        for (const db::Enrollment &e : enrollments)
            if (e.serviceId == entryId)
                ids.insert(e.studentId);
        for (const db::Student &s : students)
            if (ids.contains(s.id))
                members.push_back({s.id, name(s), orDash(s.phone), s.educationStatus});
    } else if (type == QLatin1String("profession")) {
        // Points into the caller's student list, so it is valid for this call only; it spares a
        // search through the students for each guardian.
        QHash<QString, const db::Student *> byId;
        for (const db::Student &s : students)
            byId.insert(s.id, &s);
        for (const db::Guardian &g : guardians) {
            if (g.professionId != entryId)
                continue;
            // Null when the guardian's student is not in the list. The guardian is listed all the
            // same, with a placeholder for the student's name and the status "active". The
            // member's id is the student's, since a tap opens the student.
            const db::Student *student = byId.value(g.studentId);
            members.push_back(
                {g.studentId, g.firstName.value_or(QString()) + QLatin1Char(' ') + g.lastName.value_or(QString()),
                 relationLabel(g.relation) + QStringLiteral(" • ") + orDash(g.phone) + QStringLiteral(" • ") +
                     (student ? name(*student) : QStringLiteral("Öğrenci bulunamadı")),
                 student ? student->educationStatus : QStringLiteral("active")});
        }
    }
    return members;
}

// Counts for all entries in one pass, where calling membersFor() for each would scan the lists
// again and again. Entries without members get no key. Guardians are counted by row, so two
// guardians of one student with the same profession count as 2.
QHash<QString, int> ManagementPage::memberCounts(const QString &type, const std::vector<db::Student> &students,
                                                 const std::vector<db::Guardian> &guardians,
                                                 const std::vector<db::Enrollment> &enrollments)
{
    QHash<QString, int> counts;
    if (type == QLatin1String("school")) {
        for (const db::Student &s : students)
            if (s.schoolId)
                ++counts[*s.schoolId];
    } else if (type == QLatin1String("service")) {
        // Enrollments whose student is not in the list are left out, just as membersFor() finds no
        // student to show for them.
        QSet<QString> listed;
        listed.reserve(qsizetype(students.size()));
        for (const db::Student &s : students)
            listed.insert(s.id);
        // A student with several plans in one service counts once.
        QHash<QString, QSet<QString>> byService;
        for (const db::Enrollment &e : enrollments)
            if (e.serviceId && listed.contains(e.studentId))
                byService[*e.serviceId].insert(e.studentId);
        // A student with three enrollments in one service is in its set once and adds 1, not 3.
        for (auto it = byService.cbegin(); it != byService.cend(); ++it)
            counts.insert(it.key(), int(it.value().size()));
    } else if (type == QLatin1String("profession")) {
        for (const db::Guardian &g : guardians)
            if (g.professionId)
                ++counts[*g.professionId];
    }
    return counts;
}

// Asks first, then runs the removal, and shows a message only if it throws. The parameters are
// values because the coroutine outlives its caller's statement. Without a navigator there is no
// way to ask, so nothing is deleted.
QCoro::Task<> confirmThenDelete(QWidget *context, QString title, QString message, std::function<QCoro::Task<>()> remove,
                                std::function<QString(std::exception_ptr)> failureText)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator)
        co_return;
    // Taken before the first wait, while the context surely exists; the user may leave the screen
    // while the question is open or the removal runs.
    ScreenGuard guard(context);
    ConfirmOptions options;
    options.title = std::move(title);
    options.message = std::move(message);
    options.confirmText = QStringLiteral("Sil");
    options.cancelText = QStringLiteral("Vazgeç");
    options.destructive = true;
    if (!co_await confirmDialog(*navigator, options))
        co_return;
    try {
        co_await remove();
    } catch (...) {
        // The context is a plain pointer and may dangle by now, so it is used only while the guard
        // holds. Otherwise the failure goes unreported.
        if (guard)
            showManagementMessage(context, failureText(std::current_exception()));
    }
}

QCoro::Task<> ManagementPage::_confirmDelete(QWidget *context, ProviderScope &scope, QString type, QString id,
                                             QString name)
{
    // The scope may be destroyed while the question is open; the pointer is then null and the
    // confirmed removal does nothing.
    QPointer<ProviderScope> alive(&scope);
    co_await confirmThenDelete(
        context, QStringLiteral("Kaydı sil"), name + QStringLiteral(" kaydını silmek istiyor musunuz?"),
        [alive, id, type]() -> QCoro::Task<> {
            // This lambda is a coroutine that reads its captures from the closure itself. That
            // works because confirmThenDelete() keeps the closure in its own parameter until the
            // removal has ended.
            if (alive)
                co_await alive->databaseProvider().deleteManagementEntity(id, type);
        },
        [](std::exception_ptr e) { return errorFullText(e); });
}

QCoro::Task<> ManagementPage::_showLookupMembers(QWidget *context, QString title, std::vector<LookupMember> members,
                                                 OpenStudentPage openStudent)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator)
        co_return;
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("lookup-members"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    if (members.empty()) {
        auto *empty = new QLabel(QStringLiteral("Bu kayda bağlı aktif kişi bulunmuyor."), content);
        empty->setObjectName(QStringLiteral("lookup-members-empty"));
        empty->setAccessibleName(empty->text());
        empty->setWordWrap(true);
        column->addWidget(empty);
    } else {
        auto *view = new ManagementListView(480, content);
        view->setObjectName(QStringLiteral("lookup-members-list"));
        view->setAccessibleName(title);
        std::vector<ManagementItem> items;
        for (const LookupMember &member : members) {
            ManagementItem item;
            // Not unique here: two guardians of one student give two cards with the same id, and
            // both lead to that student.
            item.id = member.studentId;
            item.avatarIcon = ManagementIcon::person;
            item.title = member.title;
            item.subtitle = member.subtitle;
            // Any status other than "completed" is shown as ongoing.
            const bool completed = member.status == QLatin1String("completed");
            item.chip = completed ? QStringLiteral("Tamamlandı") : QStringLiteral("Devam Ediyor");
            item.chipPositive = !completed;
            item.chipFoldsIntoSubtitle = true;
            item.tappable = true;
            items.push_back(std::move(item));
        }
        view->listModel()->setItems(std::move(items));
        // Sized to its rows up to a screenful; longer lists scroll inside (the rows past it
        // are not measured here).
        constexpr int kMostHeight = 440;
        int height = 0;
        // Adds up row heights at a card width of 620 and stops once the limit is reached. With
        // rows of 72, three give 216 + 4 = 220, while the seventh brings 504 + 4, which ends the
        // loop and is cut to 440.
        for (const ManagementItem &item : view->listModel()->items()) {
            height += view->cardDelegate()->geometry(item, QRect(0, 0, 620, 0)).height;
            if (height + 4 >= kMostHeight)
                break;
        }
        view->setFixedHeight(std::min(height + 4, kMostHeight));
        view->setMinimumWidth(280);
        column->addWidget(view);
        QPointer<QWidget> from(context);
        QObject::connect(view, &ManagementListView::tapped, content, [content, from, openStudent](const QString &id) {
            // The frame is created further down, after this connection, so it is found at the tap
            // by climbing from the content through its parents. The dialog is dismissed before the
            // student page opens, so that the page does not open beneath it.
            AdaptiveFormDialog *frame = nullptr;
            for (QWidget *w = content; w && !frame; w = w->parentWidget())
                frame = qobject_cast<AdaptiveFormDialog *>(w);
            if (frame)
                frame->dismiss();
            // The tab that opened the dialog may have been replaced meanwhile; then the tap just
            // closes the dialog.
            if (openStudent && from)
                openStudent(from, id);
        });
    }
    auto *close =
        dialogButton(QStringLiteral("Kapat"), QStringLiteral("lookup-members-close"), ButtonVariant::Text, nullptr);
    AdaptiveFormDialog::Options options;
    options.title = title;
    options.content = content;
    options.actions = {close};
    // Leaves the content 620 wide between its margins, the width the row heights were measured
    // with; change both together.
    options.maxWidth = 620 + 2 * spacing::xl;
    auto *frame = new AdaptiveFormDialog(std::move(options));
    frame->setObjectName(QStringLiteral("lookup-members-dialog"));
    QObject::connect(close, &QPushButton::clicked, frame, [frame] { frame->dismiss(); });
    co_await AdaptiveFormDialog::open(*navigator, frame, true);
}

} // namespace kav
