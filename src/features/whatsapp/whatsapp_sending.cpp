// The workspace's actions: adding a phone, sending with its confirmation, storing the
// confirmed message and retrying a failed store.

#include "features/whatsapp/whatsapp_workspace.h"

#include "build_settings.h"
#include "core/database/app_database.h"
#include "core/formatters/shown_text.h"
#include "core/providers/provider_scope.h"
#include "core/support/errors.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/snack_bar.h"
#include "core/widgets/theme.h"
#include "features/whatsapp/whatsapp_contact_dialog.h"
#include "features/whatsapp/whatsapp_launcher.h"

#include <QFrame>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

namespace kav {

namespace {

const QString kSendFailed = QStringLiteral("İşlem tamamlanamadı. Mesajınız korunuyor; telefon ve işlem yetkinizi "
                                           "kontrol edip tekrar deneyin.");
// Begins with a colon because tellIfClosedUnstored() puts the student's name in front.
const QString kClosedUnstored = QStringLiteral(": Oturumunuz veya yetkileriniz değiştiği için WhatsApp penceresi "
                                               "kapandı; mesaj geçmişe kaydedilmedi.");

QString studentName(const db::Student &student)
{
    return shownText(student.firstName + QLatin1Char(' ') + student.lastName);
}

// "Mesaj Gönderildi mi?": true only on "Evet, kaydet".
QCoro::Task<bool> confirmSent(Navigator &navigator, const WhatsappRecipient &recipient, const QString &text)
{
    auto *content = new QWidget;
    content->setFixedWidth(500);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    const QString question = QStringLiteral("WhatsApp üzerinden mesajı gönderdikten sonra geçmişe kaydedin.");
    auto *intro = new QLabel(question, content);
    intro->setWordWrap(true);
    column->addWidget(intro);
    auto *to = new QLabel(recipient.label(), content);
    to->setTextFormat(Qt::PlainText);
    to->setObjectName(QStringLiteral("whatsapp-confirm-recipient"));
    column->addWidget(to);
    auto *line = new QFrame(content);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    auto *message = new QLabel(text, content);
    // By default QLabel renders text that looks like HTML as rich text; the user must see here
    // exactly what was typed.
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(message);

    auto *no = new QPushButton(QStringLiteral("Hayır"));
    no->setObjectName(QStringLiteral("whatsapp-confirm-no"));
    no->setAccessibleName(no->text());
    Theme::setVariant(no, ButtonVariant::Text);
    auto *yes = new QPushButton(QStringLiteral("Evet, kaydet"));
    yes->setObjectName(QStringLiteral("whatsapp-confirm-yes"));
    yes->setAccessibleName(yes->text());
    Theme::setVariant(yes, ButtonVariant::Filled);

    AdaptiveFormDialog::Options options;
    options.title = QStringLiteral("Mesaj Gönderildi mi?");
    options.content = content;
    options.actions = {no, yes};
    options.maxWidth = 500 + 2 * spacing::xl;
    auto *frame = new AdaptiveFormDialog(std::move(options));
    frame->setObjectName(QStringLiteral("whatsapp-confirm-dialog"));
    frame->setAccessibleDescription(question);
    QObject::connect(no, &QPushButton::clicked, frame, [frame] { frame->dismiss(false); });
    QObject::connect(yes, &QPushButton::clicked, frame, [frame] { frame->dismiss(true); });
    auto route = AdaptiveFormDialog::open(navigator, frame, false);
    yes->setFocus(Qt::OtherFocusReason);
    const QVariant answer = co_await std::move(route);
    // An answer without a value counts as "no", so a dialog that ends without a choice stores
    // nothing.
    co_return answer.isValid() && answer.toBool();
}

} // namespace

// Runs the contact dialog while the workspace is busy, then selects the recipient it returns. The
// arguments are taken by value because the coroutine resumes after the caller's own objects may be
// gone.
QCoro::Task<> WhatsappWorkspace::_addPhone(db::Student student, std::vector<db::Guardian> guardians,
                                           std::optional<WhatsappRecipient> recipient)
{
    Navigator *navigator = Navigator::of(this);
    ProviderScope *s = scope();
    if (m_busy || !navigator || !s)
        co_return;
    setBusy(true);
    std::vector<db::Guardian> active;
    for (const auto &g : guardians)
        if (g.status == QLatin1String("active"))
            active.push_back(g);
    ScreenGuard guard(this);
    std::optional<WhatsappRecipient> added;
    // A dialog that throws ends like one that returns no recipient: added stays empty, the
    // selection and the texts remain, and the busy state is still released below.
    try {
        added =
            co_await WhatsappContactDialog::open(*navigator, s->databaseProvider(), student, active,
                                                 recipient ? std::optional<QString>(recipient->ownerId) : std::nullopt);
    } catch (...) {
    }
    if (guard && added) {
        // Texts typed while the student had no recipient move to the new recipient.
        const QString prefix = student.id + QStringLiteral("|null|");
        // The loop runs over a copy because it inserts into m_messageTexts on the way.
        const auto typed = m_messageTexts;
        for (auto it = typed.cbegin(); it != typed.cend(); ++it) {
            if (!it.key().startsWith(prefix))
                continue;
            // For student s1 and the new recipient key mother:g1:90, "s1|null|general" becomes
            // "s1|mother:g1:90|general"; whatever follows the prefix is kept.
            const QString key =
                student.id + QLatin1Char('|') + added->key() + QLatin1Char('|') + it.key().mid(prefix.size());
            // A text already held for this recipient wins over the one typed without a recipient.
            if (!m_messageTexts.contains(key))
                m_messageTexts.insert(key, it.value());
        }
        m_selectedRecipientKey = added->key();
    }
    // The workspace may be gone with its window while the dialog was open.
    if (guard)
        _finishAction();
}

// Checks that the student is still accessible, opens the chat link, asks whether the message was
// sent and stores it only after a yes. The workspace can be destroyed during each co_await, so
// guard is tested after it before a member is used. A record still in m_pending blocks a new send,
// which would otherwise overwrite it.
QCoro::Task<> WhatsappWorkspace::_send(db::Student student, WhatsappRecipient recipient, QString text)
{
    ProviderScope *s = scope();
    if (m_busy || m_pending || text.trimmed().isEmpty() || !s)
        co_return;
    setBusy(true);
    ScreenGuard guard(this);
    AppDatabase &database = s->databaseProvider();
    try {
        // The first value of the student's stream: deleted or hidden students give none.
        std::unique_ptr<db::LiveQuery<std::optional<db::Student>>> query(database.watchStudent(student.id));
        auto *q = query.get();
        // Passes a failure on as changed(), so the one wait below ends on either outcome. It is
        // connected before start() so that an immediate failure is noticed too.
        QObject::connect(q, &db::LiveQueryBase::failed, q, [q] { Q_EMIT q->changed(); });
        q->start();
        // Waits only if start() has not delivered already; a signal emitted before the wait would
        // not end it.
        if (!q->hasValue() && !q->hasError())
            co_await qCoro(q, &db::LiveQueryBase::changed);
        if (!guard)
            co_return;
        // The outer optional is empty when the query failed, the inner one when the stream has no
        // such student; both refuse the send.
        std::optional<std::optional<db::Student>> current;
        if (q->hasValue() && !q->hasError())
            current = *q->value();
        // The student passed in may be older than the database's state, so access and the edit
        // right are checked again right before the link opens. The error's own text is not shown:
        // the catch below answers with kSendFailed.
        if (!current || !*current || !database.can(QStringLiteral("student_edit")))
            throw StateError(QStringLiteral("Öğrenciye erişilemiyor."));
        const QUrl link = whatsappChatLink(QString::fromUtf8(build::whatsappHost), recipient.phone, text);
        const bool opened = co_await whatsappLauncherProvider(*s)(link);
        if (!guard)
            co_return;
        if (!opened)
            throw StateError(QStringLiteral("WhatsApp açılamadı."));
        Navigator *navigator = Navigator::of(this);
        if (!navigator)
            throw StateError(QStringLiteral("WhatsApp açılamadı."));
        // Set while the question is open, so tellIfClosedUnstored() can name the student if the
        // window closes before an answer.
        m_confirmingFor = studentName(student);
        const bool yes = co_await confirmSent(*navigator, recipient, text);
        if (guard)
            m_confirmingFor.clear();
        if (yes && guard) {
            // Kept before the store is tried: if that fails, the text and its recipient remain
            // here for _retryHistory().
            m_pending = PendingRecord{recipient, student, text};
            Q_EMIT closingStateChanged();
            co_await _saveConfirmedHistory();
        }
    } catch (...) {
        // With a record pending, the user has confirmed the sending and only the store failed, so
        // kSendFailed would tell the wrong story.
        if (guard && !m_pending) {
            SnackBarHost::showFor(this, kSendFailed, 4000);
        }
    }
    if (guard)
        _finishAction();
}

// Stores the pending record and drops it only after the store has succeeded. A failure leaves as
// an exception with m_pending still set; _send() and _retryHistory() both catch it, and both hold
// the busy state around this call.
QCoro::Task<> WhatsappWorkspace::_saveConfirmedHistory()
{
    ProviderScope *s = scope();
    if (!m_pending || !s)
        co_return;
    // A copy, because the wait below may outlast the workspace and its m_pending.
    const PendingRecord record = *m_pending;
    ScreenGuard guard(this);
    co_await s->databaseProvider().recordWhatsappMessage(record.text, record.recipient.phone, record.recipient.type,
                                                         record.student.id);
    if (!guard)
        co_return;
    m_pending.reset();
    Q_EMIT closingStateChanged();
    SnackBarHost::showFor(this, QStringLiteral("Mesaj geçmişe kaydedildi."), 4000);
}

QCoro::Task<> WhatsappWorkspace::_retryHistory()
{
    if (m_busy || !m_pending)
        co_return;
    setBusy(true);
    ScreenGuard guard(this);
    try {
        co_await _saveConfirmedHistory();
    } catch (...) {
        // The banner stays; nothing else to say.
    }
    if (guard)
        _finishAction();
}

// Speaks up only when the workspace's route closes as part of closing all routes. A confirmed but
// unstored record gives the name first, then a question still open; with neither, the name is
// empty and nothing is told. The flag keeps repeated calls from telling it twice.
void WhatsappWorkspace::tellIfClosedUnstored()
{
    Navigator *navigator = Navigator::of(this);
    if (m_closedUnstoredTold || !navigator || !navigator->isClosingAll() || !Navigator::isInClosedRoute(this))
        return;
    const QString name = m_pending ? studentName(m_pending->student) : m_confirmingFor;
    if (name.isEmpty())
        return;
    m_closedUnstoredTold = true;
    // Told once the other routes are gone too, by the page that stays.
    QPointer<Navigator> nav(navigator);
    // The timer belongs to the navigator and captures the text by value, since this workspace may
    // be destroyed before it fires.
    QTimer::singleShot(0, navigator, [nav, text = name + kClosedUnstored] {
        if (nav)
            SnackBarHost::showFor(nav->topContent(), text, SnackBarHost::untilDismissed);
    });
}

// The common end of the actions: it releases the busy state and, while a record is still unstored,
// brings the conversation back to its top.
void WhatsappWorkspace::_finishAction()
{
    if (!ScreenGuard(this))
        return;
    setBusy(false);
    if (m_pending && m_conversationScroll) {
        auto *bar = m_conversationScroll->verticalScrollBar();
        // The scroll bar owns the animation, so it cannot outlive its target. Without a start
        // value it begins at the bar's current position.
        auto *animation = new QPropertyAnimation(bar, "value", bar);
        animation->setDuration(200);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setEndValue(0);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        // Set at once to the animation's end value, without waiting for the 200 ms to pass.
        m_conversationOffset = 0;
    }
}

} // namespace kav
