/*
 * Shows a form for one guardian and hands the result back as a GuardianDraft. editGuardianDraft
 * builds the form, puts it in a frame and awaits the frame's result; the frame's close action goes
 * through the form's cancel. The chosen status and profession are kept in members by their
 * handlers, while the text is read from the fields when a draft is made. Saving validates, makes
 * the draft, awaits the saver if there is one and closes the frame with the draft. While that
 * runs, m_saving blocks a second save and a cancel.
 */
#include "features/students/guardian_dialog.h"

#include "core/database/event_contract.h"

#include "core/providers/provider_scope.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/contact_fields.h"
#include "core/widgets/flow_layout.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/navigator.h"
#include "core/widgets/reference_picker.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/text_controller.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/students/student_detail_support.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace kav {

namespace {

const QString kSaving = QStringLiteral("Kaydediliyor…");
const QString kFailed = QStringLiteral("Veli bilgileri kaydedilemedi. Lütfen tekrar deneyin.");

// A label above a control, the pair `width` wide.
QWidget *labelled(const QString &label, QWidget *control, int width, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setFixedWidth(width);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::xs);
    auto *title = new QLabel(label, box);
    title->setBuddy(control);
    Theme::setTextRole(title, TextRole::Muted);
    column->addWidget(title);
    control->setParent(box);
    // The visible label is a separate widget, so its text is repeated here as the control's own
    // name for screen readers.
    control->setAccessibleName(label);
    column->addWidget(control);
    return box;
}

// A combo box that shows each label and keeps the stored value as item data, so handlers read the
// value and not the Turkish text.
QComboBox *choiceBox(const QList<QPair<QString, QString>> &entries, const QString &current, const QString &name)
{
    auto *box = new QComboBox;
    box->setObjectName(name);
    for (const auto &[value, label] : entries)
        box->addItem(label, value);
    // findData gives -1 for a value that is not among the entries; max turns that into 0, the
    // first entry.
    box->setCurrentIndex(std::max(0, box->findData(current)));
    return box;
}

std::optional<QString> textOrNone(const QString &text)
{
    return std::optional<QString>(text);
}

} // namespace

GuardianDraft guardianDraftFrom(const db::Guardian &row)
{
    GuardianDraft draft;
    draft.id = row.id;
    draft.relation = row.relation;
    draft.status = row.status;
    // A row without a separate first name puts its whole full name here: with fullName "Ayşe Kaya"
    // and neither part set, the form opens with "Ayşe Kaya" as first name and an empty last name.
    draft.firstName = row.firstName.value_or(row.fullName);
    draft.lastName = row.lastName.value_or(QString());
    draft.tc = row.tc;
    draft.phone = row.phone;
    draft.email = row.email;
    draft.businessPhone = row.businessPhone;
    draft.businessAddress = row.businessAddress;
    draft.professionId = row.professionId;
    return draft;
}

