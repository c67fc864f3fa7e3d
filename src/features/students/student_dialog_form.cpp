/*
 * Builds the student form card by card, links its inputs to the dialog's state, and moves that
 * state both ways between stored rows and a registration draft. _identityForm() has to run first,
 * because the section builders parent their cards to the column it creates. Text lives in the
 * fields or in shared text controllers, while chosen ids, parent status, photo path and
 * registration date live in members that callbacks update. _fillFrom() and _fillParent() load
 * those values, _validateForm() runs the field rules against them, and _draft() collects them for
 * saving. Pickers and dialogs opened from here are coroutines that test a guard after waiting,
 * since the form may have closed meanwhile.
 */
#include "features/students/student_dialog.h"

#include "core/database/event_contract.h"
#include "core/providers/provider_scope.h"
#include "core/support/errors.h"
#include "core/widgets/arrow_field_navigation.h"
#include "core/widgets/contact_fields.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/form_field_row.h"
#include "core/widgets/form_section_card.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/navigator.h"
#include "core/widgets/reference_picker.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/text_controller.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/students/enrollment_draft_editor.h"
#include "features/students/guardian_dialog.h"
#include "features/students/plan_icons.h"
#include "features/students/student_detail_support.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

namespace kav {

namespace {

const QString kTcMessage = QStringLiteral("TC kimlik numarası 11 rakam olmalıdır.");
// Width of the student body from which the photo stands beside the fields; exactly 520 already
// counts as wide. _arrangePhoto() and _refreshPhoto() both compare against it and must keep
// agreeing, or the avatar size and label would not fit the chosen direction.
constexpr int kPhotoColumnMinWidth = 520;
// The photo column beside the fields.
constexpr int kPhotoColumnWidth = 120;

// Tests the shape alone: eleven ASCII digits, with no checksum, so a leading zero passes.
// Surrounding blanks are the caller's to trim. The expression is static so that it is compiled
// once rather than on each validation.
bool isElevenDigits(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{11}$"));
    return digits.match(text).hasMatch();
}

// The " *" that marks a required field is cut from the accessible name, so "İsim *" is announced
// as "İsim". The test needs both the space and the star, because chopped(2) removes exactly two
// characters.
FormTextField *textField(const QString &label, const QString &name, QWidget *parent, int lines = 1)
{
    auto *field = new FormTextField(label, lines, parent);
    field->setObjectName(name);
    field->input()->setAccessibleName(label.endsWith(QLatin1String(" *")) ? label.chopped(2) : label);
    return field;
}

// Restricts typing, not completeness: the pattern also accepts an empty or half-typed number, as
// it must while the user is still typing. The full length is checked later by the field's own
// validator through isElevenDigits().
void digitsOnly(FormTextField *field)
{
    field->lineEdit()->setMaxLength(11);
    field->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    field->lineEdit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field->lineEdit()));
}

// The circular avatar: the photo file when it exists, else a person outline.
QPixmap avatarPixmap(const std::optional<QString> &path, int radius)
{
    const int side = 2 * radius;
    QPixmap canvas(side, side);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, side, side));
    painter.fillPath(circle, Theme::scheme().primaryContainer);
    // An unset path, a missing file and a file that cannot be decoded all leave this image null,
    // so they share the outline drawn below instead of needing separate error handling.
    QImage photo;
    if (path && !path->isEmpty() && QFile::exists(*path))
        photo.load(*path);
    if (!photo.isNull()) {
        // The clip keeps the photo inside the circle. It is set after the background fill, which
        // therefore still shows through transparent parts of a photo.
        painter.setClipPath(circle);
        painter.drawImage(QRectF(0, 0, side, side),
                          photo.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
        return canvas;
    }
    // The outline scales with the radius. For radius 30 the pen is 60 / 24 = 2.5 wide and the head
    // is a circle of radius 9.6 centred at (30, 23.4).
    painter.setPen(QPen(Theme::scheme().onPrimaryContainer, side / 24.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(radius, radius * 0.78), radius * 0.32, radius * 0.32);
    // Qt counts arc angles in sixteenths of a degree, so 180 * 16 draws the upper half of the
    // ellipse as shoulders. For radius 30 its box starts at (12.6, 36) and measures 34.8 by 27, so
    // the arc peaks at y 36 and ends at y 49.5.
    painter.drawArc(QRectF(radius * 0.42, radius * 1.2, radius * 1.16, radius * 0.9), 0, 180 * 16);
    return canvas;
}

} // namespace

// Decides whether family details may be left out, from the grade text as it stands now. " Mezun "
// is trimmed and lowercased to "mezun" and matches; "yetiskin" covers typing without Turkish
// letters. The validators call this each time they run, so a changed grade takes effect without
// rebuilding any field.
bool AddStudentDialog::_optionalFamily() const
{
    const QString grade = m_gradeText->text().trimmed().toLower();
    return grade == QStringLiteral("mezun") || grade == QStringLiteral("yetişkin") ||
           grade == QStringLiteral("yetiskin");
}

// Creates m_formColumn, which _sectionHost() and _addSection() dereference, so no section can be
// built before this has run. The returned widget is the navigation wrapper around the form, not
// the form itself.
QWidget *AddStudentDialog::_identityForm()
{
    auto *form = new QWidget;
    form->setObjectName(QStringLiteral("student-identity-form"));
    m_formColumn = new QVBoxLayout(form);
    m_formColumn->setContentsMargins(0, 0, 0, 0);
    m_formColumn->setSpacing(FormSectionCard::spaceBelow);
    // This stretch stays the last item and takes the spare height, so the cards keep to the top.
    // _addSection() relies on it being there.
    m_formColumn->addStretch(1);
    return new ArrowFieldNavigation(form);
}

