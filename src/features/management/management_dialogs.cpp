/*
 * Two small forms, one for a branch and one for a lookup entry, each used both to create and to
 * edit. open() builds the form, puts it in an AdaptiveFormDialog, gives the form a pointer to that
 * frame and awaits the dialog on the context's Navigator. _save() validates, marks the form as
 * saving and awaits the database; success dismisses the frame, while failure shows the error and
 * makes the form usable again. The form and its frame may be gone when the await returns, so both
 * are checked before use.
 */
#include "features/management/management_dialogs.h"

#include "core/providers/provider_scope.h"
#include "core/support/error_text.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/education_policy_fields.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/snack_bar.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/management/management_page.h"
#include "features/update/dialog_fit.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kav {

namespace {

// The input inside gets a derived object name: "branch-name" makes its line edit
// "branch-name-input". The label doubles as its accessible name.
FormTextField *textField(const QString &label, const QString &name, const QString &text, QWidget *parent)
{
    auto *field = new FormTextField(label, parent);
    field->setObjectName(name);
    field->lineEdit()->setObjectName(name + QStringLiteral("-input"));
    field->lineEdit()->setAccessibleName(label);
    field->setText(text);
    return field;
}

} // namespace

void attachFormFrame(QWidget *, AdaptiveFormDialog *frame, ProviderScope &scope)
{
    new SnackBarHost(frame, &scope.clock());
}

// ---- branch ----

BranchDialog::BranchDialog(ProviderScope &scope, std::optional<db::Branche> branch, QWidget *parent)
    : QWidget(parent)
    , m_scope(&scope)
    , m_branch(std::move(branch))
    , m_form(std::make_unique<FormValidator>())
{
    setObjectName(QStringLiteral("branch-form"));
    setMinimumWidth(280);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::sm);
    // Stands in for the missing record of a new branch, so the fields below are filled the same
    // way in both cases. The reference binds without a copy and is needed only in this
    // constructor.
    const db::Branche none;
    const db::Branche &b = m_branch ? *m_branch : none;
    _name = textField(QStringLiteral("Şube Adı *"), QStringLiteral("branch-name"), b.name, this);
    _code = textField(QStringLiteral("Kod (Kısa Ad) *"), QStringLiteral("branch-code"), b.code, this);
    _phone = textField(QStringLiteral("Telefon"), QStringLiteral("branch-phone"), b.phone.value_or(QString()), this);
    _address =
        textField(QStringLiteral("Adres"), QStringLiteral("branch-address"), b.address.value_or(QString()), this);
    _name->setValidator(&ManagementPage::_required);
    _code->setValidator(&ManagementPage::_required);
    for (FormTextField *field : {_name, _code, _phone, _address})
        column->addWidget(field);
    // Only the two required fields join the validator, so phone and address never hold up a save.
    m_form->add(_name);
    m_form->add(_code);
    m_active = new QCheckBox(QStringLiteral("Aktif Şube"), this);
    m_active->setObjectName(QStringLiteral("branch-active"));
    m_active->setAccessibleName(m_active->text());
    // A new branch starts out active; an existing one keeps its state.
    m_active->setChecked(m_branch ? m_branch->isActive : true);
    column->addWidget(m_active, 0, Qt::AlignLeft);

    m_cancel = dialogButton(QStringLiteral("Vazgeç"), QStringLiteral("branch-cancel"), ButtonVariant::Text, this);
    m_save = dialogButton(QStringLiteral("Kaydet"), QStringLiteral("branch-save"), ButtonVariant::Filled, this);
    // Cancelling is ignored while a save is running, so the form stays to report how it ends.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_frame && !m_saving)
            m_frame->dismiss();
    });
    // The returned task is dropped: a QCoro task starts at once and runs to its end without being
    // awaited.
    connect(m_save, &QPushButton::clicked, this, [this] { _save(); });
}

BranchDialog::~BranchDialog() = default;