GuardianDialog::GuardianDialog(ProviderScope &scope, QString branchId, std::optional<GuardianDraft> initial,
                               GuardianSaver onSave, QWidget *parent)
    : QWidget(parent)
    , m_scope(scope)
    , m_branchId(std::move(branchId))
    , m_initial(std::move(initial))
    , m_onSave(std::move(onSave))
{
    setObjectName(QStringLiteral("guardian-dialog"));
    const GuardianDraft start = m_initial.value_or(GuardianDraft{});
    // A new guardian gets the relation "guardian"; an existing one keeps its own. The box below is
    // disabled, so this value reaches the draft unchanged.
    _relation = m_initial ? m_initial->relation : QStringLiteral("guardian");
    const QString stored = m_initial ? m_initial->status : QStringLiteral("active");
    // A stored status outside the three choices becomes "missing", and the draft carries "missing"
    // even if the user never touches the box.
    _status =
        (stored == QLatin1String("active") || stored == QLatin1String("deceased") || stored == QLatin1String("missing"))
            ? stored
            : QStringLiteral("missing");
    _professionId = start.professionId;
    const bool editing = m_initial.has_value();

    setFixedWidth(formWidth);
    auto *flow = new FlowLayout(this, spacing::md, spacing::md);
    flow->setContentsMargins(0, 0, 0, 0);

    m_relation = choiceBox({{QStringLiteral("mother"), QStringLiteral("Anne")},
                            {QStringLiteral("father"), QStringLiteral("Baba")},
                            {QStringLiteral("guardian"), QStringLiteral("Veli")}},
                           _relation, QStringLiteral("guardian-relation"));
    m_relation->setEnabled(false);
    flow->addWidget(labelled(QStringLiteral("Yakınlık"), m_relation, 144, this));

    m_status = choiceBox({{QStringLiteral("active"), QStringLiteral("Aktif")},
                          {QStringLiteral("deceased"), QStringLiteral("Vefat")},
                          {QStringLiteral("missing"), QStringLiteral("Bilgi yok")}},
                         _status, QStringLiteral("guardian-status"));
    // activated fires for a choice made by the user, not for an index set from code, so filling
    // the box does not write to _status.
    connect(m_status, &QComboBox::activated, this, [this](int index) {
        const QString value = m_status->itemData(index).toString();
        if (!value.isEmpty())
            _status = value;
    });
    flow->addWidget(labelled(QStringLiteral("Durum"), m_status, 144, this));

    m_firstNameField = new FormTextField(QStringLiteral("Ad *"), this);
    m_firstNameField->setObjectName(QStringLiteral("guardian-first-name"));
    m_firstNameField->setFixedWidth(282);
    m_firstNameField->setText(start.firstName);
    // The status is read when the validator runs, not when it is set up: the first name is
    // required for "active" and may stay empty for "deceased" or "missing".
    m_firstNameField->setValidator([this](const QString &text) -> std::optional<QString> {
        if (_status == QLatin1String("active") && text.trimmed().isEmpty())
            return QStringLiteral("Ad zorunludur.");
        return std::nullopt;
    });
    flow->addWidget(m_firstNameField);

    m_lastNameField = new FormTextField(QStringLiteral("Soyad"), this);
    m_lastNameField->setObjectName(QStringLiteral("guardian-last-name"));
    m_lastNameField->setFixedWidth(282);
    m_lastNameField->setText(start.lastName);
    // The limit applies to both names together, so the check reads the first name's current text
    // as well and reports the error on the last name.
    m_lastNameField->setValidator(
        [this](const QString &text) { return guardianNameError(m_firstNameField->text(), text); });
    boundGuardianName(m_firstNameField, m_lastNameField);
    flow->addWidget(m_lastNameField);

    m_tcField = new FormTextField(QStringLiteral("TC Kimlik No"), this);
    m_tcField->setObjectName(QStringLiteral("guardian-tc"));
    m_tcField->setFixedWidth(164);
    m_tcField->lineEdit()->setMaxLength(11);
    m_tcField->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    // The input hint only suggests a keyboard; this validator is what refuses typed characters
    // other than digits. The length of 11 is checked separately below, since a partly typed number
    // has to be accepted while typing.
    m_tcField->lineEdit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_tcField->lineEdit()));
    m_tcField->setText(start.tc.value_or(QString()));
    // An empty number is accepted, because the field is optional; 10 digits give the error and 11
    // pass.
    m_tcField->setValidator([](const QString &text) -> std::optional<QString> {
        const QString trimmed = text.trimmed();
        if (!trimmed.isEmpty() && trimmed.size() != 11)
            return QStringLiteral("TC 11 haneli olmalıdır.");
        return std::nullopt;
    });
    flow->addWidget(m_tcField);

    // Builds one contact field and its text controller. Both pointers are taken by reference, so
    // the call fills the members that draft() and validate() use later. Reference captures are
    // enough here, as the lambda is called only within this constructor.
    auto contact = [&](TextController *&controller, ContactFields *&fields, const QString &label, bool isEmail,
                       bool primary, const std::optional<QString> &value, const QString &name) {
        controller = new TextController(value.value_or(QString()), this);
        ContactFields::Options o;
        o.controller = controller;
        o.label = label;
        o.isEmail = isEmail;
        o.allowNone = true;
        o.isEditing = editing;
        o.isPrimary = primary;
        fields = new ContactFields(o, this);
        fields->setObjectName(name);
        fields->setFixedWidth(282);
        flow->addWidget(fields);
    };
    contact(_phone, m_phoneFields, QStringLiteral("Telefon"), false, true, start.phone,
            QStringLiteral("guardian-phone"));
    contact(_email, m_emailFields, QStringLiteral("E-posta"), true, false, start.email,
            QStringLiteral("guardian-email"));

    ReferencePicker::Options picker;
    picker.label = QStringLiteral("Meslek");
    picker.value = _professionId;
    picker.onChanged = [this](const ReferencePicker::Id &id) { _professionId = id; };
    // Creating a profession from the picker is offered only where the database provider allows it
    // for this branch; otherwise both the label and the callback stay unset.
    if (m_scope.databaseProvider().canCreateStudentReference(QStringLiteral("profession"), m_branchId)) {
        picker.createLabel = QStringLiteral("Meslek Ekle");
        QPointer<GuardianDialog> self(this);
        picker.onCreate = [self](QString name) -> QCoro::Task<QString> {
            // The task must yield an id, so a dialog that is already gone ends it with an
            // exception. The check comes before the first use of the dialog's branch and scope.
            if (!self)
                throw std::runtime_error("closed");
            SaveLookupInput input;
            input.name = std::move(name);
            input.type = QStringLiteral("profession");
            input.branchId = self->m_branchId;
            co_return co_await self->m_scope.databaseProvider().saveLookup(std::move(input));
        };
    }
    m_professionPicker = new ReferencePicker(picker, this);
    m_professionPicker->setObjectName(QStringLiteral("guardian-profession"));
    m_professionPicker->setFixedWidth(282);
    flow->addWidget(m_professionPicker);
    auto &professions = m_scope.professionsProvider();
    // Passes the current list to the picker together with the chosen id, so a list that arrives
    // later does not drop the selection held in _professionId. Without a loaded value the entries
    // are empty.
    auto offerProfessions = [this, stream = QPointer(&professions)] {
        SearchableDropdown::Entries entries;
        if (stream && stream->value())
            for (const db::Profession &p : *stream->value())
                entries.append({p.id, p.name});
        m_professionPicker->update(entries, _professionId);
    };
    connect(&professions, &StreamProviderBase::changed, this, offerProfessions);
    // The list may have been loaded before the connection was made, in which case no signal would
    // announce it; this first call covers that.
    offerProfessions();

    contact(_businessPhone, m_businessPhoneFields, QStringLiteral("İş Telefonu"), false, false, start.businessPhone,
            QStringLiteral("guardian-business-phone"));

    m_businessAddress = new QPlainTextEdit;
    m_businessAddress->setObjectName(QStringLiteral("guardian-business-address"));
    m_businessAddress->setPlainText(start.businessAddress.value_or(QString()));
    // Tab moves on to the next control instead of typing a tab character into the address.
    m_businessAddress->setTabChangesFocus(true);
    limitPlainText(m_businessAddress);
    m_businessAddress->setFixedHeight(QFontMetrics(m_businessAddress->font()).lineSpacing() * 2 + 2 * spacing::md);
    flow->addWidget(labelled(QStringLiteral("İş Adresi"), m_businessAddress, 576, this));

    m_cancel = dialogButton(QStringLiteral("Vazgeç"), QStringLiteral("guardian-cancel"), ButtonVariant::Text, this);
    connect(m_cancel, &QPushButton::clicked, this, &GuardianDialog::cancel);
    m_save = dialogButton(m_onSave ? QStringLiteral("Kaydet") : QStringLiteral("Tamam"),
                          QStringLiteral("guardian-save"), ButtonVariant::Filled, this);
    // The returned task is dropped: a QCoro task starts at once and runs on without its handle, so
    // _save deals with the saver's failures itself.
    connect(m_save, &QPushButton::clicked, this, [this] { _save(); });
    // No frame is set yet, so this call only brings the two buttons into their initial state.
    refresh();
}

