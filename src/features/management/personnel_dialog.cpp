/*
 * Builds and runs the form that adds or edits a staff member, from input checks to the save call.
 * open() creates the form, puts it in a frame with its two buttons and waits on the navigator.
 * Ticking a box writes straight into _permissions or _branchIds, while the text fields are read
 * when _save() starts. m_person stays as it was opened, so _save() can send the old rights next to
 * the new ones. setSaving() brackets the save: it disables the buttons and locks the frame until
 * the repository answers.
 */
#include "features/management/personnel_dialog.h"

#include "core/management/personnel_repository.h"
#include "core/providers/provider_scope.h"
#include "core/support/error_text.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/flow_layout.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/management/management_dialogs.h"
#include "features/management/management_icons.h"
#include "features/management/management_page.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

namespace kav {

namespace {

// Two fields take 560 of the form's 620, so they share a row as long as spacing::md is at most 60.
constexpr int kFieldWidth = 280;
// One text answers every failed password check, so it has to change together with the conditions
// in _passwordValidator.
const QString kPasswordRule = QStringLiteral("En az 8 karakter, büyük harf, sayı ve sembol kullanın.");

} // namespace

// The first half of each pair is the key that is stored in _permissions and sent on save; the
// second is just the label. Renaming a key would leave people who hold the old one with an
// unticked box.
const std::vector<std::pair<QString, QString>> &PersonnelDialog::permissionChoices()
{
    static const std::vector<std::pair<QString, QString>> choices{
        {QStringLiteral("student_create"), QStringLiteral("Öğrenci Ekleme")},
        {QStringLiteral("student_edit"), QStringLiteral("Öğrenci Düzenleme")},
        {QStringLiteral("student_delete"), QStringLiteral("Öğrenci Silme")},
        {QStringLiteral("view_finance"), QStringLiteral("Finans Sayfası")},
        {QStringLiteral("view_management"), QStringLiteral("Ayarlar")},
    };
    return choices;
}

// An empty text passes, which makes the field optional. Anything else must be exactly eleven
// digits with nothing around them: "12345678901" passes, "1234567890" and "123 45678901" do not.
std::optional<QString> PersonnelDialog::tcValidator(const QString &text)
{
    static const QRegularExpression elevenDigits(QStringLiteral("^\\d{11}$"));
    if (text.isEmpty() || elevenDigits.match(text).hasMatch())
        return std::nullopt;
    return QStringLiteral("TC 11 rakam olmalıdır.");
}

// Looks for an "@" and nothing more. Empty text has none and fails, so this check also makes the
// field mandatory.
std::optional<QString> PersonnelDialog::emailValidator(const QString &text)
{
    if (text.contains(QLatin1Char('@')))
        return std::nullopt;
    return QStringLiteral("Geçerli e-posta girin.");
}

// While editing, an empty text passes so that the password can be left alone; for a new person it
// fails on length. All four conditions must hold: "Abcdef1!" has 8 characters, a capital, a digit
// and a symbol and passes, "abcdef1!" lacks the capital and fails.
std::optional<QString> PersonnelDialog::_passwordValidator(const QString &text, bool editing)
{
    if (editing && text.isEmpty())
        return std::nullopt;
    static const QRegularExpression upper(QStringLiteral("[A-Z]"));
    static const QRegularExpression digit(QStringLiteral("[0-9]"));
    // A symbol is any character outside the ASCII letters and digits, so a space counts as well.
    static const QRegularExpression symbol(QStringLiteral("[^A-Za-z0-9]"));
    if (text.size() < 8 || !upper.match(text).hasMatch() || !digit.match(text).hasMatch() ||
        !symbol.match(text).hasMatch())
        return kPasswordRule;
    return std::nullopt;
}

PersonnelDialog::PersonnelDialog(ProviderScope &scope, std::vector<db::Branche> branches,
                                 std::optional<PersonnelOverview> person, QWidget *parent)
    : QWidget(parent)
    , m_scope(&scope)
    , m_person(std::move(person))
    , m_form(std::make_unique<FormValidator>())
{
    setObjectName(QStringLiteral("personnel-form"));
    setMaximumWidth(620);
    const bool editing = m_person.has_value();
    const db::User none;
    // Refers to the stored person or to the blank record without copying. `none` ends with the
    // constructor, so no lambda that runs later may capture `user`.
    const db::User &user = editing ? m_person->user : none;
    // The lists must be filled before checkSection runs, because it reads them to set the initial
    // ticks.
    if (editing) {
        _permissions = m_person->permissions;
        _branchIds = m_person->branchIds;
    }

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *fields = new QWidget(this);
    auto *flow = new FlowLayout(fields, spacing::md, spacing::md);
    flow->setContentsMargins(0, 0, 0, 0);
    // Creates one field and adds it to the flow, so the order of the calls is the order on screen.
    // The inner line edit gets the field's name plus "-input", for example "personnel-tc-input".
    auto make = [&](const QString &label, const QString &name, const QString &text) {
        auto *field = new FormTextField(label, fields);
        field->setObjectName(name);
        field->lineEdit()->setObjectName(name + QStringLiteral("-input"));
        field->lineEdit()->setAccessibleName(label);
        field->setText(text);
        field->setFixedWidth(kFieldWidth);
        flow->addWidget(field);
        return field;
    };
    _fullName = make(QStringLiteral("Ad Soyad *"), QStringLiteral("personnel-full-name"), user.fullName);
    _title = make(QStringLiteral("Ünvan"), QStringLiteral("personnel-title"), user.title.value_or(QString()));
    _tc = make(QStringLiteral("TC No"), QStringLiteral("personnel-tc"), user.tc.value_or(QString()));
    _email = make(QStringLiteral("E-posta *"), QStringLiteral("personnel-email"), user.email);
    _phone = make(QStringLiteral("Telefon"), QStringLiteral("personnel-phone"), user.phone.value_or(QString()));
    // Starts empty even when editing: the label then says that typing here is for changing the
    // password.
    _password = make(editing ? QStringLiteral("Şifre (değiştirmek için)") : QStringLiteral("Şifre *"),
                     QStringLiteral("personnel-password"), QString());
    _tc->setCharacterCounter(11);
    _fullName->setValidator(&ManagementPage::_required);
    _tc->setValidator(&PersonnelDialog::tcValidator);
    _email->setValidator(&PersonnelDialog::emailValidator);
    // `editing` is captured by value since the validator runs long after the constructor has
    // returned.
    _password->setValidator([editing](const QString &text) { return _passwordValidator(text, editing); });
    // Added without an icon; setObscured(true) below supplies icon and text, and needs both
    // _password and m_eye to be set by then.
    m_eye = _password->lineEdit()->addAction(QIcon(), QLineEdit::TrailingPosition);
    m_eye->setObjectName(QStringLiteral("personnel-password-visibility"));
    connect(m_eye, &QAction::triggered, this, [this] { setObscured(!m_obscure); });
    setObscured(true);
    for (FormTextField *field : {_fullName, _title, _tc, _email, _phone, _password})
        m_form->add(field);
    column->addWidget(fields);

    column->addSpacing(spacing::lg);
    column->addWidget(checkSection(QStringLiteral("Yetkiler"), QStringLiteral("personnel-permissions"),
                                   permissionChoices(), &_permissions));
    column->addSpacing(spacing::md);
    // Branch ids serve as keys and names as labels, so _branchIds collects ids.
    std::vector<std::pair<QString, QString>> branchChoices;
    for (const db::Branche &branch : branches)
        branchChoices.emplace_back(branch.id, branch.name);
    column->addWidget(checkSection(QStringLiteral("Şube Yetkileri"), QStringLiteral("personnel-branches"),
                                   branchChoices, &_branchIds));
    // A new person gets no such box; _save() then sends isActive as true.
    if (editing) {
        column->addSpacing(spacing::md);
        m_active = new QCheckBox(QStringLiteral("Aktif Personel"), this);
        m_active->setObjectName(QStringLiteral("personnel-active"));
        m_active->setAccessibleName(m_active->text());
        m_active->setChecked(user.isActive);
        column->addWidget(m_active, 0, Qt::AlignLeft);
    }

    // Neither button is placed in the column: open() hands both to the frame as its actions.
    m_cancel = dialogButton(QStringLiteral("Vazgeç"), QStringLiteral("personnel-cancel"), ButtonVariant::Text, this);
    m_save = dialogButton(QStringLiteral("Kaydet"), QStringLiteral("personnel-save"), ButtonVariant::Filled, this);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // m_frame is set by open() after construction, hence the test. A running save keeps the
        // dialog open.
        if (m_frame && !m_saving)
            m_frame->dismiss();
    });
    connect(m_save, &QPushButton::clicked, this, [this] { _save(); });
}