QWidget *AddStudentDialog::_sectionHost() const
{
    // Made in the form they join: a finished card moved in had its whole tree styled again.
    return m_formColumn->parentWidget();
}

// The plan card is kept out of m_sections and is shown only for a new student in the single-pane
// layout; other cards are listed and shown straight away. m_planSectionCard must therefore be
// assigned before that card is passed in, or it would be treated as an ordinary section.
void AddStudentDialog::_addSection(FormSectionCard *section)
{
    // Inserts just before the trailing stretch: with two cards present the count is 3, so the new
    // card goes in at index 2, after both. Appending would put it below the stretch.
    m_formColumn->insertWidget(m_formColumn->count() - 1, section);
    if (section != m_planSectionCard)
        m_sections.append(section);
    // Polished and shown in the turn that built it, not all together in a later one.
    section->setVisible(section != m_planSectionCard || (!isEditing() && !m_twoPanes));
    section->ensurePolished();
}

QWidget *AddStudentDialog::_registrationHeading()
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("student-section-heading"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing::sm);
    row->addWidget(FormSectionCard::iconBadge(planIcon(PlanIcon::school, Theme::scheme().primary), header));
    auto *title = new QLabel(QStringLiteral("Öğrenci Bilgileri"), header);
    title->setFont(Theme::font(typeSize::title, QFont::DemiBold));
    row->addWidget(title, 1);
    m_dateButton = new QPushButton(header);
    m_dateButton->setObjectName(QStringLiteral("registration-date"));
    m_dateButton->setMaximumWidth(150);
    m_dateButton->setMinimumHeight(44);
    Theme::setVariant(m_dateButton, ButtonVariant::Outlined);
    // The coroutine starts on the click and runs on by itself; the returned task is not awaited,
    // so _pickRegistrationDate() has to deal with cancelling and closing on its own.
    connect(m_dateButton, &QPushButton::clicked, this, [this] { _pickRegistrationDate(); });
    row->addWidget(m_dateButton);
    _refreshDate();
    return header;
}

// Shows the date in local time, so 22:30 UTC on 31 May appears as 01.06 in a UTC+3 zone. The
// button text breaks over two lines, while the accessible name carries the same words on one.
// m_dateButton must exist, which is why _registrationHeading() calls this after creating it.
void AddStudentDialog::_refreshDate()
{
    const QString date = m_registrationDate.toLocalTime().toString(QStringLiteral("dd.MM.yyyy"));
    m_dateButton->setText(QStringLiteral("Kayıt Tarihi\n") + date);
    m_dateButton->setAccessibleName(QStringLiteral("Kayıt Tarihi ") + date);
}

QCoro::Task<> AddStudentDialog::_pickRegistrationDate()
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    DatePickerOptions options;
    options.initial = m_registrationDate.toLocalTime().date();
    options.helpText = QStringLiteral("Kayıt tarihi seçin");
    // Made before the wait so that it can tell afterwards whether the dialog is still there.
    // Members must not be touched after co_await until it has been tested.
    ScreenGuard guard(this);
    const std::optional<QDate> day = co_await pickDate(*navigator, options);
    if (!day || !guard)
        co_return;
    // The picker returns a day without a time, so the old local time of day is carried over: 14:30
    // on the 3rd becomes 14:30 on the 10th. Both halves are taken in local time, as mixing in a
    // UTC time could shift the result to a neighbouring day.
    const QDateTime local = m_registrationDate.toLocalTime();
    m_registrationDate = QDateTime(*day, local.time());
    _refreshDate();
    // A fresh inline plan starts on the registration date.
    if (m_inlineEditor)
        m_inlineEditor->setDefaultStart(m_registrationDate);
}

// Creates the avatar, its remove button and the pick button, then lets _refreshPhoto() give them
// their size, picture and text. That call has to come last, since it uses all three. The direction
// of m_photoRow is only a start value, which _arrangePhoto() changes with the width.
QWidget *AddStudentDialog::_photoPicker()
{
    m_photoBox = new QWidget;
    m_photoBox->setObjectName(QStringLiteral("student-photo"));
    m_photoRow = new QBoxLayout(QBoxLayout::LeftToRight, m_photoBox);
    m_photoRow->setContentsMargins(0, 0, 0, 0);
    m_photoRow->setSpacing(spacing::md);
    auto *avatarBox = new QWidget(m_photoBox);
    m_avatar = new QLabel(avatarBox);
    m_avatar->setObjectName(QStringLiteral("student-photo-avatar"));
    m_avatar->setAccessibleName(QStringLiteral("Öğrenci fotoğrafı"));
    m_photoRemove = new QToolButton(avatarBox);
    m_photoRemove->setObjectName(QStringLiteral("student-photo-remove"));
    m_photoRemove->setIcon(toolIcon(ToolIcon::close, Theme::scheme().onError));
    m_photoRemove->setToolTip(QStringLiteral("Fotoğrafı kaldır"));
    m_photoRemove->setAccessibleName(QStringLiteral("Fotoğrafı kaldır"));
    m_photoRemove->setFixedSize(22, 22);
    m_photoRemove->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 11px; border: none; }")
                                     .arg(Theme::scheme().error.name()));
    connect(m_photoRemove, &QToolButton::clicked, this, [this] {
        // The file stays on disk; only the choice goes.
        m_photoPath.reset();
        _refreshPhoto();
    });
    m_photoRow->addWidget(avatarBox, 0, Qt::AlignCenter);
    m_photoButton = new QPushButton(m_photoBox);
    m_photoButton->setObjectName(QStringLiteral("student-photo-pick"));
    Theme::setVariant(m_photoButton, ButtonVariant::Tonal);
    connect(m_photoButton, &QPushButton::clicked, this, [this] { _pickPhoto(); });
    m_photoRow->addWidget(m_photoButton, 0, Qt::AlignCenter);
    _refreshPhoto();
    return m_photoBox;
}

