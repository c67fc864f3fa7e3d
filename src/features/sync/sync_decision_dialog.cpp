/*
 * Builds the two dialogs of a sync decision and awaits their results as coroutines. The first
 * shows the error, the local and server payloads and one button for each offered choice; the
 * second asks for the reason of a take-over. In both, a button closes the dialog through
 * dismiss(), whose value comes back from the awaited open() as a QVariant. An invalid variant
 * means that nothing was chosen. The reason form caps its text while the user types and checks the
 * minimum length only on confirmation.
 */
#include "features/sync/sync_decision_dialog.h"

#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/navigator.h"
#include "core/widgets/theme.h"
#include "features/shell/shell_icons.h"

#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

namespace kav {

namespace {

constexpr int kDecisionWidth = 700;
constexpr int kReasonWidth = 460;
const QString kTakeOverNote = QStringLiteral("Yalnızca seçili işlem gönderim için onaylanır. Diğer personel işlemleri "
                                             "kendiliğinden devralınmaz. Sunucu kaydıyla çakışma varsa işlem inceleme "
                                             "için korunur.");

// The accessible name is a copy of the text made here. Code that changes the text later must set
// the name again, as validate() does for the error label.
QLabel *label(const QString &text, TextRole role, QWidget *parent, const QString &name = {})
{
    auto *l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setAccessibleName(text);
    if (!name.isEmpty())
        l->setObjectName(name);
    Theme::setTextRole(l, role);
    return l;
}

QLabel *heading(const QString &text, QWidget *parent)
{
    return label(text, TextRole::Title, parent);
}

// Selectable JSON in a fixed-pitch face.
QLabel *jsonBlock(const QString &text, const QString &name, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    // A QLabel guesses its format by default, so a payload value that looks like markup could be
    // rendered instead of shown literally.
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    l->setWordWrap(true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(typeSize::small);
    l->setFont(mono);
    l->setAccessibleName(text);
    return l;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    // The colour is read from the scheme once, so a divider that already exists keeps it when the
    // scheme changes.
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(Theme::scheme().outlineVariant.name()));
    return line;
}

QPushButton *actionButton(const QString &text, ButtonVariant variant, const QString &name)
{
    auto *button = new QPushButton(text);
    button->setObjectName(name);
    button->setAccessibleName(text);
    Theme::setVariant(button, variant);
    return button;
}

QString choiceText(SyncChoice choice)
{
    switch (choice) {
    case SyncChoice::server:
        return QStringLiteral("Sunucu Kaydını Kullan");
    case SyncChoice::recover:
        return QStringLiteral("Yönetici Olarak Devral");
    case SyncChoice::local:
        return QStringLiteral("Cihazdaki Değişiklikleri Yeniden Uygula");
    }
    return {};
}

} // namespace

// The decision is taken by value, so the coroutine owns its copy. All widgets are filled from it
// before the wait; afterwards only the dialog's result is read.
QCoro::Task<std::optional<SyncChoice>> showSyncDecisionDialog(Navigator &navigator, SyncDecision decision)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("sync-decision-content"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::sm);
    // The role follows the same field as errorText(): a stored error is shown as an error, while
    // the fallback sentence for an event without one is muted.
    column->addWidget(label(decision.errorText(), decision.event.lastError ? TextRole::Error : TextRole::Muted, content,
                            QStringLiteral("sync-decision-error")));
    column->addSpacing(spacing::xs);
    column->addWidget(heading(QStringLiteral("Cihazdaki işlem"), content));
    column->addWidget(jsonBlock(decision.localPayloadText(), QStringLiteral("sync-decision-local-payload"), content));
    // The section depends on history being present, not on a payload: a newest entry without one
    // still gets the heading, with "null" below it.
    if (const auto server = decision.serverPayloadText()) {
        column->addWidget(divider(content));
        column->addWidget(heading(QStringLiteral("Sunucudaki son işlem"), content));
        column->addWidget(jsonBlock(*server, QStringLiteral("sync-decision-server-payload"), content));
    }
    column->addWidget(divider(content));
    column->addWidget(
        label(decision.explanation(), TextRole::Body, content, QStringLiteral("sync-decision-explanation")));

    QList<QWidget *> actions;
    QPushButton *close =
        actionButton(QStringLiteral("Kapat"), ButtonVariant::Text, QStringLiteral("sync-decision-close"));
    actions << close;
    std::vector<std::pair<QPushButton *, SyncChoice>> choiceButtons;
    // Buttons follow the order of choices(). Each object name ends in the choice's name, for
    // example "sync-decision-recover", so renaming a choice also renames its button.
    for (SyncChoice choice : decision.choices()) {
        QPushButton *button = actionButton(
            choiceText(choice), choice == SyncChoice::local ? ButtonVariant::Filled : ButtonVariant::Outlined,
            QStringLiteral("sync-decision-") + syncChoiceName(choice));
        if (choice == SyncChoice::recover)
            button->setIcon(shellIcon(ShellIcon::admin, Theme::scheme().primary));
        actions << button;
        choiceButtons.emplace_back(button, choice);
    }

    AdaptiveFormDialog::Options options;
    options.title = QStringLiteral("Eşitleme İşlemi");
    options.content = content;
    options.actions = actions;
    options.maxWidth = kDecisionWidth;
    options.alwaysDialog = true;
    auto *dialog = new AdaptiveFormDialog(options);
    dialog->setObjectName(QStringLiteral("sync-decision-dialog"));
    dialog->setAccessibleDescription(decision.explanation());
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { dialog->dismiss(); });
    for (const auto &[button, choice] : choiceButtons) {
        // The choice travels through the dialog's result as its name and is turned back by
        // syncChoiceFromName() after the wait. The handler captures its own copy, because it runs
        // long after this loop has ended.
        const QString name = syncChoiceName(choice);
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, name] { dialog->dismiss(name); });
    }
    // Focus is asked for on the button that completes without a choice, so a stray key press does
    // not start an action on the event.
    close->setFocus();
    const QVariant result = co_await AdaptiveFormDialog::open(navigator, dialog, true);
    if (!result.isValid())
        co_return std::nullopt;
    co_return syncChoiceFromName(result.toString());
}