PersonnelDialog::~PersonnelDialog() = default;

// Builds a bordered box with one check box per choice. `selected` is kept as a raw pointer by the
// handlers, so it must live as long as the boxes do; the constructor passes members of this
// dialog.
QWidget *PersonnelDialog::checkSection(const QString &title, const QString &name,
                                       const std::vector<std::pair<QString, QString>> &choices, QStringList *selected)
{
    auto *box = new QWidget(this);
    box->setObjectName(name);
    // A plain QWidget does not paint a style sheet border without this attribute. The "#name"
    // selector keeps the border off the caption and the check boxes inside.
    box->setAttribute(Qt::WA_StyledBackground, true);
    const QColor line = Theme::scheme().outlineVariant;
    box->setStyleSheet(QStringLiteral("#%1 { border: 1px solid %2; border-radius: %3px; }")
                           .arg(name, line.name(), QString::number(radius::medium)));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(2);
    auto *caption = new QLabel(title, box);
    caption->setFont(Theme::font(typeSize::body, QFont::DemiBold));
    caption->setAccessibleName(title);
    column->addWidget(caption);
    for (const auto &[key, label] : choices) {
        auto *check = new QCheckBox(label, box);
        check->setObjectName(name + QLatin1Char('-') + key);
        check->setAccessibleName(label);
        // Set before the connection below, so the initial ticks do not run the handler.
        check->setChecked(selected->contains(key));
        // `key` is copied because the choices may be gone when the box is toggled, as the
        // constructor's branchChoices is. Unticking and ticking again moves a key to the end: [a,
        // b] becomes [b], then [b, a].
        connect(check, &QCheckBox::toggled, this, [selected, key = key](bool on) {
            // Insertion order is kept; keys the dialog does not offer stay untouched.
            if (on && !selected->contains(key))
                selected->append(key);
            else if (!on)
                selected->removeAll(key);
        });
        column->addWidget(check);
    }
    return box;
}