// Brings the avatar, remove button and label in line with m_photoPath and the current width. Code
// that changes m_photoPath has to call this afterwards, because nothing observes the member.
void AddStudentDialog::_refreshPhoto()
{
    // The picker widgets are created together, so a null avatar means that none of them exist yet
    // and there is nothing to update.
    if (!m_avatar)
        return;
    const bool column = m_studentBody && m_studentBody->width() >= kPhotoColumnMinWidth;
    const int radius = column ? 40 : 30;
    m_avatar->setFixedSize(2 * radius, 2 * radius);
    m_avatar->setPixmap(avatarPixmap(m_photoPath, radius));
    m_avatar->parentWidget()->setFixedSize(2 * radius, 2 * radius);
    // Sets the 22-pixel button flush with the avatar's top right corner: x is 58 for the 80-pixel
    // avatar and 38 for the 60-pixel one. It has to follow the radius because no layout places it.
    m_photoRemove->move(2 * radius - 22, 0);
    m_photoRemove->setVisible(m_photoPath.has_value());
    // The old text is kept to tell whether the label really changed, which decides if the layouts
    // need activating at the end.
    const QString shown = m_photoButton->text();
    const QString label = m_photoPath ? QStringLiteral("Fotoğrafı Değiştir") : QStringLiteral("Fotoğraf Seç");
    m_photoButton->setAccessibleName(label);
    // The one-line label is set first so that the size hint below measures it unbroken. Measuring
    // a label that was already split would give a smaller width and undo the split on the next
    // refresh.
    m_photoButton->setText(label);
    // The column is only as wide as the photo box: a label too long for it takes two lines,
    // as a button's text wraps in a narrow column, instead of losing both ends.
    m_photoButton->setMaximumWidth(column ? kPhotoColumnWidth : QWIDGETSIZE_MAX);
    // Replaces the first space with a line break, so "Fotoğrafı Değiştir" becomes "Fotoğrafı"
    // above "Değiştir". The accessible name was set from the unbroken label and is not affected.
    if (column && m_photoButton->sizeHint().width() > kPhotoColumnWidth)
        m_photoButton->setText(QString(label).replace(label.indexOf(u' '), 1, u'\n'));
    if (m_photoButton->text() != shown && m_studentBodyLayout && m_photoBox->isVisible()) {
        // Laid out now: the posted requests reach the photo box's parent a level at a time,
        // and a frame painted between would show the new label in the old label's width.
        m_photoRow->activate();
        // The inner row goes first, because this outer layout sizes the photo box from what the
        // row has just worked out.
        m_studentBodyLayout->activate();
    }
}

