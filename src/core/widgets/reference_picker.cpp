/*
 * Keeps a selected id and a text field in step. Typed text is resolved to an id in a later
 * event-loop turn, while a list choice reports its id directly; both go through report(), the one
 * place that calls onChanged, whereas update() takes the caller's list and value silently. Entries
 * added through the create dialog are held beside the caller's list and merged with it, so they
 * can be selected before the caller's list has them. The grade field at the end has no ids: its
 * text is its value, mirrored with a controller.
 */
#include "core/widgets/reference_picker.h"

#include "core/support/error_text.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/field_parts.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/text_controller.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"

#include <QAction>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace kav {

namespace {

// The body of the create dialog: the name, the error line of the last attempt and the
// saving state. Closes its dialog with the pair (id, name) once the entry exists.
class CreateReferenceForm : public QWidget {
public:
    // The save button is made with no parent because create() passes it to the dialog as an
    // action, outside this form's own layout.
    CreateReferenceForm(const QString &initialName, std::function<QCoro::Task<QString>(QString)> onCreate)
        : m_onCreate(std::move(onCreate))
        , m_name(new FormTextField(QStringLiteral("Ad"), this))
        , m_error(new QLabel(this))
        , m_save(dialogButton(QStringLiteral("Ekle ve Seç"), QStringLiteral("create-reference-save"),
                              ButtonVariant::Filled, nullptr))
    {
        setObjectName(QStringLiteral("create-reference-form"));
        setFixedWidth(360);
        m_name->setObjectName(QStringLiteral("create-reference-name"));
        m_name->setCharacterCounter(120);
        m_name->setText(initialName);
        m_name->setValidator([](const QString &text) -> std::optional<QString> {
            if (text.trimmed().isEmpty())
                return QStringLiteral("Ad zorunludur.");
            return std::nullopt;
        });
        m_error->setObjectName(QStringLiteral("create-reference-error"));
        m_error->setWordWrap(true);
        Theme::setTextRole(m_error, TextRole::Error);
        m_error->hide();
        tieErrorLine(m_error, m_name->input());
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(spacing::sm);
        layout->addWidget(m_name);
        layout->addWidget(m_error);
        setFocusProxy(m_name->lineEdit());
        connect(m_name->lineEdit(), &QLineEdit::returnPressed, this, [this] { _save(); });
        connect(m_save, &QPushButton::clicked, this, [this] { _save(); });
    }

    QPushButton *saveButton() const { return m_save; }
    void setDialog(AdaptiveFormDialog *dialog) { m_dialog = dialog; }

private:
    // The button, the text and the dialog change together, so the name cannot be edited and the
    // dialog is locked while the entry is being created. m_saving is needed besides the disabled
    // button, because the Return key calls _save() directly.
    void setSaving(bool saving)
    {
        m_saving = saving;
        m_save->setEnabled(!saving);
        m_save->setText(saving ? QStringLiteral("Kaydediliyor…") : QStringLiteral("Ekle ve Seç"));
        m_name->lineEdit()->setReadOnly(saving);
        if (m_dialog)
            m_dialog->setLocked(saving);
    }

    QCoro::Task<> _save()
    {
        if (m_saving || !validateFields({m_name}))
            co_return;
        // Taken before the wait, so the name sent to onCreate and the name handed back on success
        // are the same trimmed text.
        const QString name = m_name->text().trimmed();
        setSaving(true);
        showLine(m_error, std::nullopt);
        ScreenGuard guard(this);
        QString id;
        // Stays null unless one of the catch blocks fills it, which is how the code below tells a
        // failure from a success.
        QString failure;
        try {
            id = co_await m_onCreate(name);
        } catch (const std::exception &e) {
            failure = errorFullText(e);
        } catch (...) {
            failure = errorFullText(std::current_exception());
        }
        // The form may be gone after the wait, so no member is touched before this check; until
        // then only the coroutine's own locals are written.
        if (!guard)
            co_return;
        // The dialog stays open on failure: saving is switched off first, which unlocks it and
        // keeps the typed name for another attempt.
        if (!failure.isNull()) {
            setSaving(false);
            showLine(m_error, QStringLiteral("Kayıt eklenemedi: ") + failure);
            co_return;
        }
        if (m_dialog)
            m_dialog->dismiss(QStringList{id, name});
    }

