/*
 * Builds the form section for an education policy and turns what the user types back into policy
 * objects. The text fields hold raw text that integerOf parses on demand, while m_cycle holds the
 * chosen cycle and decides which limits and labels apply. A typed edit goes straight to _emit; a
 * choice in the drop-down goes through _setCycle, which stores the cycle and relabels the fields
 * before it emits. The static error functions back the field validators, and policy.validate()
 * makes a separate final check before the callback runs.
 */
#include "core/widgets/education_policy_fields.h"

#include "core/support/errors.h"
#include "core/widgets/form_field_row.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/theme.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace kav {

namespace {

// These strings are the item data of the drop-down and the value handed to EducationPolicy, so
// cycles are compared by them and not by the visible text.
const QString kMonthly = QStringLiteral("monthly");
const QString kDays = QStringLiteral("days");
const QString kHours = QStringLiteral("hours");

// A text that is not an integer counts as missing.
std::optional<int> integerOf(const QString &text)
{
    // Empty text, "3.5" and a number too large for int leave ok false; " 12 " gives 12.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// An empty label leaves the accessible name empty too; refreshLabels fills in both for the two
// fields whose wording depends on the cycle.
FormTextField *numberField(const QString &label, const QString &key, const QString &text, QWidget *parent)
{
    auto *field = new FormTextField(label, parent);
    field->setObjectName(key);
    field->lineEdit()->setObjectName(key + QStringLiteral("-input"));
    // The hint is for input methods such as an on-screen keyboard and does not stop typed letters,
    // so the text still has to be parsed.
    field->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    field->lineEdit()->setAccessibleName(label);
    field->setText(text);
    return field;
}

} // namespace

std::optional<QString> EducationPolicyFields::hoursError(const QString &text)
{
    const auto hours = integerOf(text);
    if (!hours || *hours < 1 || *hours > 24)
        return QStringLiteral("1–24 tam saat girin.");
    return std::nullopt;
}

std::optional<QString> EducationPolicyFields::everyError(const QString &text)
{
    const auto every = integerOf(text);
    if (!every || *every < 1 || *every > 7440)
        return QStringLiteral("1–7440 girin.");
    return std::nullopt;
}

std::optional<QString> EducationPolicyFields::warningError(const QString &text, const QString &everyText,
                                                           const QString &cycle)
{
    const auto warning = integerOf(text);
    // A missing interval becomes 0, and no number is both at least 0 and below 0, so outside the
    // monthly cycle the warning then fails whatever it is. With an interval of 10, a warning of 9
    // passes and 10 fails. The monthly cycle ignores the interval and takes 0 to 31.
    const int every = integerOf(everyText).value_or(0);
    if (warning && *warning >= 0 && (cycle == kMonthly ? *warning < 32 : *warning < every))
        return std::nullopt;
    return QStringLiteral("Ön uyarı kesin ödeme eşiğinden önce olmalı.");
}

EducationPolicyFields::EducationPolicyFields(const EducationPolicy &policy,
                                             std::function<void(const EducationPolicy &)> onChanged, QWidget *parent)
    : QWidget(parent)
    , m_onChanged(std::move(onChanged))
    , m_cycle(policy.paymentCycle())
{
    setObjectName(QStringLiteral("education-policy-fields"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto *heading = new QLabel(QStringLiteral("Ders Süresi ve Ödeme Uyarıları"), this);
    heading->setFont(Theme::font(typeSize::body, QFont::Bold));
    column->addWidget(heading);

    m_hours = numberField(QStringLiteral("Bir eğitim günü (saat)"), QStringLiteral("policy-hours-per-day"),
                          QString::number(policy.hoursPerDay()), this);
    m_hours->setValidator([](const QString &text) { return hoursError(text); });
    column->addWidget(new FormFieldRow({{m_hours, 200, false}}, 12, this));

    auto *cycleBox = new QWidget(this);
    auto *cycleColumn = new QVBoxLayout(cycleBox);
    cycleColumn->setContentsMargins(0, 0, 0, 0);
    cycleColumn->setSpacing(4);
    auto *cycleLabel = new QLabel(QStringLiteral("Kesin ödeme talebi"), cycleBox);
    cycleLabel->setFont(Theme::font(typeSize::small, QFont::Medium));
    Theme::setTextRole(cycleLabel, TextRole::Muted);
    m_cycleBox = new QComboBox(cycleBox);
    m_cycleBox->setObjectName(QStringLiteral("policy-payment-cycle"));
    m_cycleBox->setAccessibleName(QStringLiteral("Kesin ödeme talebi"));
    m_cycleBox->addItem(QStringLiteral("Her eğitim ayının sonunda"), kMonthly);
    m_cycleBox->addItem(QStringLiteral("Belirli sayıda eğitim gününde"), kDays);
    m_cycleBox->addItem(QStringLiteral("Belirli sayıda katılım saatinde"), kHours);
    // findData gives -1 for a cycle the list does not have, and max turns that into row 0, the
    // monthly one.
    m_cycleBox->setCurrentIndex(std::max(m_cycleBox->findData(m_cycle), 0));
    cycleLabel->setBuddy(m_cycleBox);
    cycleColumn->addWidget(cycleLabel);
    cycleColumn->addWidget(m_cycleBox);
    column->addWidget(cycleBox);

    // Both boxes keep their fields at the top when the other one is taller.
    auto *everyBox = new QWidget(this);
    auto *everyColumn = new QVBoxLayout(everyBox);
    everyColumn->setContentsMargins(0, 0, 0, 0);
    m_every = numberField(QString(), QStringLiteral("policy-payment-every"), QString::number(policy.paymentEvery()),
                          everyBox);
    everyColumn->addWidget(m_every);
    everyColumn->addStretch(1);
    // Reads m_cycle at the time of the call, so the hidden interval raises no error in the monthly
    // cycle and its limits return with another cycle.
    m_every->setValidator(
        [this](const QString &text) { return m_cycle == kMonthly ? std::nullopt : everyError(text); });
    auto *warningBox = new QWidget(this);
    auto *warningColumn = new QVBoxLayout(warningBox);
    warningColumn->setContentsMargins(0, 0, 0, 0);
    warningColumn->setSpacing(2);
    m_warning = numberField(QString(), QStringLiteral("policy-warning-before"), QString::number(policy.warningBefore()),
                            warningBox);
    // The result depends on the interval's current text as well, so editing the interval alone can
    // make the warning valid or invalid.
    m_warning->setValidator([this](const QString &text) { return warningError(text, m_every->text(), m_cycle); });
    m_warningHelp = new QLabel(QStringLiteral("Ön uyarıyı kapatmak için 0 girin."), warningBox);
    m_warningHelp->setFont(Theme::font(typeSize::small));
    Theme::setTextRole(m_warningHelp, TextRole::Muted);
    warningColumn->addWidget(m_warning);
    warningColumn->addWidget(m_warningHelp);
    warningColumn->addStretch(1);
    // At normal text size the boxes need 200 + 12 + 240 = 452 pixels to share a line; in a
    // narrower row the warning box wraps below.
    column->addWidget(new FormFieldRow({{everyBox, 200, false}, {warningBox, 240, false}}, 12, this));

    auto *note = new QLabel(QStringLiteral("Bu ayarlar ödeme hatırlatmasının zamanını belirler. Cari borç alınan "
                                           "eğitim kadar hesaplanır; otomatik tahsilat yapılmaz."),
                            this);
    note->setWordWrap(true);
    note->setFont(Theme::font(12));
    Theme::setTextRole(note, TextRole::Muted);
    column->addWidget(note);

    refreshLabels();
    // textEdited and activated fire for user actions, not for setText or setCurrentIndex, so
    // filling the fields from code reports no policy.
    for (FormTextField *field : {m_hours, m_every, m_warning})
        connect(field->lineEdit(), &QLineEdit::textEdited, this, [this] { _emit(); });
    connect(m_cycleBox, &QComboBox::activated, this, [this](int index) {
        const QString chosen = m_cycleBox->itemData(index).toString();
        _setCycle(chosen.isEmpty() ? kMonthly : chosen);
    });
}

bool EducationPolicyFields::validate()
{
    bool ok = true;
    // The call stands before && so that a failed field does not keep the later ones from being
    // checked and showing their own errors.
    for (FormTextField *field : {m_hours, m_every, m_warning})
        ok = field->validate() && ok;
    return ok;
}

void EducationPolicyFields::addTo(FormValidator &form)
{
    form.add(m_hours);
    form.add(m_every);
    form.add(m_warning);
}

void EducationPolicyFields::refreshLabels()
{
    const bool monthly = m_cycle == kMonthly;
    // Hides the box around the field and not just the field, since the box is what the row lays
    // out.
    m_every->parentWidget()->setVisible(!monthly);
    const QString everyLabel =
        m_cycle == kDays ? QStringLiteral("Her kaç eğitim günü?") : QStringLiteral("Her kaç katılım saati?");
    m_every->label()->setText(everyLabel);
    m_every->label()->setVisible(true);
    m_every->lineEdit()->setAccessibleName(everyLabel);
    const QString warningLabel =
        m_cycle == kHours ? QStringLiteral("Kaç saat önce uyarı?") : QStringLiteral("Kaç eğitim günü önce uyarı?");
    m_warning->label()->setText(warningLabel);
    m_warning->label()->setVisible(true);
    m_warning->lineEdit()->setAccessibleName(warningLabel);
    // An error left from another cycle would otherwise stay on a field the user can no longer see.
    if (monthly)
        m_every->setError(std::nullopt);
}

void EducationPolicyFields::_setCycle(const QString &cycle)
{
    // Stored first, because refreshLabels and _emit both read m_cycle.
    m_cycle = cycle;
    refreshLabels();
    _emit();
}

void EducationPolicyFields::_emit()
{
    // All three numbers must parse before a policy can be built; a field emptied while typing ends
    // the call here.
    const auto hours = integerOf(m_hours->text());
    const auto every = integerOf(m_every->text());
    const auto warning = integerOf(m_warning->text());
    if (!hours || !every || !warning)
        return;
    const EducationPolicy policy(*hours, *every, *warning, m_cycle);
    // A number out of range is normal while the user is still typing, so the exception just ends
    // the call; the messages are left to the field validators.
    try {
        policy.validate();
    } catch (const ArgumentError &) {
        return;
    }
    // Calling an empty std::function would throw, so a caller may pass none.
    if (m_onChanged)
        m_onChanged(policy);
}

} // namespace kav