QCoro::Task<> BranchDialog::open(QWidget *context, ProviderScope &scope, std::optional<db::Branche> branch)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator)
        co_return;
    // Read before branch is moved into the form, after which it no longer tells whether there was
    // a value.
    const bool editing = branch.has_value();
    auto *form = new BranchDialog(scope, std::move(branch));
    AdaptiveFormDialog::Options options;
    options.title = editing ? QStringLiteral("Şubeyi Düzenle") : QStringLiteral("Yeni Şube");
    options.content = form;
    options.actions = {form->m_cancel, form->m_save};
    options.alwaysDialog = true;
    options.maxWidth = 480 + 2 * spacing::xl;
    auto *frame = new AdaptiveFormDialog(std::move(options));
    frame->setObjectName(QStringLiteral("branch-dialog"));
    // The frame needs the finished form as its content, so the form can learn of its frame only
    // afterwards. Until then its handlers find m_frame null and do nothing.
    form->m_frame = frame;
    attachFormFrame(form, frame, scope);
    // Focus is set from the event loop, after the dialog has been opened below. The line edit is
    // the timer's context, so nothing runs if it is destroyed first.
    QTimer::singleShot(0, form->_name->lineEdit(), [edit = form->_name->lineEdit()] { edit->setFocus(); });
    co_await AdaptiveFormDialog::open(*navigator, frame, true);
}

void BranchDialog::setSaving(bool saving)
{
    m_saving = saving;
    showFormSaving(this, m_frame, m_save, m_cancel, saving, QStringLiteral("Kaydet"));
}

// A second call during a save returns at the first test, before the form is validated again.
QCoro::Task<> BranchDialog::_save()
{
    if (m_saving || !m_form->validate() || !m_scope)
        co_return;
    setSaving(true);
    // Taken before the await, so that afterwards it can tell whether this form still exists; no
    // member may be touched until it has been asked.
    ScreenGuard guard(this);
    SaveBranchInput input;
    // As typed: the store trims, upper-cases the code and drops empty texts.
    input.address = _address->text();
    input.code = _code->text();
    // No id means a new branch, an id means a change to that one.
    input.id = m_branch ? std::optional<QString>(m_branch->id) : std::nullopt;
    input.isActive = m_active->isChecked();
    input.name = _name->text();
    input.phone = _phone->text();
    try {
        co_await m_scope->databaseProvider().saveBranch(std::move(input));
    } catch (...) {
        // The error is reported only while the form exists. Saving is switched off first, so the
        // user can correct the fields and try again.
        if (guard) {
            setSaving(false);
            showManagementMessage(this, errorFullText(std::current_exception()));
        }
        co_return;
    }
    if (guard && m_frame)
        m_frame->dismiss();
}

// ---- lookup ----