// Turns two layouts in opposite directions: when the body runs left to right the photo box stacks
// its parts, and when the body stacks the box runs left to right. In the wide case equal minimum
// and maximum widths fix the column at 120. _refreshPhoto() ends it because avatar size and label
// depend on the same width.
void AddStudentDialog::_arrangePhoto()
{
    // Wide: the avatar with its button below in a column at the left; narrow: a row above.
    const bool column = m_studentBody->width() >= kPhotoColumnMinWidth;
    m_studentBodyLayout->setDirection(column ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_photoRow->setDirection(column ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_photoBox->setMinimumWidth(column ? kPhotoColumnWidth : 0);
    m_photoBox->setMaximumWidth(column ? kPhotoColumnWidth : QWIDGETSIZE_MAX);
    _refreshPhoto();
}

// Runs the picker and takes over the file it returns. An empty result leaves the current photo as
// it was. A failure is reported only while the dialog is still open, since the message needs it as
// its parent.
QCoro::Task<> AddStudentDialog::_pickPhoto()
{
    ScreenGuard guard(this);
    try {
        const std::optional<QString> path = co_await pickStudentPhoto(this, m_hooks.photo);
        if (!path)
            co_return;
        if (!guard) {
            // Written for a dialog closed meanwhile: no record will use it.
            QFile::remove(*path);
            co_return;
        }
        // Recorded apart from m_photoPath, so a photo that is later replaced or removed in the
        // form is still listed as a file this dialog brought in.
        m_importedPhotos << *path;
        m_photoPath = *path;
        _refreshPhoto();
    } catch (const std::exception &e) {
        if (guard)
            showStudentSnack(this, m_scope, QStringLiteral("Fotoğraf açılamadı: ") + errorMessage(e));
    }
}

FormSectionCard *AddStudentDialog::_studentSection()
{
    m_firstName = textField(QStringLiteral("İsim *"), QStringLiteral("student-first-name"), nullptr);
    m_firstName->setValidator([](const QString &text) -> std::optional<QString> {
        if (text.trimmed().isEmpty())
            return QStringLiteral("İsim zorunludur.");
        return std::nullopt;
    });
    // The limit comes from the database contract, so the field accepts no more than the column
    // holds. The optional is dereferenced, so the column name given here has to be one for which
    // the contract declares a length.
    m_firstName->setMaxLength(int(*contract::columnLength<db::Student>("first_name")));
    m_lastName = textField(QStringLiteral("Soyisim *"), QStringLiteral("student-last-name"), nullptr);
    m_lastName->setMaxLength(int(*contract::columnLength<db::Student>("last_name")));
    m_lastName->setValidator([](const QString &text) -> std::optional<QString> {
        if (text.trimmed().isEmpty())
            return QStringLiteral("Soyisim zorunludur.");
        return std::nullopt;
    });
    m_tc = textField(QStringLiteral("TC Kimlik No *"), QStringLiteral("student-tc"), nullptr);
    digitsOnly(m_tc);
    m_tc->setValidator([](const QString &text) -> std::optional<QString> {
        if (!isElevenDigits(text.trimmed()))
            return kTcMessage;
        return std::nullopt;
    });
    // The field shares m_gradeText with the dialog. _optionalFamily(), _draft() and _fillFrom() go
    // through that controller and not through the widget.
    m_grade = new StudentGradeField(m_gradeText);
    m_school = _lookup(QStringLiteral("Okul"), QStringLiteral("school"), m_schoolId,
                       [this](const std::optional<QString> &id) { m_schoolId = id; });
    m_school->setObjectName(QStringLiteral("student-school"));

    auto *body = new QWidget;
    // Assigned before _photoPicker() is called below, because the _refreshPhoto() at its end
    // already reads this width to choose the avatar size.
    m_studentBody = body;
    auto *outer = new QBoxLayout(QBoxLayout::TopToBottom, body);
    m_studentBodyLayout = outer;
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(spacing::md);
    outer->addWidget(_photoPicker(), 0, Qt::AlignLeft | Qt::AlignTop);
    auto *fields = new QWidget(body);
    m_studentFields = fields;
    auto *column = new QVBoxLayout(fields);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new FormFieldRow({{m_firstName, 220, true}, {m_lastName, 220, true}}, 12, fields));
    column->addWidget(new FormFieldRow({{m_tc, 164, false}, {m_grade, 152, false}, {m_school, 300, true}}, 12, fields));
    outer->addWidget(fields, 1);
    // The body's events pass through the dialog first, resizes among them; the photo arrangement
    // depends on the width of this widget and not on that of the window.
    body->installEventFilter(this);
    body->setObjectName(QStringLiteral("student-section-body"));

    FormSectionCard::Options o;
    o.header = _registrationHeading();
    o.child = body;
    auto *card = new FormSectionCard(o, _sectionHost());
    card->setObjectName(QStringLiteral("student-section"));
    return card;
}

// One builder for the student's and the parents' contacts. The three flags in a row are easy to
// swap: the student's phone passes false, true, false, meaning not an e-mail, required, not
// primary, while a parent's phone passes false, false, true. Choosing "none" is allowed in every
// case.
ContactFields *AddStudentDialog::_contact(TextController *controller, const QString &label, bool isEmail, bool required,
                                          bool primary, const QString &name, const QString &owner)
{
    ContactFields::Options o;
    o.controller = controller;
    o.label = label;
    o.owner = owner;
    o.isEmail = isEmail;
    o.required = required;
    o.isPrimary = primary;
    o.allowNone = true;
    o.isEditing = isEditing();
    auto *fields = new ContactFields(o);
    fields->setObjectName(name);
    return fields;
}

FormSectionCard *AddStudentDialog::_contactSection()
{
    m_phoneFields =
        _contact(m_phone, QStringLiteral("Cep Telefonu"), false, true, false, QStringLiteral("student-phone"));
    m_emailFields = _contact(m_email, QStringLiteral("E-posta"), true, true, false, QStringLiteral("student-email"));
    m_address = textField(QStringLiteral("Adres *"), QStringLiteral("student-address"), nullptr, 2);
    m_address->setValidator([](const QString &text) -> std::optional<QString> {
        if (text.trimmed().isEmpty())
            return QStringLiteral("Adres zorunludur.");
        return std::nullopt;
    });
    // Notes have no validator and do not appear in _validateForm(), so they may stay empty.
    m_notes = textField(QStringLiteral("Notlar"), QStringLiteral("student-notes"), nullptr, 2);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new FormFieldRow({{m_phoneFields, 280, false}, {m_emailFields, 280, true}}, 12, body));
    column->addWidget(new FormFieldRow({{m_address, 240, true}, {m_notes, 240, true}}, 12, body));
    FormSectionCard::Options o;
    o.title = QStringLiteral("İletişim ve Adres");
    o.icon = studentCardIcon(StudentCardIcon::chat, Theme::scheme().primary);
    o.child = body;
    auto *card = new FormSectionCard(o, _sectionHost());
    card->setObjectName(QStringLiteral("contact-section"));
    return card;
}