TakeOverReasonForm::TakeOverReasonForm(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("sync-takeover-form"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::sm);
    column->addWidget(label(kTakeOverNote, TextRole::Body, this));
    column->addSpacing(spacing::xs);
    const QString fieldLabel = QStringLiteral("Devralma açıklaması");
    QLabel *caption = label(fieldLabel, TextRole::Caption, this);
    column->addWidget(caption);
    m_field = new QPlainTextEdit(this);
    // Assistive tools read the field by the caption over it.
    caption->setBuddy(m_field);
    m_field->setObjectName(QStringLiteral("sync-takeover-reason"));
    m_field->setAccessibleName(fieldLabel);
    m_field->setPlaceholderText(fieldLabel);
    // Without this, Tab would insert a tab character and keyboard users could not move on to the
    // buttons.
    m_field->setTabChangesFocus(true);
    // Two lines high, growing to four before it scrolls.
    const int line = m_field->fontMetrics().lineSpacing();
    // Height that is not text: document margin and frame, each at top and bottom, plus some slack.
    // With a line of 16 and a frame of 18, the field is at least 50 and at most 82 high.
    const int frame = 2 * (int(m_field->document()->documentMargin()) + m_field->frameWidth()) + spacing::sm;
    m_field->setMinimumHeight(2 * line + frame);
    m_field->setMaximumHeight(4 * line + frame);
    connect(m_field, &QPlainTextEdit::textChanged, this, &TakeOverReasonForm::limitLength);
    column->addWidget(m_field);
    m_error = label(QString(), TextRole::Error, this, QStringLiteral("sync-takeover-error"));
    // The error's line is kept free, so the dialog does not change its height.
    m_error->setMinimumHeight(m_error->fontMetrics().height());
    column->addWidget(m_error);
}

// Cuts the text back to maxLength after each change, dropping characters from the end wherever the
// insertion was made. Pasting 50 characters at position 100 of a 480-character text gives 530; the
// last 30 go and the cursor stays at 150. Setting the text emits textChanged again, and that
// nested call returns at the length test.
void TakeOverReasonForm::limitLength()
{
    const QString text = m_field->toPlainText();
    if (text.size() <= maxLength)
        return;
    QTextCursor cursor = m_field->textCursor();
    // Taken before the text is replaced, since setPlainText() moves the cursor to the start. The
    // clamp matters for a paste at the end: position 530 no longer exists after the cut and
    // setPosition() would refuse it, so the cursor goes to 500.
    const int position = std::min(int(cursor.position()), maxLength);
    m_field->setPlainText(text.left(maxLength));
    cursor = m_field->textCursor();
    cursor.setPosition(position);
    m_field->setTextCursor(cursor);
}

// Checks the minimum length and returns the trimmed reason, leaving the field's own text as typed.
// The upper limit needs no test here because limitLength() has already applied it. Each call
// rewrites the error, so an accepted reason also clears an earlier message.
std::optional<QString> TakeOverReasonForm::validate()
{
    auto reason = acceptedTakeOverReason(m_field->toPlainText());
    m_error->setText(reason ? QString() : QStringLiteral("En az 10 karakter açıklama yazın."));
    m_error->setAccessibleName(m_error->text());
    // Read with the field the focus goes back to.
    m_field->setAccessibleDescription(m_error->text());
    // Clicking the confirm button can take the focus away; giving it back lets the user go on
    // typing at once.
    if (!reason)
        m_field->setFocus();
    return reason;
}

QCoro::Task<std::optional<QString>> askTakeOverReason(Navigator &navigator)
{
    auto *form = new TakeOverReasonForm;
    QPushButton *cancel =
        actionButton(QStringLiteral("Vazgeç"), ButtonVariant::Text, QStringLiteral("sync-takeover-cancel"));
    QPushButton *confirm = actionButton(QStringLiteral("Kontrol Ettim, Devral"), ButtonVariant::Filled,
                                        QStringLiteral("sync-takeover-confirm"));
    AdaptiveFormDialog::Options options;
    options.title = QStringLiteral("Bekleyen İşlemi Devral");
    options.content = form;
    options.actions = {cancel, confirm};
    options.maxWidth = kReasonWidth;
    options.alwaysDialog = true;
    auto *dialog = new AdaptiveFormDialog(options);
    dialog->setObjectName(QStringLiteral("sync-takeover-dialog"));
    dialog->setAccessibleDescription(kTakeOverNote);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->dismiss(); });
    // A refused reason leaves the dialog open with the error showing; only an accepted one
    // dismisses it, and its trimmed text becomes the result.
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, form] {
        if (const auto reason = form->validate())
            dialog->dismiss(*reason);
    });
    // The form (and its text) goes with the dialog once the route has closed.
    auto route = AdaptiveFormDialog::open(navigator, dialog, false);
    // After the route is up: opening focuses its first control, which is "Vazgeç", and a
    // blank typed there would cancel.
    form->field()->setFocus(Qt::OtherFocusReason);
    // The task began running when open() was called, so this only waits for its end. From here on
    // the form must not be touched; the reason arrives in the result instead.
    const QVariant result = co_await std::move(route);
    if (!result.isValid())
        co_return std::nullopt;
    co_return result.toString();
}

} // namespace kav
