/*
 * Turns the controller's single text into editable rows and back again. _read() rebuilds the rows
 * from the text, and _emit() joins the rows and writes the text; m_emitting keeps that write from
 * coming back as a read. Adding or removing a row is followed by refresh(), which sets visibility
 * and names from each row's place. Ticking "Yok" hides the rows and writes an empty list but keeps
 * the fields, so unticking brings their contents back.
 */
#include "core/widgets/contact_fields.h"

#include "core/formatters/phone_input_formatter.h"
#include "core/widgets/flow_layout.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/text_controller.h"
#include "core/widgets/text_scale.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kav {

// The later initialisers read m_options, not the moved-from parameter, so m_options must stay
// declared ahead of the members built from it.
ContactFields::ContactFields(Options options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_controller(m_options.controller)
    , m_title(new QLabel(m_options.label, this))
    , m_add(toolIconButton(ToolIcon::addCircle,
                           m_options.isEmail ? QStringLiteral("E-posta Ekle") : QStringLiteral("Telefon Ekle"),
                           QStringLiteral("contact-add"), this))
    , m_noneBox(new QCheckBox(QStringLiteral("Yok"), this))
    , m_rowsBox(new QWidget(this))
    , m_rowsLayout(new QVBoxLayout(m_rowsBox))
{
    // Checked in debug builds only; _read() and _emit() use the controller without testing it.
    Q_ASSERT(m_controller);
    setObjectName(QStringLiteral("contact-fields"));
    setAccessibleName(spokenContext());
    m_add->setAccessibleName(spokenContext() + QStringLiteral(": ") + m_add->toolTip());
    m_title->setObjectName(QStringLiteral("contact-fields-label"));
    m_title->setFont(Theme::font(typeSize::body, QFont::DemiBold));
    m_add->setIcon(toolIcon(ToolIcon::addCircle, Theme::scheme().primary));
    m_noneBox->setObjectName(QStringLiteral("contact-none"));
    m_noneBox->setAccessibleName(spokenContext() + QStringLiteral(": Yok"));
    m_noneBox->setVisible(m_options.allowNone);

    // The label, then the add button and "Yok"; they wrap below the label when short of room.
    auto *heading = new QWidget(this);
    auto *headingLayout = new FlowLayout(heading, spacing::sm, spacing::xs);
    auto *controls = new QWidget(heading);
    auto *controlsLayout = new QHBoxLayout(controls);
    controlsLayout->setContentsMargins(0, 0, 0, 0);
    controlsLayout->setSpacing(spacing::sm);
    controlsLayout->addWidget(m_add, 0, Qt::AlignVCenter);
    controlsLayout->addWidget(m_noneBox, 0, Qt::AlignVCenter);
    controls->setMinimumHeight(density::iconButton);
    m_title->setMinimumHeight(density::iconButton);
    headingLayout->addWidget(m_title);
    headingLayout->addWidget(controls);

    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(spacing::sm);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::xs);
    layout->addWidget(heading);
    layout->addWidget(m_rowsBox);

    // A new row starts with an empty number and the code 90. The controller is left alone here;
    // its text changes once the user edits a field.
    connect(m_add, &QToolButton::clicked, this, [this] {
        addRow({QString(), QStringLiteral("90")});
        refresh();
        m_rows.last().number->lineEdit()->setFocus(Qt::OtherFocusReason);
    });
    // _emit() runs both ways: ticking writes an empty list, unticking writes the kept rows again.
    connect(m_noneBox, &QCheckBox::toggled, this, [this](bool checked) {
        m_none = checked;
        refresh();
        _emit();
    });
    // Only changes from outside rebuild the rows. Without the flag each keystroke would delete the
    // field being typed in.
    connect(m_controller, &TextController::textChanged, this, [this] {
        if (!m_emitting)
            _read();
    });
    _read();
}

FormTextField *ContactFields::numberField(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row].number : nullptr;
}

// Null for a row that does not exist, and for every row in e-mail mode, which has no code field.
FormTextField *ContactFields::codeField(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row].code : nullptr;
}

QToolButton *ContactFields::removeButton(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row].remove : nullptr;
}