// Builds the names, number, profession and status of one parent. The contact rows are left to
// _addParentContacts(), which appends to p.rows. The callbacks keep a pointer to p, so it must
// stay at the same address for as long as its widgets live.
FormSectionCard *AddStudentDialog::_parentSection(ParentFields &p)
{
    const QString prefix = p.relation + QLatin1Char('-');
    ParentFields *parent = &p;
    p.firstName = textField(QStringLiteral("İsim"), prefix + QStringLiteral("first-name"), nullptr);
    p.firstName->setValidator([this, parent](const QString &text) -> std::optional<QString> {
        // A name is required only when the family is not optional and this parent is marked
        // active. Both are read at validation time, so choosing "Vefat" lifts the rule without
        // touching the field.
        if (!_optionalFamily() && parent->status == QLatin1String("active") && text.trimmed().isEmpty())
            return parent->word + QStringLiteral(" adı zorunludur.");
        return std::nullopt;
    });
    p.lastName = textField(QStringLiteral("Soyisim"), prefix + QStringLiteral("last-name"), nullptr);
    p.lastName->setValidator([this, parent](const QString &text) -> std::optional<QString> {
        if (!_optionalFamily() && parent->status == QLatin1String("active") && text.trimmed().isEmpty())
            return parent->word + QStringLiteral(" soyadı zorunludur.");
        // Checks the two names together, and also for a parent who is not active or whose family
        // is optional, so leaving names out is allowed but a bad pair is not.
        return guardianNameError(parent->firstName->text(), text);
    });
    boundGuardianName(p.firstName, p.lastName);
    p.tc = textField(QStringLiteral("TC Kimlik No"), prefix + QStringLiteral("tc"), nullptr);
    digitsOnly(p.tc);
    p.tc->setValidator([](const QString &text) -> std::optional<QString> {
        const QString trimmed = text.trimmed();
        // Unlike the student's number this one is optional: empty passes, "123" is refused, eleven
        // digits pass.
        if (!trimmed.isEmpty() && !isElevenDigits(trimmed))
            return kTcMessage;
        return std::nullopt;
    });
    const QString professionLabel = p.word + QStringLiteral(" Mesleği");
    p.profession = _lookup(professionLabel, QStringLiteral("profession"), p.professionId,
                           [parent](const std::optional<QString> &id) { parent->professionId = id; });
    p.profession->setObjectName(prefix + QStringLiteral("profession"));
    // Both parents' buttons read "Meslek Ekle": assistive tools hear whose this one is.
    if (QPushButton *add = p.profession->addButton())
        add->setAccessibleName(p.word + QLatin1Char(' ') + add->text());
    // The student's fields have the same labels: assistive tools hear whose these are.
    for (FormTextField *field : {p.firstName, p.lastName, p.tc})
        field->input()->setAccessibleName(p.word + QLatin1Char(' ') + field->label()->text());

    auto *body = new QWidget;
    p.rows = new QVBoxLayout(body);
    p.rows->setContentsMargins(0, 0, 0, 0);
    p.rows->setSpacing(0);
    p.rows->addWidget(new FormFieldRow({{p.firstName, 220, true}, {p.lastName, 220, true}}, 12, body));
    p.rows->addWidget(new FormFieldRow({{p.tc, 164, false}, {p.profession, 280, true}}, 12, body));

    // The parent's status: one segment chosen, the rules follow it at once.
    auto *segments = new QWidget;
    segments->setObjectName(prefix + QStringLiteral("status"));
    segments->setAccessibleName(p.word + QStringLiteral(" durumu"));
    auto *row = new QHBoxLayout(segments);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    p.statusGroup = new QButtonGroup(segments);
    p.statusGroup->setExclusive(true);
    const QList<QPair<QString, QString>> choices = {{QStringLiteral("active"), QStringLiteral("Aktif")},
                                                    {QStringLiteral("deceased"), QStringLiteral("Vefat")},
                                                    {QStringLiteral("missing"), QStringLiteral("Bilgi yok")}};
    for (int i = 0; i < choices.size(); ++i) {
        auto *segment = new QPushButton(choices[i].second, segments);
        segment->setObjectName(prefix + QStringLiteral("status-") + choices[i].first);
        segment->setAccessibleName(p.word + QStringLiteral(" durumu: ") + choices[i].second);
        segment->setCheckable(true);
        // The stored status value travels with the button, and both the toggle handler and
        // _fillParent() read it back. The visible text can thus change without affecting what is
        // saved.
        segment->setProperty("status", choices[i].first);
        segment->setMinimumHeight(30);
        // Only the outer ends are rounded, so the three buttons read as one strip; 15 is half the
        // minimum height of 30, which gives semicircular ends. The corner rules stand after
        // "border-radius: 0" in the style sheet because the later rule wins.
        const QString corners = i == 0
                                    ? QStringLiteral("border-top-left-radius: 15px; border-bottom-left-radius: 15px;")
                                : i == choices.size() - 1
                                    ? QStringLiteral("border-top-right-radius: 15px; border-bottom-right-radius: 15px;")
                                    : QString();
        segment->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; background: %2; color: %3; "
                                              "padding: 4px 12px; border-radius: 0; %4 }"
                                              "QPushButton:checked { background: %5; color: %6; }")
                                   .arg(Theme::scheme().outline.name(), Theme::scheme().surfaceContainerLowest.name(),
                                        Theme::scheme().onSurface.name(), corners,
                                        Theme::scheme().secondaryContainer.name(),
                                        Theme::scheme().onSecondaryContainer.name()));
        p.statusGroup->addButton(segment, i);
        row->addWidget(segment);
    }
    // Checked before the signal is connected, so building the card does not write to the parent's
    // status.
    p.statusGroup->button(0)->setChecked(true);
    // Toggled, not clicked: assistive tools check a segment without a click.
    connect(p.statusGroup, &QButtonGroup::buttonToggled, this, [parent](QAbstractButton *button, bool checked) {
        // Switching segments sends two signals, one for the button released and one for the button
        // chosen. Without this test the released one could overwrite the new status.
        if (checked)
            parent->status = button->property("status").toString();
    });

    FormSectionCard::Options o;
    o.title = p.word + QStringLiteral(" Bilgileri");
    o.icon = studentCardIcon(p.relation == QLatin1String("mother") ? StudentCardIcon::woman : StudentCardIcon::man,
                             Theme::scheme().primary);
    o.trailing = segments;
    o.child = body;
    p.section = new FormSectionCard(o, _sectionHost());
    p.section->setObjectName(prefix + QStringLiteral("section"));
    return p.section;
}

