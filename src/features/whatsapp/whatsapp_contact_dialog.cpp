/*
 * Builds a small form for adding phone numbers to a student or one of the given guardians, and
 * turns a successful save into a WhatsappRecipient. open() puts the form in an AdaptiveFormDialog
 * and waits for that frame to close. _save() validates, writes through AppDatabase and dismisses
 * the frame with the recipient as its result, which open() unpacks. Cancelling dismisses it with
 * no value. m_saving locks the form while the write runs, and refresh() carries that flag to the
 * widgets and the frame.
 */
#include "features/whatsapp/whatsapp_contact_dialog.h"

#include "core/database/app_database.h"
#include "core/formatters/shown_text.h"
#include "core/support/errors.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/contact_fields.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/text_controller.h"
#include "core/widgets/theme.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kav {

namespace {

constexpr int kFormWidth = 480;

QPushButton *actionButton(const QString &text, const QString &name, ButtonVariant variant, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAccessibleName(text);
    Theme::setVariant(b, variant);
    return b;
}

} // namespace

WhatsappContactDialog::WhatsappContactDialog(AppDatabase &database, db::Student student,
                                             std::vector<db::Guardian> guardians, std::optional<QString> sourceId)
    : m_database(database)
    , m_student(std::move(student))
    , m_guardians(std::move(guardians))
    , _sourceId(sourceId.value_or(m_student.id))
    , m_phoneText(new TextController(QString(), this))
{
    setFixedWidth(kFormWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::md);

    auto *intro = new QLabel(QStringLiteral("Numara seçtiğiniz kişinin iletişim bilgilerine eklenir. Mevcut numaralar "
                                            "korunur."),
                             this);
    intro->setWordWrap(true);
    column->addWidget(intro);

    auto *ownerLabel = new QLabel(QStringLiteral("Telefon kime ait?"), this);
    Theme::setTextRole(ownerLabel, TextRole::Caption);
    column->addWidget(ownerLabel);
    m_owner = new QComboBox(this);
    m_owner->setObjectName(QStringLiteral("whatsapp-phone-owner"));
    m_owner->setAccessibleName(ownerLabel->text());
    ownerLabel->setBuddy(m_owner);
    m_owner->addItem(QStringLiteral("Öğrenci: ") +
                         shownText(m_student.firstName + QLatin1Char(' ') + m_student.lastName),
                     m_student.id);
    for (const db::Guardian &g : m_guardians)
        m_owner->addItem(whatsappTypeWord(g.relation) + QStringLiteral(": ") + shownText(g.fullName), g.id);
    // findData gives -1 for an id that is not in the list, which would leave the box blank; max
    // turns that into row 0, the student.
    m_owner->setCurrentIndex(std::max(0, m_owner->findData(_sourceId)));
    // activated comes from a choice by the user, so the setCurrentIndex above does not run this
    // handler.
    connect(m_owner, &QComboBox::activated, this, [this](int index) {
        const QString id = m_owner->itemData(index).toString();
        if (!id.isEmpty())
            _sourceId = id;
    });
    column->addWidget(m_owner);

    ContactFields::Options phoneOptions;
    phoneOptions.controller = m_phoneText;
    phoneOptions.label = QStringLiteral("Telefon");
    phoneOptions.required = true;
    phoneOptions.allowNone = false;
    phoneOptions.isEditing = false;
    phoneOptions.isPrimary = true;
    m_phones = new ContactFields(phoneOptions, this);
    m_phones->setObjectName(QStringLiteral("whatsapp-phone-numbers"));
    column->addWidget(m_phones);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("whatsapp-phone-error"));
    // The text can come from an exception message, so it must not be read as rich text.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    Theme::setTextRole(m_error, TextRole::Error);
    m_error->hide();
    column->addWidget(m_error);

    m_cancel =
        actionButton(QStringLiteral("Vazgeç"), QStringLiteral("whatsapp-phone-cancel"), ButtonVariant::Text, this);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_frame && !m_saving)
            m_frame->dismiss();
    });
    m_save = actionButton(QStringLiteral("Kaydet ve Seç"), QStringLiteral("whatsapp-phone-save"), ButtonVariant::Filled,
                          this);
    // The returned task is dropped on purpose of the click: QCoro starts it at once and it runs on
    // to its end without an owner.
    connect(m_save, &QPushButton::clicked, this, [this] { _save(); });
    // m_frame is still null here, so this first call sets just the form's own widgets.
    refresh();
}