    std::function<QCoro::Task<QString>(QString)> m_onCreate;
    FormTextField *m_name;
    QLabel *m_error;
    QPushButton *m_save;
    QPointer<AdaptiveFormDialog> m_dialog;
    bool m_saving = false;
};

} // namespace

// m_options is declared before the other members, so their initialisers read from it and not from
// the parameter, which has been moved from by then.
ReferencePicker::ReferencePicker(Options options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_value(m_options.value)
    , m_field(new SearchableDropdown(m_options.label, this))
    , m_box(new QBoxLayout(QBoxLayout::LeftToRight, this))
{
    setObjectName(QStringLiteral("reference-picker"));
    m_field->setObjectName(QStringLiteral("reference-picker-field"));
    m_field->setEntries(mergedEntries());
    // Filled before the signals are connected, so the initial text does not reach onTextChanged or
    // start a commit. An id that the caller's list lacks leaves the field empty.
    m_field->setText(nameOf(m_value, false));
    m_lastText = m_field->text();

    m_clear = m_field->lineEdit()->addAction(toolIcon(ToolIcon::close, Theme::scheme().onSurfaceVariant),
                                             QLineEdit::TrailingPosition);
    m_clear->setObjectName(QStringLiteral("reference-picker-clear"));
    m_clear->setText(QStringLiteral("Seçimi temizle"));
    m_clear->setToolTip(QStringLiteral("Seçimi temizle"));
    m_clear->setVisible(m_value.has_value());
    // The value is dropped at once. A commit started by the text change then finds an empty field
    // and an empty value, so onChanged is not called a second time.
    connect(m_clear, &QAction::triggered, this, [this] {
        m_field->setText(QString());
        report(std::nullopt);
    });

    m_box->setContentsMargins(0, 0, 0, 0);
    m_box->setSpacing(spacing::sm);
    m_box->addWidget(m_field, 1);
    if (m_options.onCreate) {
        m_add = dialogButton(createTitle(), QStringLiteral("reference-picker-add"), ButtonVariant::Text, this);
        m_add->setIcon(toolIcon(ToolIcon::addCircle, Theme::scheme().primary));
        m_add->setToolTip(QStringLiteral("Listede bulunmuyorsa ekleyip hemen seçebilirsiniz."));
        m_box->addWidget(m_add, 0, Qt::AlignBottom);
        connect(m_add, &QPushButton::clicked, this, [this] { create(); });
    }
    setFocusProxy(m_field->lineEdit());

    connect(m_field, &SearchableDropdown::entryChosen, this, [this](const QString &id) { report(id); });
    connect(m_field, &FormTextField::textChanged, this, [this](const QString &text) { onTyped(text); });
    // Judges the selected id and ignores the text it is given, so the answer is only as fresh as
    // the last commit.
    m_field->setValidator([this](const QString &) -> std::optional<QString> {
        return m_options.validator ? m_options.validator(m_value) : std::nullopt;
    });
}

QString ReferencePicker::createTitle() const
{
    return m_options.createLabel.value_or(m_options.label + QStringLiteral(" Ekle"));
}

QString ReferencePicker::normalized(const QString &name)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString text = name.trimmed();
    text.replace(spaces, QStringLiteral(" "));
    // Both capital letters are replaced before toLower(), which follows no locale and would turn
    // "I" into "i". For example, " ILGAZ  İlkokulu" becomes "ılgaz ilkokulu".
    text.replace(QChar(0x0130), QLatin1Char('i'));
    text.replace(QLatin1Char('I'), QChar(0x0131));
    return text.toLower();
}

// Covers the time when the caller's list catches up with a created entry, which must not appear
// twice. With (7, "A") created and the caller giving (3, "B") and (7, "A2"), the result is (7,
// "A2"), (3, "B").
SearchableDropdown::Entries ReferencePicker::mergedEntries() const
{
    SearchableDropdown::Entries merged;
    for (const auto &[id, name] : m_created) {
        auto own = std::find_if(m_options.options.begin(), m_options.options.end(),
                                [&id = id](const auto &entry) { return entry.first == id; });
        merged.append({id, own != m_options.options.end() ? own->second : name});
    }
    for (const auto &entry : m_options.options) {
        const bool created =
            std::any_of(m_created.begin(), m_created.end(), [&entry](const auto &c) { return c.first == entry.first; });
        if (!created)
            merged.append(entry);
    }
    return merged;
}

