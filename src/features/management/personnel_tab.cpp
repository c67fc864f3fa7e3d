/*
 * Lists the staff accounts and starts adding, editing, deleting and refreshing them. The people
 * stream and the branch stream each replace their own cached vector and then call render(), which
 * builds the rows from both caches, so either may deliver first. A row action comes back as an id
 * and a key and is looked up in the cached people. The refresh result is not used here: new rows
 * arrive through the streams, while the refresh itself drives the busy flag and the progress bar.
 */
#include "features/management/personnel_tab.h"

#include "core/management/personnel_repository.h"
#include "core/providers/provider_scope.h"
#include "core/support/error_text.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/stream_view.h"
#include "features/management/management_list.h"
#include "features/management/management_page.h"
#include "features/management/personnel_dialog.h"

#include <QHash>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kav {

PersonnelTab::PersonnelTab(ProviderScope &scope, QWidget *parent)
    : QWidget(parent)
    , m_scope(&scope)
{
    setObjectName(QStringLiteral("personnel-tab"));
    m_list = new ManagementList(QStringLiteral("Yeni Personel"), QStringLiteral("personnel-list"), this);
    m_list->setListName(QStringLiteral("Personel listesi"));
    m_progress = new QProgressBar(m_list);
    m_progress->setObjectName(QStringLiteral("personnel-progress"));
    m_progress->setAccessibleName(QStringLiteral("Personel listesi yenileniyor"));
    // Minimum and maximum both 0 put the bar in its indeterminate mode, since the refresh reports
    // no progress.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->hide();
    m_list->addHeader(m_progress);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_list);

    connect(m_list->addButton(), &QPushButton::clicked, this, [this] {
        if (m_scope)
            PersonnelDialog::open(this, *m_scope, m_branches, std::nullopt);
    });
    connect(m_list->view(), &ManagementListView::actionTriggered, this, [this](const QString &id, const QString &key) {
        if (!m_scope)
            return;
        // The row carries just the id, so the person is taken from the latest delivered list at
        // the moment of the click. If the id has left the list meanwhile, nothing matches and the
        // press has no effect.
        for (const PersonnelOverview &person : m_people) {
            if (person.user.id != id)
                continue;
            if (key == QLatin1String("edit"))
                PersonnelDialog::open(this, *m_scope, m_branches, person);
            else if (key == QLatin1String("delete"))
                _confirmPersonnelDelete(this, *m_scope, person.user.id, person.user.fullName);
            return;
        }
    });
    // A state without a value empties the cache, so rows from an earlier delivery do not stay on
    // screen.
    watchStream<std::vector<PersonnelOverview>>(scope.personnelProvider(), this, [this](const auto &state) {
        m_people = state.hasValue() ? *state.value() : std::vector<PersonnelOverview>{};
        render();
    });
    watchStream<std::vector<db::Branche>>(scope.branchesProvider(), this, [this](const auto &state) {
        m_branches = state.hasValue() ? *state.value() : std::vector<db::Branche>{};
        render();
    });
    // One refresh per opening of the tab, after its first paint.
    QTimer::singleShot(0, this, [this] { _refresh(); });
}

void PersonnelTab::setBusy(bool busy)
{
    // The flag is set before render() because render() picks the empty-list text from it.
    m_busy = busy;
    m_progress->setVisible(busy);
    render();
}

void PersonnelTab::render()
{
    QHash<QString, QString> branchNames;
    for (const db::Branche &branch : m_branches)
        branchNames.insert(branch.id, branch.name);
    std::vector<ManagementItem> items;
    for (const PersonnelOverview &person : m_people) {
        const db::User &user = person.user;
        const bool superadmin = user.role == QLatin1String("superadmin");
        ManagementItem item;
        item.id = user.id;
        item.avatarIcon = ManagementIcon::person;
        item.title = user.fullName;
        item.subtitle = user.email + QStringLiteral(" • ") +
                        (user.title && !user.title->isEmpty() ? *user.title : QStringLiteral("-"));
        // This branch sets no actions, so the row offers neither edit nor delete. The action
        // handler relies on that, as it does not look at the role.
        if (superadmin) {
            item.note = QStringLiteral("Süper Yönetici • Tüm şubeler ve yetkiler");
            item.chip = QStringLiteral("Süper Yönetici");
        } else {
            QStringList branches;
            // An id with no known branch is shown as it is, which also covers people arriving
            // before the branches do.
            for (const QString &id : person.branchIds)
                branches << branchNames.value(id, id);
            item.note = (person.permissions.isEmpty() ? QStringLiteral("Yetki yok")
                                                      : person.permissions.join(QStringLiteral(", "))) +
                        QStringLiteral(" • ") + branches.join(QStringLiteral(", "));
            item.chip = user.isActive ? QStringLiteral("Aktif") : QStringLiteral("Pasif");
            item.chipPositive = user.isActive;
            item.actions = {{QStringLiteral("edit"), QStringLiteral("Düzenle"), ManagementIcon::edit},
                            {QStringLiteral("delete"), QStringLiteral("Sil"), ManagementIcon::trash}};
        }
        items.push_back(std::move(item));
    }
    // While a refresh runs the empty text is blank, so an empty local copy does not claim that
    // there is no staff before the server has answered.
    m_list->setEmptyText(m_busy ? QString() : QStringLiteral("Kayıtlı personel bulunmuyor."), true);
    m_list->setItems(std::move(items));
}

QCoro::Task<> PersonnelTab::_refresh()
{
    // The flag set just below makes overlapping calls return here, so one refresh runs at a time.
    if (m_busy || !m_scope)
        co_return;
    setBusy(true);
    ScreenGuard guard(this);
    QPointer<PersonnelTab> self(this);
    try {
        co_await m_scope->personnelRepositoryProvider().refresh();
    } catch (...) {
        if (guard)
            showManagementMessage(this, errorTextWithoutBadState(std::current_exception()));
    }
    // Reached after success and failure alike. The guard above decides about the message, while
    // this pointer asks just whether the tab still exists to be reset.
    if (self)
        setBusy(false);
}

// The strings are taken by value because the coroutine goes on after its caller has returned. The
// scope is checked again inside the lambda, as the user may answer the question much later.
QCoro::Task<> PersonnelTab::_confirmPersonnelDelete(QWidget *context, ProviderScope &scope, QString userId,
                                                    QString fullName)
{
    QPointer<ProviderScope> alive(&scope);
    co_await confirmThenDelete(
        context, QStringLiteral("Personeli sil"), fullName + QStringLiteral(" personelini silmek istiyor musunuz?"),
        [alive, userId]() -> QCoro::Task<> {
            if (alive)
                co_await alive->personnelRepositoryProvider().deleteUser(userId);
        },
        [](std::exception_ptr e) { return errorTextWithoutBadState(e); });
}

} // namespace kav