LookupDialog::LookupDialog(ProviderScope &scope, Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_scope(&scope)
    , m_inputs(std::move(inputs))
    , _policy(m_inputs.initialPolicy)
    , m_form(std::make_unique<FormValidator>())
{
    // _policy is initialised from m_inputs, not from the moved-from parameter, so m_inputs must be
    // declared before it in the class.
    setObjectName(QStringLiteral("lookup-form"));
    setMinimumWidth(280);
    setMaximumWidth(420);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::md);
    _name = textField(m_inputs.noun + QStringLiteral(" Adı *"), QStringLiteral("lookup-name"),
                      m_inputs.initialName.value_or(QString()), this);
    _name->lineEdit()->setPlaceholderText(m_inputs.hint);
    _name->setValidator(&ManagementPage::_required);
    column->addWidget(_name);
    m_form->add(_name);
    if (m_inputs.type == QLatin1String("service")) {
        // The callback keeps _policy at the latest edit and _save reads it from there; if nothing
        // is edited, the initial policy is saved.
        auto *rules = new EducationPolicyFields(
            m_inputs.initialPolicy, [this](const EducationPolicy &policy) { _policy = policy; }, this);
        rules->setObjectName(QStringLiteral("lookup-policy"));
        // Adds the policy fields to the same validator as the name, so one validate() call covers
        // both.
        rules->addTo(*m_form);
        column->addWidget(rules);
        auto *note = new QLabel(QStringLiteral("Yalnız yeni eğitim planları için varsayılan kurallardır. Mevcut "
                                               "öğrencilerin süreleri, ücretleri ve uyarı kuralları korunur."),
                                this);
        note->setObjectName(QStringLiteral("lookup-policy-note"));
        note->setWordWrap(true);
        note->setFont(Theme::font(typeSize::small, QFont::DemiBold));
        note->setAccessibleName(note->text());
        column->addWidget(note);
    }
    m_cancel = dialogButton(QStringLiteral("Vazgeç"), QStringLiteral("lookup-cancel"), ButtonVariant::Text, this);
    m_save = dialogButton(QStringLiteral("Kaydet"), QStringLiteral("lookup-save"), ButtonVariant::Filled, this);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_frame && !m_saving)
            m_frame->dismiss();
    });
    connect(m_save, &QPushButton::clicked, this, [this] { _save(); });
    // Enter in the name field saves as well; pressing it again during a save has no effect,
    // because _save tests m_saving.
    connect(_name->lineEdit(), &QLineEdit::returnPressed, this, [this] { _save(); });
}

LookupDialog::~LookupDialog() = default;

QCoro::Task<> LookupDialog::open(QWidget *context, ProviderScope &scope, Inputs inputs)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator)
        co_return;
    // Built before inputs is moved into the form. For a noun "X" the title is "X Düzenle" with an
    // id and "Yeni X" without one.
    const QString title = inputs.id ? inputs.noun + QStringLiteral(" Düzenle") : QStringLiteral("Yeni ") + inputs.noun;
    auto *form = new LookupDialog(scope, std::move(inputs));
    AdaptiveFormDialog::Options options;
    options.title = title;
    options.content = form;
    options.actions = {form->m_cancel, form->m_save};
    // The close handler is stored with the frame's options and could outlive the form, so it holds
    // a QPointer, which turns null when the form is deleted.
    QPointer<LookupDialog> self(form);
    options.onClose = [self] {
        // The same rule as for the cancel button: no closing while a save is running.
        if (self && self->m_frame && !self->m_saving)
            self->m_frame->dismiss();
    };
    auto *frame = new AdaptiveFormDialog(std::move(options));
    frame->setObjectName(QStringLiteral("lookup-dialog"));
    form->m_frame = frame;
    attachFormFrame(form, frame, scope);
    QTimer::singleShot(0, form->_name->lineEdit(), [edit = form->_name->lineEdit()] { edit->setFocus(); });
    co_await AdaptiveFormDialog::open(*navigator, frame, true);
}

void LookupDialog::setSaving(bool saving)
{
    m_saving = saving;
    showFormSaving(this, m_frame, m_save, m_cancel, saving, QStringLiteral("Kaydet"));
}

QCoro::Task<> LookupDialog::_save()
{
    if (m_saving || !m_form->validate() || !m_scope)
        co_return;
    setSaving(true);
    ScreenGuard guard(this);
    // Filled anew from the fields and m_inputs on each attempt, so moving it into the call leaves
    // nothing missing for a retry after a failure.
    SaveLookupInput input;
    input.name = _name->text();
    input.type = m_inputs.type;
    input.id = m_inputs.id;
    // Other types have no policy fields, so their policy is left unset instead of sending the
    // initial one.
    if (m_inputs.type == QLatin1String("service"))
        input.educationPolicy = _policy;
    try {
        co_await m_scope->databaseProvider().saveLookup(std::move(input));
    } catch (...) {
        if (guard) {
            setSaving(false);
            showManagementMessage(this, errorFullText(std::current_exception()));
        }
        co_return;
    }
    if (guard && m_frame)
        m_frame->dismiss();
}

} // namespace kav