// Has to run after _parentSection(), which creates p.rows, and before _validateForm(),
// _parentDraft() or _fillParent(), which dereference widgets made here. None of a parent's
// contacts is required, unlike the student's phone and e-mail.
void AddStudentDialog::_addParentContacts(ParentFields &p)
{
    const QString prefix = p.relation + QLatin1Char('-');
    p.phoneFields = _contact(p.phone, QStringLiteral("Cep Telefonu"), false, false, true, prefix + "phone", p.word);
    p.emailFields = _contact(p.email, QStringLiteral("E-posta"), true, false, false, prefix + "email", p.word);
    p.workPhoneFields =
        _contact(p.workPhone, QStringLiteral("İş Telefonu"), false, false, false, prefix + "work-phone", p.word);
    p.workAddress = textField(QStringLiteral("İş Adresi"), prefix + QStringLiteral("work-address"), nullptr, 2);
    p.workAddress->input()->setAccessibleName(p.word + QLatin1Char(' ') + p.workAddress->label()->text());
    QWidget *body = p.rows->parentWidget();
    for (auto *row : {new FormFieldRow({{p.phoneFields, 280, false}, {p.emailFields, 280, true}}, 12, body),
                      new FormFieldRow({{p.workPhoneFields, 280, false}, {p.workAddress, 280, true}}, 12, body)}) {
        p.rows->addWidget(row);
        // Shown and polished in this turn, not with a later one's work.
        if (body->isVisible())
            row->show();
    }
}

FormSectionCard *AddStudentDialog::_otherGuardiansSection()
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::sm);
    m_guardianList = new QWidget(body);
    m_guardianList->setObjectName(QStringLiteral("other-guardians"));
    auto *list = new QVBoxLayout(m_guardianList);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(spacing::sm);
    column->addWidget(m_guardianList);
    m_addGuardian = dialogButton(QStringLiteral("Diğer Veli Ekle"), QStringLiteral("other-guardian-add"),
                                 ButtonVariant::Outlined, body);
    m_addGuardian->setIcon(toolIcon(ToolIcon::addCircle, Theme::scheme().primary));
    // Passing no index makes _editGuardian() append a new entry instead of replacing one.
    connect(m_addGuardian, &QPushButton::clicked, this, [this] { _editGuardian(std::nullopt); });
    column->addWidget(m_addGuardian, 0, Qt::AlignLeft);
    FormSectionCard::Options o;
    o.title = QStringLiteral("Diğer Veli Bilgileri");
    o.icon = studentCardIcon(StudentCardIcon::badge, Theme::scheme().primary);
    o.child = body;
    auto *card = new FormSectionCard(o, _sectionHost());
    card->setObjectName(QStringLiteral("other-guardians-section"));
    return card;
}

// Rebuilds every card from m_otherGuardians instead of patching the list. The click handlers hold
// their position by value, so after removing entry 0 the card for the old entry 1 must be made
// again with index 0.
void AddStudentDialog::_refreshGuardians()
{
    QLayout *list = m_guardianList->layout();
    while (QLayoutItem *item = list->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Out of sight at once; it goes when the event that removed it is done.
            w->hide();
            w->deleteLater();
        }
        // takeAt() hands over the layout item, which does not own its widget, so the two are
        // released separately.
        delete item;
    }
    for (int i = 0; i < m_otherGuardians.size(); ++i) {
        const GuardianDraft &g = m_otherGuardians[i];
        auto *card = new QPushButton(m_guardianList);
        card->setObjectName(QStringLiteral("other-guardian-%1").arg(i));
        const QString name = (g.firstName + QLatin1Char(' ') + g.lastName).trimmed();
        card->setAccessibleName(name);
        card->setStyleSheet(
            QStringLiteral("QPushButton { text-align: left; border: 1px solid %1; border-radius: 10px; "
                           "background: %2; }")
                .arg(Theme::scheme().outlineVariant.name(), Theme::scheme().surfaceContainerLowest.name()));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(spacing::md, spacing::xs, spacing::xs, spacing::xs);
        // As tall as its two lines need (a button's own height ignores them), and 52 at least.
        row->setSizeConstraint(QLayout::SetMinimumSize);
        // The strut sets a minimum inner height; with the top and bottom margins of spacing::xs
        // added back, the row comes to 52.
        row->addStrut(52 - 2 * spacing::xs);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *title = new QLabel(name, card);
        title->setFont(Theme::font(typeSize::body, QFont::DemiBold));
        // Lets clicks on the text fall through to the card, which opens the editor. The remove
        // button keeps its own mouse events, so pressing it does not open the editor as well.
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *subtitle = new QLabel(QStringLiteral("Diğer veli"), card);
        Theme::setTextRole(subtitle, TextRole::Muted);
        subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(title);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        QToolButton *remove = toolIconButton(ToolIcon::removeCircle, QStringLiteral("Diğer veliyi kaldır"),
                                             QStringLiteral("other-guardian-remove-%1").arg(i), card);
        row->addWidget(remove);
        connect(remove, &QToolButton::clicked, this, [this, i] {
            if (i < m_otherGuardians.size())
                m_otherGuardians.removeAt(i);
            _refreshGuardians();
        });
        connect(card, &QPushButton::clicked, this, [this, i] { _editGuardian(i); });
        list->addWidget(card);
    }
}