// The caller's name is looked up first and the created one is only a fallback. An empty result
// means no id or an unknown one, and update() relies on that.
QString ReferencePicker::nameOf(const Id &id, bool createdToo) const
{
    if (!id)
        return {};
    for (const auto &entry : m_options.options) {
        if (entry.first == *id)
            return entry.second;
    }
    if (createdToo) {
        for (const auto &entry : m_created) {
            if (entry.first == *id)
                return entry.second;
        }
    }
    return {};
}

ReferencePicker::Id ReferencePicker::resolvedValue() const
{
    const QString typed = normalized(m_field->text());
    if (typed.isEmpty())
        return std::nullopt;
    const auto merged = mergedEntries();
    // The current selection wins while its name still matches, which keeps it stable among entries
    // of the same name. If ids 3 and 8 share a name and 8 is selected, the result is 8; with
    // nothing selected, it is ambiguous and gives none.
    if (m_value) {
        for (const auto &entry : merged) {
            if (entry.first == *m_value && normalized(entry.second) == typed)
                return m_value;
        }
    }
    Id found;
    int matches = 0;
    for (const auto &entry : merged) {
        if (normalized(entry.second) != typed)
            continue;
        found = entry.first;
        // A second match already settles that the name is ambiguous, so the rest need not be
        // compared.
        if (++matches == 2)
            return std::nullopt;
    }
    return matches == 1 ? found : std::nullopt;
}

// The value and the clear button are updated before onChanged runs, so a callback that reads
// value() or calls update() meets the new state. Reporting the id already held calls nothing.
void ReferencePicker::report(const Id &id)
{
    const bool changed = id != m_value;
    m_value = id;
    m_clear->setVisible(m_value.has_value());
    if (changed && m_options.onChanged)
        m_options.onChanged(id);
}

ReferencePicker::Id ReferencePicker::commitSelection()
{
    const Id resolved = resolvedValue();
    if (resolved != m_value)
        report(resolved);
    return resolved;
}

// The commit comes first because the field's validator looks at m_value, which can lag behind the
// typing until the scheduled commit has run.
bool ReferencePicker::validate()
{
    commitSelection();
    return m_field->validate();
}

void ReferencePicker::onTyped(const QString &text)
{
    // Signals that repeat the same text are not passed on to onTextChanged, but they still lead to
    // a commit below.
    if (text != m_lastText) {
        m_lastText = text;
        if (m_options.onTextChanged)
            m_options.onTextChanged(text);
    }
    // Several changes within one turn share a single commit. The delay matters for duplicate
    // names: the drop-down sets the text before it emits entryChosen, and a commit between the two
    // could find two matches and select none.
    if (m_commitScheduled)
        return;
    m_commitScheduled = true;
    // After the current event, so that a choice from the list lands first.
    QTimer::singleShot(0, this, [this] {
        m_commitScheduled = false;
        commitSelection();
    });
}

void ReferencePicker::update(const SearchableDropdown::Entries &options, const Id &value)
{
    // Read before the options are replaced below, as it must be the name the field was showing
    // under the old list.
    const QString oldName = m_value ? nameOf(m_value, true) : QString();
    const bool valueChanged = value != m_value;
    m_options.options = options;
    m_field->setEntries(mergedEntries());
    const QString newName = nameOf(value, true);
    m_value = value;
    m_clear->setVisible(m_value.has_value());
    // The text is left alone here because half-typed text resolves to no value; a caller that
    // passes that empty value back would otherwise wipe out what is being typed.
    if (!value || newName.isEmpty())
        return;
    // For an unchanged id the text is rewritten only if the entry was renamed and the field still
    // shows the old name. After a rename from "Lise" to "Lise 2", a field reading "Lise" is
    // updated, but one reading "Li" is kept.
    if (!valueChanged && (newName == oldName || m_field->text() != oldName))
        return;
    m_field->setText(newName);
}