void ContactFields::clearRows()
{
    // The boxes are deleted at once, with all the fields in them, so this must not run from inside
    // a signal of one of those fields.
    for (const Row &row : m_rows)
        delete row.box;
    m_rows.clear();
}

void ContactFields::_read()
{
    clearRows();
    const QString value = m_controller->text();
    for (const ContactRow &row : readContactRows(value, m_options.isEmail))
        addRow(row);
    m_none =
        contactStartsAsNone(value, m_options.allowNone, m_options.isEditing, m_options.required, m_options.isPrimary);
    {
        // Without the blocker setChecked() would run the toggled handler, and its _emit() would
        // write over the text that was just read.
        const QSignalBlocker block(m_noneBox);
        m_noneBox->setChecked(m_none);
    }
    refresh();
}

void ContactFields::_emit()
{
    std::vector<ContactRow> rows;
    if (!m_none) {
        // E-mail rows have no code field, so a fixed 90 fills that place in the entry.
        for (const Row &row : m_rows)
            rows.push_back({row.number->text(), row.code ? row.code->text() : QStringLiteral("90")});
    }
    // Stays set for the whole of setText(), since the textChanged signal arrives during that call.
    m_emitting = true;
    m_controller->setText(joinContactRows(rows, m_options.isEmail));
    m_emitting = false;
}

// Builds the fields of one row and appends it. The caller must run refresh() afterwards, which
// decides whether the remove buttons show and gives the fields their spoken names.
void ContactFields::addRow(const ContactRow &contact)
{
    const int index = int(m_rows.size());
    auto *box = new QWidget(m_rowsBox);
    auto *line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(spacing::sm);

    Row row{box, nullptr, nullptr, nullptr};
    const bool isEmail = m_options.isEmail;
    row.number = new FormTextField(isEmail ? QStringLiteral("E-posta") : QStringLiteral("Numara"), box);
    row.number->setObjectName(QStringLiteral("contact-number-%1").arg(index));
    // Filled before textChanged is connected to _emit(), as the code is below, so building rows
    // from the controller's text does not write to it.
    row.number->setText(contact.number);
    if (!isEmail) {
        row.code = new FormTextField(QStringLiteral("Ülke"), box);
        row.code->setObjectName(QStringLiteral("contact-code-%1").arg(index));
        QLineEdit *codeEdit = row.code->lineEdit();
        // Up to three digits, or nothing at all, may be typed: "90" is accepted, "+90" is not.
        codeEdit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), codeEdit));
        codeEdit->setMaxLength(3);
        codeEdit->setInputMethodHints(Qt::ImhDigitsOnly);
        // The "+" stands before the digits inside the field.
        auto *plus = new QLabel(QStringLiteral("+"), codeEdit);
        plus->setObjectName(QStringLiteral("contact-code-prefix"));
        // A click on the "+" goes through to the field and places the cursor there.
        plus->setAttribute(Qt::WA_TransparentForMouseEvents);
        plus->move(10, 0);
        plus->setFixedHeight(density::inputHeight);
        plus->setAlignment(Qt::AlignVCenter);
        codeEdit->setTextMargins(plus->sizeHint().width() - 2, 0, 0, 0);
        row.code->setText(contact.code);
        // The code field widens with the text scale within limits: 1.25 gives 80 pixels, 2.0 is
        // held at 1.5 and gives 96, and anything below 1.0 keeps 64.
        const double scale = std::clamp(widgetTextScale(this), 1.0, 1.5);
        row.code->setFixedWidth(int(64 * scale));
        // The number and code fields refer to each other but are destroyed one after the other, so
        // each side holds a guarded pointer and falls back to an empty text.
        QPointer<FormTextField> number = row.number;
        row.code->setValidator(
            [number](const QString &code) { return contactCodeError(code, number ? number->text() : QString()); });
        QPointer<FormTextField> codeField = row.code;
        // The code is looked up at every edit, not copied, so a changed country code counts from
        // the next edit of the number.
        NationalPhoneInputFormatter formatter([codeField] { return codeField ? codeField->text() : QString(); });
        row.number->setFormatter([formatter](const TextEditValue &before, const TextEditValue &after) {
            return formatter.formatEditUpdate(before, after);
        });
        row.number->lineEdit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
        line->addWidget(row.code, 0, Qt::AlignTop);
        connect(row.code, &FormTextField::textChanged, this, [this] { _emit(); });
    } else {
        row.number->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    }
    QPointer<FormTextField> codeOf = row.code;
    row.number->setValidator([this, box, codeOf, isEmail](const QString &text) {
        // Whether this is the first row is worked out at validation time by comparing boxes. An
        // index kept from creation would go wrong: once the first of two rows is removed, the
        // second one is first.
        const bool first = !m_rows.isEmpty() && m_rows.first().box == box;
        return contactNumberError(text, codeOf ? codeOf->text() : QStringLiteral("90"), isEmail, m_options.required,
                                  first);
    });
    line->addWidget(row.number, 1, Qt::AlignTop);
    connect(row.number, &FormTextField::textChanged, this, [this] { _emit(); });

    row.remove = toolIconButton(ToolIcon::removeCircle, QStringLiteral("İletişim alanını kaldır"),
                                QStringLiteral("contact-remove-%1").arg(index), box);
    // Level with the text field under its label.
    auto *removeColumn = new QVBoxLayout;
    removeColumn->setContentsMargins(0, row.number->label()->sizeHint().height() + spacing::xs, 0, 0);
    removeColumn->addWidget(row.remove);
    removeColumn->addStretch(1);
    line->addLayout(removeColumn);
    // The box identifies the row, since its index shifts when an earlier row goes.
    connect(row.remove, &QToolButton::clicked, this, [this, box] { removeRow(box); });

    m_rows.append(row);
    m_rowsLayout->addWidget(box);
}

