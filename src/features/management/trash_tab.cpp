/*
 * Lists deleted records and restores them one by one. The stream view hands each record set to
 * render(), which keeps a copy and turns it into rows whose id joins type and record id; a press
 * on a row finds the record again by that key and passes it to restore(). The set of running
 * restores is shared by both: restore() fills and clears it, and render() reads it, so a list
 * rebuilt during a restore keeps that button off.
 */
#include "features/management/trash_tab.h"

#include "core/management/personnel_repository.h"
#include "core/providers/provider_scope.h"
#include "core/support/error_text.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/stream_view.h"
#include "core/widgets/theme.h"
#include "features/management/management_list.h"
#include "features/management/management_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kav {

namespace {

// Restores are keyed by type and id: two tables may share an id.
QString restoreKey(const DeletedRecord &record)
{
    // For example, student 42 gives "student:42" and payment 42 gives "payment:42", so the two
    // rows, and their running restores, stay apart.
    return record.recordType + QLatin1Char(':') + record.id;
}

QWidget *noticeCard(QWidget *parent)
{
    auto *card = new QWidget(parent);
    card->setObjectName(QStringLiteral("trash-notice"));
    Theme::setCard(card);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(spacing::lg, spacing::md, spacing::lg, spacing::md);
    row->setSpacing(spacing::md);
    auto *icon = new QLabel(card);
    icon->setPixmap(managementIcon(ManagementIcon::shield, Theme::scheme().primary).pixmap(28, 28));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(spacing::xs);
    auto *title = new QLabel(QStringLiteral("Silinen kayıtlar veritabanında korunur"), card);
    title->setFont(Theme::font(typeSize::body, QFont::DemiBold));
    title->setAccessibleName(title->text());
    auto *text = new QLabel(QStringLiteral("Geri yükleme bütün cihazlara eşitlenir. Silinen yoklama geri yüklenmez; "
                                           "ilgili gün Yoklama sayfasından yeniden işaretlenir. Fiziksel silme işlemi "
                                           "yoktur."),
                            card);
    text->setWordWrap(true);
    Theme::setTextRole(text, TextRole::Muted);
    text->setAccessibleName(text->text());
    texts->addWidget(title);
    texts->addWidget(text);
    row->addLayout(texts, 1);
    return card;
}

} // namespace

TrashTab::TrashTab(ProviderScope &scope, QWidget *parent)
    : QWidget(parent)
    , m_scope(&scope)
{
    setObjectName(QStringLiteral("trash-tab"));
    m_list = new ManagementList(QString(), QStringLiteral("trash-list"));
    m_list->setListName(QStringLiteral("Silinmiş kayıtlar"));
    m_list->addHeader(noticeCard(m_list));
    m_list->setEmptyText(QStringLiteral("Silinmiş kayıt yok."), false);
    auto *view = new StreamView<std::vector<DeletedRecord>>(
        scope.deletedRecordsProvider(), m_list, [this](const std::vector<DeletedRecord> &records) { render(records); },
        this);
    view->setErrorLead(QStringLiteral("Çöp kutusu açılamadı: "));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The layout receives the stream view, not the list, because the view was given the list as
    // its content and also shows the stream's errors.
    column->addWidget(view);
    // The action key is ignored since restore is the one action render() offers. The row id must
    // be built by restoreKey() on both sides, or the press finds no record.
    connect(m_list->view(), &ManagementListView::actionTriggered, this, [this](const QString &key, const QString &) {
        for (const DeletedRecord &record : m_records)
            if (restoreKey(record) == key)
                restore(record);
    });
}

QString TrashTab::typeName(const QString &recordType)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("student"), QStringLiteral("Öğrenci")},
        {QStringLiteral("branch"), QStringLiteral("Şube")},
        {QStringLiteral("school"), QStringLiteral("Okul")},
        {QStringLiteral("profession"), QStringLiteral("Meslek")},
        {QStringLiteral("service"), QStringLiteral("Hizmet")},
        {QStringLiteral("guardian"), QStringLiteral("Veli")},
        {QStringLiteral("payment"), QStringLiteral("Ödeme")},
        {QStringLiteral("enrollment"), QStringLiteral("Eğitim Planı")},
        {QStringLiteral("attendance"), QStringLiteral("Yoklama")},
        {QStringLiteral("personnel"), QStringLiteral("Personel")},
    };
    // The second argument is the fallback: "student" gives "Öğrenci", while a type absent from the
    // table comes back unchanged.
    return names.value(recordType, recordType);
}

void TrashTab::render(const std::vector<DeletedRecord> &records)
{
    // Kept for the action handler, which gets a key and needs the full record behind it.
    m_records = records;
    std::vector<ManagementItem> items;
    for (const DeletedRecord &record : records) {
        ManagementItem item;
        item.id = restoreKey(record);
        item.avatarIcon = ManagementIcon::restoreFromTrash;
        item.title = record.label;
        // Attendance rows get a hint in place of a button, matching the early return for that type
        // in restore().
        if (record.recordType == QLatin1String("attendance")) {
            item.subtitle = QStringLiteral("Yoklama • Yeniden işaretlemek için Yoklama sayfasını kullanın.");
        } else {
            item.subtitle = typeName(record.recordType);
            item.actions = {{QStringLiteral("restore"), QStringLiteral("Geri Yükle"), ManagementIcon::restore, true,
                             !m_restoring.contains(item.id)}};
        }
        items.push_back(std::move(item));
    }
    m_list->setItems(std::move(items));
}

// The record is taken by value: the cached list may be replaced by a new delivery while the
// restore is waiting.
QCoro::Task<> TrashTab::restore(DeletedRecord record)
{
    const QString key = restoreKey(record);
    if (!m_scope || m_restoring.contains(key) || record.recordType == QLatin1String("attendance"))
        co_return;
    // The button stays off until this restore ends: a second press would only fail.
    m_restoring.insert(key);
    // The set covers rows built later; this call switches off the button of the row already on
    // screen, without rebuilding the list.
    m_list->view()->listModel()->setActionEnabled(key, QStringLiteral("restore"), false);
    ScreenGuard guard(this);
    QPointer<TrashTab> self(this);
    // The failure is stored rather than reported in the handler, so the key is released and the
    // button switched on again before either message, on both outcomes.
    std::exception_ptr failure;
    try {
        // Personnel go through their repository on the back-end; the other types are restored in
        // the local database, which needs the type beside the id.
        if (record.recordType == QLatin1String("personnel"))
            co_await m_scope->personnelRepositoryProvider().restore(record.id);
        else
            co_await m_scope->databaseProvider().restoreDeletedRecord(record.id, record.recordType);
    } catch (...) {
        failure = std::current_exception();
    }
    // The order matters: first make sure the tab exists, then reset its state, and ask the screen
    // guard last, because it decides just whether a message may be shown.
    if (!self)
        co_return;
    m_restoring.remove(key);
    m_list->view()->listModel()->setActionEnabled(key, QStringLiteral("restore"), true);
    if (!guard)
        co_return;
    if (failure)
        showManagementMessage(this, QStringLiteral("Geri yüklenemedi: ") + errorFullText(failure));
    else
        showManagementMessage(this, record.label + QStringLiteral(" geri yüklendi."));
}

} // namespace kav