// Edits a copy, so cancelling leaves the list untouched, and redraws the cards once a result is
// stored.
QCoro::Task<> AddStudentDialog::_editGuardian(std::optional<int> index)
{
    std::optional<GuardianDraft> initial;
    if (index && *index < m_otherGuardians.size())
        initial = m_otherGuardians[*index];
    ScreenGuard guard(this);
    const std::optional<GuardianDraft> result = co_await editGuardianDraft(this, m_branchId, initial);
    if (!result || !guard)
        co_return;
    // The index is tested again because the list may have become shorter during the wait. If the
    // entry is gone, the result is appended rather than lost.
    if (index && *index < m_otherGuardians.size())
        m_otherGuardians[*index] = *result;
    else
        m_otherGuardians.append(*result);
    _refreshGuardians();
}

ReferencePicker *AddStudentDialog::_lookup(const QString &label, const QString &type,
                                           const std::optional<QString> &current,
                                           std::function<void(const std::optional<QString> &)> onChanged)
{
    ReferencePicker::Options o;
    o.label = label;
    o.value = current;
    o.onChanged = std::move(onChanged);
    const bool school = type == QLatin1String("school");
    // The create label and callback are set only when this type may be created in this branch;
    // otherwise both stay unset.
    if (m_scope.databaseProvider().canCreateStudentReference(type, m_branchId)) {
        o.createLabel = school ? QStringLiteral("Okul Ekle") : QStringLiteral("Meslek Ekle");
        QPointer<AddStudentDialog> self(this);
        // Holds the dialog through a QPointer because creation may be asked for after it has
        // closed, in which case it throws before reading any member. The name is taken by value so
        // that the coroutine owns it while it is suspended.
        o.onCreate = [self, type](QString name) -> QCoro::Task<QString> {
            if (!self)
                throw StateError(QStringLiteral("Form kapandı."));
            SaveLookupInput input;
            input.name = std::move(name);
            input.type = type;
            input.branchId = self->m_branchId;
            co_return co_await self->m_scope.databaseProvider().saveLookup(std::move(input));
        };
    }
    // Read afresh at each validation: a chosen id always passes, and so does an empty picker when
    // family details are optional. With a required family and no id, "Anne Mesleği" still passes
    // if the mother's status is "deceased".
    o.validator = [this, school, label](const ReferencePicker::Id &id) -> std::optional<QString> {
        if (_optionalFamily() || id)
            return std::nullopt;
        if (school)
            return QStringLiteral("Okulu listeden seçin veya Okul Ekle ile ekleyin.");
        // A parent's profession is required only while the parent is alive and known.
        const ParentFields &parent = label.startsWith(QLatin1String("Anne")) ? m_mother : m_father;
        if (parent.status != QLatin1String("active"))
            return std::nullopt;
        return label + QStringLiteral(": listeden seçin veya Meslek Ekle ile ekleyin.");
    };
    auto *picker = new ReferencePicker(o);
    picker->setAccessibleName(label);
    return picker;
}

// Hands the current rows and the chosen ids to the three pickers. A stream without a value yet
// gives an empty list, so this has to be called again once rows arrive.
void AddStudentDialog::_offerLookups()
{
    auto entriesOf = [](const auto &stream) {
        SearchableDropdown::Entries entries;
        if (stream.value())
            for (const auto &row : *stream.value())
                entries.append({row.id, row.name});
        return entries;
    };
    // While the form is being built some pickers may not exist yet. A call in that time is
    // dropped, not queued, so another one is needed afterwards.
    if (m_building)
        return;
    const auto schools = entriesOf(m_scope.schoolsProvider());
    const auto professions = entriesOf(m_scope.professionsProvider());
    m_school->update(schools, m_schoolId);
    m_mother.profession->update(professions, m_mother.professionId);
    m_father.profession->update(professions, m_father.professionId);
}