// Switches the echo mode and the eye action together. Icon and text describe what the next click
// does, not the present state.
void PersonnelDialog::setObscured(bool obscured)
{
    m_obscure = obscured;
    _password->lineEdit()->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    m_eye->setIcon(
        managementIcon(obscured ? ManagementIcon::eye : ManagementIcon::eyeOff, Theme::scheme().onSurfaceVariant));
    const QString text = obscured ? QStringLiteral("Şifreyi göster") : QStringLiteral("Şifreyi gizle");
    m_eye->setText(text);
    m_eye->setToolTip(text);
}

// Searches all descendants by object name, such as "personnel-email", and gives null when no
// FormTextField has it. The "-input" names belong to line edits and do not match.
FormTextField *PersonnelDialog::field(const QString &name) const
{
    return findChild<FormTextField *>(name);
}

QCoro::Task<> PersonnelDialog::open(QWidget *context, ProviderScope &scope, std::vector<db::Branche> branches,
                                    std::optional<PersonnelOverview> person)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator)
        co_return;
    // Read before `person` is moved into the form, since the title below still depends on it.
    const bool editing = person.has_value();
    auto *form = new PersonnelDialog(scope, std::move(branches), std::move(person));
    AdaptiveFormDialog::Options options;
    options.title = editing ? QStringLiteral("Personel Düzenle") : QStringLiteral("Personel Ekle");
    options.content = form;
    options.actions = {form->m_cancel, form->m_save};
    options.alwaysDialog = true;
    // Leaves spacing::xl on either side of the form's own maximum of 620.
    options.maxWidth = 620 + 2 * spacing::xl;
    auto *frame = new AdaptiveFormDialog(std::move(options));
    frame->setObjectName(QStringLiteral("personnel-dialog"));
    form->m_frame = frame;
    attachFormFrame(form, frame, scope);
    // Messages after a close go to the page that opened the dialog.
    form->m_opener = context;
    // Runs from the event loop, after the opening below has been started. With the line edit as
    // context object, the call is dropped if the field is destroyed first.
    QTimer::singleShot(0, form->_fullName->lineEdit(), [edit = form->_fullName->lineEdit()] { edit->setFocus(); });
    co_await AdaptiveFormDialog::open(*navigator, frame, true);
}