QCoro::Task<std::optional<WhatsappRecipient>> WhatsappContactDialog::open(Navigator &navigator, AppDatabase &database,
                                                                          db::Student student,
                                                                          std::vector<db::Guardian> activeGuardians,
                                                                          std::optional<QString> sourceId)
{
    auto *form =
        new WhatsappContactDialog(database, std::move(student), std::move(activeGuardians), std::move(sourceId));
    AdaptiveFormDialog::Options options;
    options.title = QStringLiteral("Alıcıya Telefon Ekle");
    options.content = form;
    options.actions = {form->m_cancel, form->m_save};
    // The form has a fixed width, so the frame gets that width plus one xl margin on either side.
    options.maxWidth = kFormWidth + 2 * spacing::xl;
    auto *frame = new AdaptiveFormDialog(std::move(options));
    frame->setObjectName(QStringLiteral("whatsapp-phone-dialog"));
    // Must be set before the dialog can be used: cancelling, locking and handing back the result
    // all go through m_frame.
    form->m_frame = frame;
    auto route = AdaptiveFormDialog::open(navigator, frame, false);
    form->m_owner->setFocus(Qt::OtherFocusReason);
    const QVariant result = co_await std::move(route);
    // A frame dismissed without a value gives an invalid QVariant, which cannot convert, so
    // cancelling ends here as none.
    if (!result.canConvert<WhatsappRecipient>())
        co_return std::nullopt;
    co_return result.value<WhatsappRecipient>();
}

QCoro::Task<> WhatsappContactDialog::_save()
{
    // m_saving is set before the first co_await, so a second click during the write returns here
    // instead of saving twice.
    if (m_saving)
        co_return;
    FormValidator form;
    form.add(m_phones, [this] { return m_phones->validate(); });
    if (!form.validate())
        co_return;
    m_saving = true;
    m_error->clear();
    m_error->hide();
    refresh();

    // Copied out of the list, so the fields are at hand after the await. It stays empty when no
    // guardian has the chosen id, and the save then goes to the student.
    std::optional<db::Guardian> guardian;
    for (const db::Guardian &g : m_guardians) {
        if (g.id == _sourceId) {
            guardian = g;
            break;
        }
    }
    ScreenGuard guard(this);
    QString failure;
    try {
        // A guardian id directs the numbers to that guardian; nullopt means the student. The
        // student's id is passed in both cases, and the returned phone becomes the recipient's.
        const QString phone = co_await m_database.addWhatsappContactPhones(
            guardian ? std::optional<QString>(guardian->id) : std::nullopt, m_phoneText->text(), m_student.id);
        // The form may have been closed during the await, so the guard is tested before a member
        // is touched.
        if (!guard)
            co_return;
        WhatsappRecipient recipient;
        recipient.ownerId = _sourceId;
        recipient.type = guardian ? guardian->relation : QStringLiteral("student");
        recipient.name =
            shownText(guardian ? guardian->fullName : m_student.firstName + QLatin1Char(' ') + m_student.lastName);
        recipient.phone = phone;
        // m_saving stays true on this path, so the buttons do not come back to life while the
        // frame closes.
        if (m_frame)
            m_frame->dismiss(QVariant::fromValue(recipient));
        co_return;
    } catch (const ArgumentError &e) {
        failure = e.message();
    } catch (const StateError &e) {
        failure = e.message();
    } catch (...) {
        // The two error types above carry a message fit to show as it is; any other exception gets
        // this general text.
        failure = QStringLiteral("Telefon kaydedilemedi. Bilgileriniz korunuyor; tekrar deneyin.");
    }
    // A throw also arrives after the await, so the guard is needed again before the form is
    // unlocked for another try.
    if (!guard)
        co_return;
    m_saving = false;
    m_error->setText(failure);
    m_error->show();
    refresh();
}

// Derives the enabled state, the save caption and the frame's lock from m_saving, so it has to be
// called after each change of that flag.
void WhatsappContactDialog::refresh()
{
    m_owner->setEnabled(!m_saving);
    m_phones->setEnabled(!m_saving);
    m_cancel->setEnabled(!m_saving);
    m_save->setEnabled(!m_saving);
    m_save->setText(m_saving ? QStringLiteral("Kaydediliyor…") : QStringLiteral("Kaydet ve Seç"));
    if (m_frame)
        m_frame->setLocked(m_saving);
}

} // namespace kav