// Returns the first failing field in the order listed, or null when all pass. With a bad number
// and an empty address the result is m_tc, yet both validators have run. Notes, work addresses and
// the other guardians are not part of this check.
QWidget *AddStudentDialog::_validateForm()
{
    struct Entry {
        QWidget *field;
        std::function<bool()> validate;
    };
    std::vector<Entry> entries = {
        {m_firstName, [this] { return m_firstName->validate(); }},
        {m_lastName, [this] { return m_lastName->validate(); }},
        {m_tc, [this] { return m_tc->validate(); }},
        {m_grade, [this] { return m_grade->validate(); }},
        {m_school, [this] { return m_school->validate(); }},
        {m_phoneFields, [this] { return m_phoneFields->validate(); }},
        {m_emailFields, [this] { return m_emailFields->validate(); }},
        {m_address, [this] { return m_address->validate(); }},
    };
    for (ParentFields *p : {&m_mother, &m_father}) {
        entries.push_back({p->firstName, [p] { return p->firstName->validate(); }});
        entries.push_back({p->lastName, [p] { return p->lastName->validate(); }});
        entries.push_back({p->tc, [p] { return p->tc->validate(); }});
        entries.push_back({p->profession, [p] { return p->profession->validate(); }});
        entries.push_back({p->phoneFields, [p] { return p->phoneFields->validate(); }});
        entries.push_back({p->emailFields, [p] { return p->emailFields->validate(); }});
        entries.push_back({p->workPhoneFields, [p] { return p->workPhoneFields->validate(); }});
    }
    QWidget *first = nullptr;
    for (const Entry &entry : entries)
        if (!entry.validate() && !first)
            first = entry.field;
    return first;
}

// Copies the fields as typed, without trimming. Phone and e-mail values come from the text
// controllers, not from the contact widgets. The guardian id goes along, so a parent loaded by
// _fillParent() keeps its identity.
GuardianDraft AddStudentDialog::_parentDraft(const ParentFields &p) const
{
    GuardianDraft d;
    d.id = p.guardianId;
    d.relation = p.relation;
    d.firstName = p.firstName->text();
    d.lastName = p.lastName->text();
    d.status = p.status;
    d.tc = p.tc->text();
    d.phone = p.phone->text();
    d.email = p.email->text();
    d.businessPhone = p.workPhone->text();
    d.businessAddress = p.workAddress->text();
    d.professionId = p.professionId;
    return d;
}

// Snapshots the form without validating it, so _validateForm() belongs before it. The photo path
// is not included and has to be saved by other means.
StudentRegistrationDraft AddStudentDialog::_draft() const
{
    StudentRegistrationDraft d;
    d.branchId = m_branchId;
    d.firstName = m_firstName->text();
    d.lastName = m_lastName->text();
    d.tc = m_tc->text();
    d.schoolId = m_schoolId;
    d.gradeLevel = m_gradeText->text();
    d.phone = m_phone->text();
    d.email = m_email->text();
    d.address = m_address->text();
    d.notes = m_notes->text();
    d.registrationDate = m_registrationDate;
    d.guardians = m_otherGuardians;
    // Mother and father are added even when their fields are blank, so the list has two more
    // entries than m_otherGuardians: one other guardian gives three.
    d.guardians << _parentDraft(m_mother) << _parentDraft(m_father);
    // Staged plans go along for a new student only; when editing, the enrollments keep their
    // default value.
    if (!isEditing())
        d.enrollments = m_stagedPlans;
    return d;
}

// Needs the student and contact fields to exist already. Absent values become empty text, which
// also clears whatever a field held before. The parents are loaded separately by _fillParent().
void AddStudentDialog::_fillFrom(const db::Student &s)
{
    m_firstName->setText(s.firstName);
    m_lastName->setText(s.lastName);
    m_tc->setText(s.tc.value_or(QString()));
    m_gradeText->setText(s.gradeLevel.value_or(QString()));
    m_phone->setText(s.phone.value_or(QString()));
    m_email->setText(s.email.value_or(QString()));
    m_address->setText(s.address.value_or(QString()));
    m_notes->setText(s.notes.value_or(QString()));
    m_registrationDate = s.registrationDate;
    m_schoolId = s.schoolId;
    m_photoPath = s.photoFilename;
    // Setting the members does not redraw anything, so these calls follow once the values are in
    // place. _offerLookups() in particular needs m_schoolId already set to pass the right
    // selection to the picker.
    _refreshDate();
    _refreshPhoto();
    _offerLookups();
}

void AddStudentDialog::_fillParent(ParentFields &p, const db::Guardian &row)
{
    // A row without a separate first name shows its full name here, so a two-word full name lands
    // whole in the first-name field while the last name may stay empty.
    p.firstName->setText(row.firstName.value_or(row.fullName));
    p.lastName->setText(row.lastName.value_or(QString()));
    p.tc->setText(row.tc.value_or(QString()));
    p.phone->setText(row.phone.value_or(QString()));
    p.email->setText(row.email.value_or(QString()));
    p.workPhone->setText(row.businessPhone.value_or(QString()));
    p.workAddress->setText(row.businessAddress.value_or(QString()));
    p.guardianId = row.id;
    // Stores the id without updating the picker, which receives it at the next _offerLookups().
    p.professionId = row.professionId;
    const QString status = row.status;
    // A status outside the three known ones is read as "missing", so one segment can always be
    // checked and the name and profession are not demanded.
    p.status =
        (status == QLatin1String("active") || status == QLatin1String("deceased") || status == QLatin1String("missing"))
            ? status
            : QStringLiteral("missing");
    // In an exclusive group Qt ignores unchecking the current button, so the loop works in any
    // order: checking the matching segment releases the old one. The toggle handler then writes
    // back the status already set above.
    for (QAbstractButton *b : p.statusGroup->buttons())
        b->setChecked(b->property("status").toString() == p.status);
}

} // namespace kav