void PersonnelDialog::setSaving(bool saving)
{
    m_saving = saving;
    m_cancel->setEnabled(!saving);
    m_save->setEnabled(!saving);
    m_save->setText(saving ? QStringLiteral("Kaydediliyor…") : QStringLiteral("Kaydet"));
    if (m_frame)
        m_frame->setLocked(saving);
}

// Validates, locks the form, sends the input and closes on success. After the co_await the dialog
// may no longer exist, so `guard` is tested before any member is touched.
QCoro::Task<> PersonnelDialog::_save()
{
    if (m_saving || !m_form->validate() || !m_scope)
        co_return;
    // Set before the first suspension, so a second click during the save returns at the m_saving
    // test above.
    setSaving(true);
    ScreenGuard guard(this);
    // Copied into the coroutine, because the message after a close must not read it from a dialog
    // that may be gone.
    QPointer<QWidget> opener = m_opener;
    PersonnelInput input;
    input.branchIds = _branchIds;
    input.email = _email->text();
    input.fullName = _fullName->text();
    input.id = m_person ? std::optional<QString>(m_person->user.id) : std::nullopt;
    // Carries the rights as they were when the dialog opened; the ticks changed _branchIds and
    // _permissions, not m_person. A new person has neither this nor an id.
    if (m_person)
        input.openedWith = PersonnelInput::Rights{m_person->branchIds, m_person->permissions};
    input.isActive = m_active ? m_active->isChecked() : true;
    input.password = _password->text();
    input.permissions = _permissions;
    input.phone = _phone->text();
    input.tc = _tc->text();
    input.title = _title->text();
    try {
        co_await m_scope->personnelRepositoryProvider().save(std::move(input));
    } catch (const PersonnelRefreshError &e) {
        // The server holds the change: saving again would only add a second account.
        if (guard && m_frame)
            m_frame->dismiss();
        if (opener && !Navigator::isInClosedRoute(opener))
            showManagementMessage(opener, QStringLiteral("Personel kaydedildi; liste yenilenemedi: ") + e.message());
        co_return;
    } catch (...) {
        // The form is unlocked with its contents intact, so the user can correct them and save
        // again. If the dialog is gone, nothing is shown.
        if (guard) {
            setSaving(false);
            showManagementMessage(this, errorTextWithoutBadState(std::current_exception()));
        }
        co_return;
    }
    if (guard && m_frame)
        m_frame->dismiss();
}

} // namespace kav