GuardianDialog::~GuardianDialog() = default;

QString GuardianDialog::title() const
{
    return m_initial ? QStringLiteral("Veli Bilgilerini Düzenle") : QStringLiteral("Diğer Veli Ekle");
}

// The id comes from the initial draft, so an edited guardian keeps its identity and a new one has
// none. Only the two names are trimmed here; the other texts are taken as the fields hold them.
GuardianDraft GuardianDialog::draft() const
{
    GuardianDraft d;
    d.id = m_initial ? m_initial->id : std::nullopt;
    d.relation = _relation;
    d.status = _status;
    d.firstName = m_firstNameField->text().trimmed();
    d.lastName = m_lastNameField->text().trimmed();
    d.tc = textOrNone(m_tcField->text());
    d.phone = textOrNone(_phone->text());
    d.email = textOrNone(_email->text());
    d.businessPhone = textOrNone(_businessPhone->text());
    d.businessAddress = textOrNone(m_businessAddress->toPlainText());
    d.professionId = _professionId;
    return d;
}

bool GuardianDialog::validate()
{
    FormValidator form;
    form.add(m_firstNameField);
    form.add(m_lastNameField);
    form.add(m_tcField);
    // Contact fields and the picker bring their own checks, so they are registered with a function
    // instead of by the field alone.
    for (ContactFields *fields : {m_phoneFields, m_emailFields, m_businessPhoneFields})
        form.add(fields, [fields] { return fields->validate(); });
    form.add(m_professionPicker, [this] { return m_professionPicker->validate(); });
    return form.validate();
}