void ContactFields::removeRow(QWidget *box)
{
    const auto it = std::find_if(m_rows.begin(), m_rows.end(), [box](const Row &row) { return row.box == box; });
    // A box that is no longer listed has been removed already, so nothing is left to do.
    if (it == m_rows.end())
        return;
    // The row leaves the list first, so that refresh() and _emit() no longer count it. The box is
    // only hidden and deleted later, because the click being handled comes from a button inside
    // it.
    m_rows.erase(it);
    box->hide();
    box->deleteLater();
    refresh();
    _emit();
}

void ContactFields::refresh()
{
    m_rowsBox->setVisible(!m_none);
    m_add->setVisible(!m_none);
    for (int i = 0; i < m_rows.size(); ++i) {
        const Row &row = m_rows[i];
        // A single remaining row has no remove button, so the user cannot empty the list that way;
        // "Yok" is the way to say none.
        row.remove->setVisible(m_rows.size() > 1);
        // Names follow the row's place, so they stay right after a removal.
        row.number->setObjectName(QStringLiteral("contact-number-%1").arg(i));
        row.remove->setObjectName(QStringLiteral("contact-remove-%1").arg(i));
        if (row.code)
            row.code->setObjectName(QStringLiteral("contact-code-%1").arg(i));
        // "Anne Cep Telefonu 2: Numara": whose, which list and which row.
        const QString context = spokenContext() + (m_rows.size() > 1 ? QStringLiteral(" %1").arg(i + 1) : QString());
        row.number->input()->setAccessibleName(m_options.isEmail ? context : context + QStringLiteral(": Numara"));
        if (row.code)
            row.code->input()->setAccessibleName(context + QStringLiteral(": Ülke"));
        row.remove->setAccessibleName(context + QStringLiteral(": ") + row.remove->toolTip());
    }
}

QString ContactFields::spokenContext() const
{
    return m_options.owner.isEmpty() ? m_options.label : m_options.owner + QLatin1Char(' ') + m_options.label;
}

bool ContactFields::validate()
{
    // Hidden rows may still hold faulty text, which does not count while "Yok" is ticked.
    if (m_none)
        return true;
    bool ok = true;
    for (const Row &row : m_rows) {
        // validate() stands before "&& ok" so that it runs for every field; the other way round,
        // the first failure would keep later fields from showing their errors.
        if (row.code)
            ok = row.code->validate() && ok;
        ok = row.number->validate() && ok;
    }
    return ok;
}

} // namespace kav