// Runs until the dialog closes, then adds the new entry to the list and selects it. Without a
// navigator or onCreate it does nothing.
QCoro::Task<> ReferencePicker::create()
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator || !m_options.onCreate)
        co_return;
    auto *form = new CreateReferenceForm(m_field->text(), m_options.onCreate);
    AdaptiveFormDialog::Options options;
    options.title = createTitle();
    options.content = form;
    options.actions = {form->saveButton()};
    options.maxWidth = 360 + 2 * spacing::xl;
    // onClose has to be set before the dialog exists, so it captures a shared holder that is
    // filled once the dialog is made. The QPointer inside turns null if the dialog is destroyed.
    auto self = std::make_shared<QPointer<AdaptiveFormDialog>>();
    options.onClose = [self] {
        if (*self)
            (*self)->dismiss();
    };
    auto *dialog = new AdaptiveFormDialog(options);
    *self = dialog;
    form->setDialog(dialog);
    auto route = AdaptiveFormDialog::open(*navigator, dialog, false);
    // Nothing from outside closes it: only its close button or a successful save.
    navigator->setPopGuard(dialog, [] { return false; });
    form->setFocus(Qt::OtherFocusReason);
    ScreenGuard guard(this);
    // Only a successful save closes the dialog with a list of two strings, id and name; any other
    // result leaves the picker as it was.
    const QStringList created = (co_await std::move(route)).toStringList();
    if (!guard || created.size() != 2)
        co_return;
    const QString id = created.at(0);
    // onCreate may return the id of an entry created earlier, so the old one is removed first to
    // keep ids unique in m_created.
    m_created.erase(std::remove_if(m_created.begin(), m_created.end(), [&id](const auto &c) { return c.first == id; }),
                    m_created.end());
    m_created.append({id, created.at(1)});
    // The list is refreshed before the text is set, because the commit that follows a text change
    // looks the name up in it.
    m_field->setEntries(mergedEntries());
    m_field->setText(created.at(1));
    report(id);
}

void ReferencePicker::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeAddButton();
}

void ReferencePicker::placeAddButton()
{
    // At 340 wide the button sits beside the field, at 339 below it. The layout is touched only
    // when that answer changes, and m_addBeside starts as true to match the left-to-right box made
    // in the constructor.
    const bool beside = width() >= addBesideMinWidth;
    if (!m_add || beside == m_addBeside)
        return;
    m_addBeside = beside;
    m_box->setDirection(beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_box->setAlignment(m_add, beside ? Qt::AlignBottom : Qt::AlignLeft);
    // The stretch acts along the box's direction: in a row it gives the field the spare width, but
    // in a column it would claim spare height.
    m_box->setStretch(0, beside ? 1 : 0);
}

// ---- StudentGradeField ----

StudentGradeField::StudentGradeField(TextController *controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_field(new SearchableDropdown(QStringLiteral("Sınıf *"), this))
{
    Q_ASSERT(controller);
    setObjectName(QStringLiteral("student-grade-field"));
    m_field->setObjectName(QStringLiteral("student-grade"));
    SearchableDropdown::Entries entries;
    for (const QString &grade : grades())
        entries.append({grade, grade});
    m_field->setEntries(entries);
    m_field->setText(controller->text());
    m_field->setValidator([](const QString &text) { return gradeError(text); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, spacing::md);
    layout->addWidget(m_field);
    setFocusProxy(m_field->lineEdit());
    // The controller belongs to the caller and may be destroyed before this field, hence the
    // check.
    connect(m_field, &FormTextField::textChanged, this, [this](const QString &text) {
        if (m_controller)
            m_controller->setText(text);
    });
    // Together with the connection above this forms a loop, which ends only because setting an
    // equal text emits no further change.
    connect(controller, &TextController::textChanged, this, [this](const QString &text) { m_field->setText(text); });
}

const QStringList &StudentGradeField::grades()
{
    static const QStringList list = [] {
        QStringList grades;
        for (int i = 1; i <= 12; ++i)
            grades << QStringLiteral("%1. Sınıf").arg(i);
        grades << QStringLiteral("Mezun") << QStringLiteral("Yetişkin");
        return grades;
    }();
    return list;
}

std::optional<QString> StudentGradeField::gradeError(const QString &text)
{
    if (text.trimmed().isEmpty())
        return QStringLiteral("Sınıf zorunludur.");
    return std::nullopt;
}

bool StudentGradeField::validate()
{
    return m_field->validate();
}

} // namespace kav