void GuardianDialog::cancel()
{
    if (m_saving)
        return;
    if (m_frame)
        m_frame->dismiss();
}

QCoro::Task<> GuardianDialog::_save()
{
    if (m_saving || !validate())
        co_return;
    // Taken once before the wait, so the saver and the frame's result get the same values.
    const GuardianDraft result = draft();
    m_saving = true;
    refresh();
    ScreenGuard guard(this);
    QPointer<GuardianDialog> self(this);
    if (m_onSave) {
        bool failed = false;
        try {
            co_await m_onSave(result);
        } catch (...) {
            failed = true;
        }
        // The dialog may have gone during the wait. This has to come before the failure branch,
        // which touches members and widgets; the catch block therefore only sets a flag.
        if (!guard || !self)
            co_return;
        if (failed) {
            // Unlocks the form with its contents intact, so the user can try again.
            m_saving = false;
            refresh();
            showStudentSnack(this, m_scope, kFailed);
            co_return;
        }
    }
    // On success m_saving stays true, so the buttons do not come back to life while the frame
    // closes. Without a saver nothing was awaited, and the draft simply goes to whoever opened the
    // dialog.
    if (m_frame)
        m_frame->dismiss(QVariant::fromValue(result));
}

void GuardianDialog::refresh()
{
    m_save->setText(m_saving ? kSaving : (m_onSave ? QStringLiteral("Kaydet") : QStringLiteral("Tamam")));
    m_save->setAccessibleName(m_save->text());
    m_save->setEnabled(!m_saving);
    m_cancel->setEnabled(!m_saving);
    // Locks the frame for as long as the save runs and unlocks it after a failure.
    if (m_frame)
        m_frame->setLocked(m_saving);
}

std::optional<QString> guardianNameError(const QString &firstName, const QString &lastName)
{
    const qsizetype most = *contract::columnLength<db::Guardian>("full_name");
    // Counts the names as joined by one space: "Ayşe" and "Kaya" make 4 + 1 + 4 = 9. The outer
    // trim drops that space when one name is empty, so "Ali" alone counts 3. A length equal to the
    // limit passes.
    if ((firstName.trimmed() + QLatin1Char(' ') + lastName.trimmed()).trimmed().size() > most)
        return QStringLiteral("Ad ve soyad birlikte en fazla %1 karakter olabilir.").arg(most);
    return std::nullopt;
}

// Each field alone may take the full length of the column, so two full fields together still
// exceed it; guardianNameError catches that case.
void boundGuardianName(FormTextField *firstName, FormTextField *lastName)
{
    const int most = int(*contract::columnLength<db::Guardian>("full_name"));
    firstName->setMaxLength(most);
    lastName->setMaxLength(most);
}

QCoro::Task<std::optional<GuardianDraft>> editGuardianDraft(QWidget *context, std::optional<QString> branchId,
                                                            std::optional<GuardianDraft> initial, GuardianSaver onSave)
{
    Navigator *navigator = Navigator::of(context);
    ProviderScope *scope = ProviderScope::of(context);
    if (!navigator || !scope)
        co_return std::nullopt;
    // Without a branch from the caller, the currently selected one is used.
    const QString branch = branchId.value_or(scope->selectedBranchIdProvider().value());
    auto *form = new GuardianDialog(*scope, branch, std::move(initial), std::move(onSave));
    AdaptiveFormDialog::Options options;
    options.title = form->title();
    options.content = form;
    options.actions = {form->cancelButton(), form->saveButton()};
    options.maxWidth = GuardianDialog::formWidth + 2 * spacing::xl;
    QPointer<GuardianDialog> guarded(form);
    // Closing the frame goes through the form's cancel, which refuses while a save is running. The
    // guarded pointer covers a form that is destroyed before the callback runs.
    options.onClose = [guarded] {
        if (guarded)
            guarded->cancel();
    };
    auto *frame = new AdaptiveFormDialog(std::move(options));
    frame->setObjectName(QStringLiteral("guardian-dialog-frame"));
    // The frame needs the finished form and its buttons, so the form learns of its frame only
    // afterwards; until then it can neither lock nor dismiss it.
    form->setFrame(frame);
    if (!co_await AdaptiveFormDialog::turnBeforeShow(*navigator, frame))
        co_return std::nullopt;
    // It opens on its first field, "Durum" ("Yakınlık" cannot be changed): Tab then follows
    // the fields as they stand.
    auto route = AdaptiveFormDialog::open(*navigator, frame, false);
    co_return co_await Navigator::resultAs<GuardianDraft>(std::move(route));
}

} // namespace kav
