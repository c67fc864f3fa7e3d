// The conversation pane of one student: recipient, plan and template, the editor, the
// plan's facts and the message history.

#include "features/whatsapp/whatsapp_workspace.h"

#include "app/progress_indicator.h"
#include "core/database/app_database.h"
#include "core/education/record_status.h"
#include "core/formatters/display_text.h"
#include "core/formatters/money_text.h"
#include "core/formatters/shown_text.h"
#include "core/providers/provider_scope.h"
#include "core/widgets/async_value.h"
#include "core/widgets/collapsible_section.h"
#include "core/widgets/theme.h"
#include "features/students/plan_texts.h"
#include "features/whatsapp/whatsapp_avatar.h"
#include "features/whatsapp/whatsapp_message_editor.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kav {

namespace {

QString fullName(const db::Student &s)
{
    return shownText(s.firstName + QLatin1Char(' ') + s.lastName);
}

// Makes a wrapped label whose visible text and accessible name are the same shortened string.
// Plain text keeps a name or message that contains tags from being drawn as rich text.
QLabel *textLine(const QString &text, QWidget *parent, TextRole role = TextRole::Body,
                 qsizetype limit = kShownTextLength)
{
    const QString shown = shownText(text, limit);
    auto *label = new QLabel(shown, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAccessibleName(shown);
    Theme::setTextRole(label, role);
    return label;
}

QFrame *divider(QWidget *parent, QFrame::Shape shape = QFrame::HLine)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QComboBox *dropDown(const QString &label, const QString &key, QWidget *parent, QVBoxLayout *column)
{
    auto *caption = new QLabel(label, parent);
    Theme::setTextRole(caption, TextRole::Caption);
    column->addWidget(caption);
    auto *box = new QComboBox(parent);
    box->setObjectName(key);
    box->setAccessibleName(label);
    // Sizes the box for about ten characters instead of its longest entry; a long plan description
    // would otherwise widen the whole pane.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(10);
    caption->setBuddy(box);
    column->addWidget(box);
    return box;
}

QPushButton *button(const QString &text, ButtonVariant variant, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setAccessibleName(text);
    Theme::setVariant(b, variant);
    return b;
}

// The plan's facts: status, length, attendance, the amounts (with the finance right) and
// the attended days, put in `panel` (which already stands in its place).
void _courseDetails(QWidget *panel, const WhatsappCourseSummary &summary, bool finance)
{
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
    column->setSpacing(spacing::xs);
    const db::Enrollment &plan = summary.plan();
    // A plan with 0 months is open-ended. The flag decides below whether figures are for a whole
    // course or for single lessons.
    const bool monthly = plan.months >= 1;
    column->addWidget(textLine(QStringLiteral("Kurs & Borç Bilgileri"), panel, TextRole::Title));
    column->addWidget(textLine(QStringLiteral("Durum: ") + planStatusLabel(plan.status), panel));
    column->addWidget(
        textLine(monthly ? QStringLiteral("Süre: %1 ay").arg(plan.months) : QStringLiteral("Süre: Süresiz"), panel));
    const std::optional<qint64> attendedHours = summary.attendedHours();
    // Hours that could not be computed get a fixed text instead of a 0, which would read as no
    // attendance.
    const QString hours = attendedHours ? QString::number(*attendedHours) : uncomputedFigureText();
    // With 12 hours attended of 40, a monthly plan shows "12 / 40 saat". An open-ended plan has no
    // total to compare with, so 5 lessons of 2 hours show "5 ders • 10 saat".
    column->addWidget(
        textLine(monthly ? QStringLiteral("Katılım: %1 / %2 saat").arg(hours).arg(plan.totalHours)
                         : QStringLiteral("Katılım: %1 ders • %2 saat").arg(summary.attendedLessons()).arg(hours),
                 panel));
    // The amounts are left out entirely without the finance right, not blanked, so the panel does
    // not hint at them.
    if (finance) {
        column->addWidget(divider(panel));
        const auto &debt = summary.debt();
        auto amount = [&](const QString &label, std::optional<qint64> cents) {
            column->addWidget(textLine(label + QStringLiteral(": ") + figureText(cents, groupedMoneyTl), panel));
        };
        // A debt the stored values give no number says so in each of its figures.
        auto ofDebt = [&debt](qint64 cents) { return debt.computable() ? std::optional(cents) : std::nullopt; };
        amount(QStringLiteral("Biriken Cari Borç"), ofDebt(debt.dueCents()));
        // The same stored price is the total of a monthly plan and the price of one lesson in an
        // open-ended one, so just the label changes.
        amount(monthly ? QStringLiteral("Kurs Toplam Tutarı") : QStringLiteral("Ders Başı Ücret"),
               plan.totalPriceCents);
        amount(QStringLiteral("Kapora"), plan.depositCents);
        amount(QStringLiteral("Toplam Alınan Ödeme (Kapora Hariç)"), summary.paidCents());
        // What is left of the contract makes sense only against an agreed total, which an
        // open-ended plan lacks.
        if (monthly)
            amount(QStringLiteral("Kalan Sözleşme Borcu"), ofDebt(debt.openBalanceCents()));
        amount(QStringLiteral("Yoklama İle Hak Edilen"), ofDebt(debt.accruedCents()));
    }
    column->addWidget(divider(panel));
    column->addWidget(textLine(QStringLiteral("Geldiği Günler (Yoklama)"), panel));
    // Counts the rows shown, not the entries. A plan whose entries all have 0 hours therefore
    // still gets the "no attendance" line.
    int listed = 0;
    for (const auto &entry : summary.entries()) {
        if (entry.hours <= 0)
            continue;
        ++listed;
        column->addWidget(
            textLine(dateText(entry.attendanceDate) + QStringLiteral(" • %1 saat").arg(entry.hours), panel));
    }
    if (listed == 0)
        column->addWidget(textLine(QStringLiteral("Yoklama kaydı bulunmuyor."), panel, TextRole::Muted));
    column->addStretch(1);
}

QWidget *historyCard(const db::WhatsappMessageHistoryData &message, QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("whatsapp-history-") + message.id);
    Theme::setCard(card);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(spacing::md, spacing::md, spacing::md, spacing::md);
    column->setSpacing(spacing::xs);
    column->addWidget(textLine(whatsappTypeWord(message.recipientType) + QStringLiteral(" • ") + message.phoneNumber,
                               card, TextRole::Caption));
    // Messages have their own length limit, as they run longer than names and labels, and the text
    // can be selected for copying.
    auto *text = textLine(message.messageContent, card, TextRole::Body, kShownMessageLength);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(text);
    column->addWidget(textLine(dateTimeText(message.sentAt), card, TextRole::Muted));
    return card;
}

} // namespace

// Builds the whole pane afresh from the providers and the workspace's selection fields. Handlers
// below change one of those fields and call scheduleRebuild() instead of editing widgets in place.
// What must survive a rebuild therefore lives in members: the chosen keys, the drafts and the
// editor itself.
QWidget *WhatsappWorkspace::_conversation(const db::Student &student, bool wide, QWidget *parent)
{
    ProviderScope &s = *scope();
    AppDatabase &database = s.databaseProvider();
    const auto guardians = AsyncValue<std::vector<db::Guardian>>::fromProvider(s.guardiansProvider(student.id));
    const auto enrollments = AsyncValue<std::vector<db::Enrollment>>::fromProvider(s.enrollmentsProvider(student.id));
    const auto payments = AsyncValue<std::vector<db::Payment>>::fromProvider(s.paymentsProvider(student.id));
    const auto attendance = AsyncValue<std::vector<db::AttendanceData>>::fromProvider(s.attendanceProvider(student.id));
    // Errors are checked before missing values, so one failed load shows its message instead of a
    // spinner that waits for the others.
    if (guardians.hasError() || enrollments.hasError() || payments.hasError() || attendance.hasError()) {
        auto *l = textLine(QStringLiteral("Öğrenci bilgileri yüklenemedi."), parent, TextRole::Muted);
        l->setAlignment(Qt::AlignCenter);
        return l;
    }
    // Past this point all four values are present; the dereferences below rely on it.
    if (!guardians.value() || !enrollments.value() || !payments.value() || !attendance.value())
        return createSpinnerPage(parent);
    const bool finance = database.can(QStringLiteral("view_finance"));
    const bool canEdit = database.can(QStringLiteral("student_edit"));
    QHash<QString, QString> services;
    // Services are not waited for: until they load, the map is empty and the plans show a general
    // name.
    if (const auto &list = s.servicesProvider().value())
        for (const auto &service : *list)
            services.insert(service.id, shownText(service.name));

    // Step 1: resolve recipient, plan, summary and template.
    const std::vector<WhatsappRecipient> recipients = whatsappRecipients(student, *guardians.value());
    // The stored key wins if this student still has that recipient; otherwise the first one is
    // taken. A key left over from another student simply finds no match, so it need not be
    // cleared. The result is empty only when there are no recipients.
    std::optional<WhatsappRecipient> recipient;
    for (const auto &r : recipients)
        if (m_selectedRecipientKey && r.key() == *m_selectedRecipientKey)
            recipient = r;
    if (!recipient && !recipients.empty())
        recipient = recipients.front();

    const std::vector<db::Enrollment> &plans = *enrollments.value();
    // Chosen in three steps: the plan picked by the user, else the first active one, else the
    // first of the list. With an ended plan A and active plans B and C and no pick, B is shown. It
    // stays empty only when the student has no plans.
    std::optional<db::Enrollment> plan;
    for (const auto &e : plans)
        if (m_selectedEnrollmentId && e.id == *m_selectedEnrollmentId)
            plan = e;
    if (!plan)
        for (const auto &e : plans)
            if (planStatusOf(e.status) == PlanStatus::active) {
                plan = e;
                break;
            }
    if (!plan && !plans.empty())
        plan = plans.front();

    // Set exactly when there is a plan, so the code below tests summary to learn whether course
    // facts exist.
    std::optional<WhatsappCourseSummary> summary;
    std::optional<QString> planName;
    if (plan) {
        summary.emplace(*plan, *payments.value(), *attendance.value());
        planName = plan->serviceId && services.contains(*plan->serviceId) ? services.value(*plan->serviceId)
                                                                          : QStringLiteral("Eğitim planı");
    }
    // Falls back to the general template without a plan, or for the payment template without the
    // finance right. _template itself is left alone, so the user's choice returns when a student
    // with a plan is shown.
    QString templateKey = _template;
    if (!summary || (!finance && _template == QLatin1String("payment")))
        templateKey = QStringLiteral("general");
    const QString nullText = QStringLiteral("null");
    // Identifies one draft by student, recipient, plan and template. A student "s1" without phone
    // or plan gives "s1|null|null|general". Changing any of the four parts leads to another draft
    // and leaves the earlier one stored.
    const QString messageKey = student.id + QLatin1Char('|') + (recipient ? recipient->key() : nullText) +
                               QLatin1Char('|') + (plan ? plan->id : nullText) + QLatin1Char('|') + templateKey;

    // The details' holder, filled once it stands in its place.
    auto details = [&]() -> QWidget * {
        // Without a plan the holder is a finished label; with one it is an empty widget that
        // fillDetails completes later.
        if (!summary) {
            auto *none = textLine(QStringLiteral("Kayıtlı kurs bulunmuyor."), nullptr, TextRole::Muted);
            none->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            none->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
            return none;
        }
        return new QWidget;
    };
    // Does nothing without a summary, as the label from details() already has its text.
    auto fillDetails = [&](QWidget *holder) {
        if (summary)
            _courseDetails(holder, *summary, finance);
    };

    // Step 2: the scrolling list, in the pane (wide) or alone. Each part is made inside its
    // parent and the content is given to the scroll area while empty.
    QWidget *pane = wide ? new QWidget(parent) : nullptr;
    auto *scroll = new QScrollArea(wide ? pane : parent);
    scroll->setObjectName(QStringLiteral("whatsapp-conversation-") + student.id);
    // Tab goes to the controls inside; the view follows the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Created without a parent because setWidget hands it to the scroll area, which then owns it.
    auto *content = new QWidget;
    scroll->setWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
    column->setSpacing(spacing::sm);

    // Appears whichever student is open, since the unsaved message may belong to another one;
    // hence the name is taken from m_pending and not from the student shown.
    if (m_pending) {
        auto *banner = new QFrame(content);
        banner->setObjectName(QStringLiteral("whatsapp-retry-banner"));
        Theme::setCard(banner);
        auto *row = new QVBoxLayout(banner);
        row->addWidget(
            textLine(fullName(m_pending->student) + QStringLiteral(": Onayladığınız mesaj geçmişe kaydedilemedi."),
                     banner, TextRole::Error));
        auto *buttons = new QHBoxLayout;
        auto *retry = button(QStringLiteral("Kaydı Tekrar Dene"), ButtonVariant::Filled, banner);
        retry->setObjectName(QStringLiteral("whatsapp-retry"));
        retry->setEnabled(!m_busy);
        connect(retry, &QPushButton::clicked, this, [this] { _retryHistory(); });
        auto *drop = button(QStringLiteral("Geçmişe Kaydetme"), ButtonVariant::Text, banner);
        drop->setObjectName(QStringLiteral("whatsapp-retry-drop"));
        drop->setEnabled(!m_busy);
        // Checks m_busy again because the button's enabled state dates from the last build.
        // m_pending is cleared before the signal, so a listener that asks for the state sees it
        // without the message.
        connect(drop, &QPushButton::clicked, this, [this] {
            if (m_busy)
                return;
            m_pending.reset();
            Q_EMIT closingStateChanged();
            scheduleRebuild();
        });
        buttons->addWidget(retry);
        buttons->addWidget(drop);
        buttons->addStretch(1);
        row->addLayout(buttons);
        column->addWidget(banner);
    }
    // In the narrow layout this is the way back to the student list. An embedded workspace does
    // not offer it.
    if (!m_config.embedded && !wide) {
        auto *pick = button(QStringLiteral("Öğrenci seç"), ButtonVariant::Text, content);
        pick->setObjectName(QStringLiteral("whatsapp-pick-student"));
        pick->setIcon(QIcon::fromTheme(QStringLiteral("system-users")));
        pick->setEnabled(!m_busy);
        connect(pick, &QPushButton::clicked, this, [this] {
            m_showList = true;
            scheduleRebuild();
        });
        column->addWidget(pick, 0, Qt::AlignLeft);
    }
    {
        auto *row = new QHBoxLayout;
        auto *avatar = new QLabel(content);
        avatar->setPixmap(studentAvatar(student, 44));
        avatar->setFixedSize(44, 44);
        row->addWidget(avatar);
        auto *name = textLine(fullName(student), content, TextRole::Headline);
        name->setObjectName(QStringLiteral("whatsapp-student-name"));
        row->addWidget(name, 1);
        column->addLayout(row);
    }
    // A non-empty list means recipient was set above, so it can be dereferenced here.
    if (!recipients.empty()) {
        auto *box =
            dropDown(QStringLiteral("Alıcı"),
                     QStringLiteral("recipient-") + student.id + QLatin1Char('-') + recipient->key(), content, column);
        for (const auto &r : recipients)
            box->addItem(r.label(), r.key());
        box->setCurrentIndex(box->findData(recipient->key()));
        box->setEnabled(!m_busy);
        // Stores the key and rebuilds, as the message, its draft and the send handler all depend
        // on the recipient.
        connect(box, &QComboBox::activated, this, [this, box](int index) {
            m_selectedRecipientKey = box->itemData(index).toString();
            scheduleRebuild();
        });
    } else {
        column->addWidget(textLine(QStringLiteral("Kayıtlı geçerli telefon numarası bulunmuyor. Mesajı "
                                                  "hazırlayabilirsiniz; göndermek için öğrenciye veya aktif veliye "
                                                  "telefon ekleyin."),
                                   content, TextRole::Muted));
    }
    if (canEdit) {
        auto *add = button(QStringLiteral("Alıcıya Telefon Ekle"), ButtonVariant::Text, content);
        add->setObjectName(QStringLiteral("whatsapp-add-phone"));
        add->setIcon(QIcon::fromTheme(QStringLiteral("call-start")));
        // Also closed while a message waits to be recorded, so that is settled first.
        add->setEnabled(!m_busy && !m_pending);
        // The handler runs long after this function has returned, so it captures copies of the
        // student, the list and the recipient, not references to locals.
        const std::vector<db::Guardian> guardianList = *guardians.value();
        connect(add, &QPushButton::clicked, this,
                [this, student, guardianList, recipient] { _addPhone(student, guardianList, recipient); });
        column->addWidget(add, 0, Qt::AlignLeft);
    }
    // As with the recipients, a non-empty list means plan is set.
    if (!plans.empty()) {
        auto *box = dropDown(QStringLiteral("Kurs / Eğitim Planı"),
                             QStringLiteral("course-") + student.id + QLatin1Char('-') + plan->id, content, column);
        int position = 0;
        for (const auto &e : plans) {
            // Counts named plans too, so the number is the place in the list: if only the second
            // of three plans has no known service, it is called "Eğitim planı 2".
            ++position;
            QString text = e.serviceId && services.contains(*e.serviceId)
                               ? services.value(*e.serviceId)
                               : QStringLiteral("Eğitim planı %1").arg(position);
            text += QStringLiteral(" • ");
            text += e.months >= 1 ? QStringLiteral("%1 ay").arg(e.months) : QStringLiteral("Süresiz • Ders başı");
            // The price follows the finance right here as well; otherwise the drop-down would show
            // what the details hide.
            if (finance)
                text += QStringLiteral(" • ") + groupedMoneyTl(e.totalPriceCents);
            text += QStringLiteral(" • ") + planStatusLabel(e.status);
            box->addItem(text, e.id);
        }
        box->setCurrentIndex(box->findData(plan->id));
        box->setEnabled(!m_busy);
        connect(box, &QComboBox::activated, this, [this, box](int index) {
            m_selectedEnrollmentId = box->itemData(index).toString();
            scheduleRebuild();
        });
    }
    if (!wide) {
        // In the narrow layout the facts sit in a collapsible section inside the list. The holder
        // is given to the section first and filled afterwards.
        QWidget *holder = details();
        auto *section =
            new CollapsibleSection(QStringLiteral("Kurs, Borç ve Yoklama Bilgileri"), holder, false, content);
        section->setObjectName(QStringLiteral("course-details-") + (plan ? plan->id : nullText));
        fillDetails(holder);
        column->addWidget(section);
    }
    {
        auto *box =
            dropDown(QStringLiteral("Mesaj Şablonu"), QStringLiteral("template-") + templateKey, content, column);
        box->addItem(QStringLiteral("Genel Bilgilendirme"), QStringLiteral("general"));
        // These conditions match the fallback of templateKey above, so the template in use has an
        // entry to select. max covers a key without one by choosing the general entry.
        if (summary)
            box->addItem(QStringLiteral("Yoklama Bilgilendirmesi"), QStringLiteral("attendance"));
        if (summary && finance)
            box->addItem(QStringLiteral("Ödeme Hatırlatma"), QStringLiteral("payment"));
        box->setCurrentIndex(std::max(0, box->findData(templateKey)));
        box->setEnabled(!m_busy);
        connect(box, &QComboBox::activated, this, [this, box](int index) {
            const QString key = box->itemData(index).toString();
            _template = key.isEmpty() ? QStringLiteral("general") : key;
            scheduleRebuild();
        });
    }
    {
        WhatsappMessageEditor::Config config;
        // A stored draft goes before the template, so typed text is not lost when the pane is
        // rebuilt.
        config.initialText = m_messageTexts.contains(messageKey)
                                 ? m_messageTexts.value(messageKey)
                                 : whatsappTemplate(summary ? &*summary : nullptr, planName,
                                                    recipient ? &*recipient : nullptr, student, templateKey);
        // Stores the text without a rebuild, which would otherwise follow each change while the
        // user types. The key is captured by value, so the text goes to the draft this editor was
        // made for.
        config.onChanged = [this, messageKey](const QString &text) { m_messageTexts.insert(messageKey, text); };
        config.onSend = [this, student, recipient](const QString &text) {
            if (recipient)
                _send(student, *recipient, text);
        };
        // Drops the draft so the template is used again. Raising the version changes the editor's
        // key; with the old key the existing editor would be kept and just updated.
        config.onRefresh = [this, messageKey] {
            m_messageTexts.remove(messageKey);
            ++m_editorVersion;
            scheduleRebuild();
        };
        config.busy = m_busy;
        // Sending needs a recipient, the edit right and no message still waiting to be recorded.
        config.canSend = recipient && !m_pending && canEdit;
        const QString editorKey = messageKey + QLatin1Char('|') + QString::number(m_editorVersion);
        // The same key means the same draft, so the existing editor is kept and gets the new
        // settings. Another key, such as after a change of recipient, replaces it with a new one.
        if (m_editor && m_editor->key() == editorKey) {
            m_editor->update(std::move(config));
        } else {
            if (m_editor)
                delete m_editor;
            m_editor = new WhatsappMessageEditor(editorKey, std::move(config), content);
        }
        // A kept editor still belongs to the content of the previous build; it has to move to the
        // new one or it would be destroyed with the old.
        if (m_editor->parent() != content)
            m_editor->setParent(content);
        column->addWidget(m_editor);
    }
    // One hint is shown, the most basic obstacle first: a missing right goes before a missing
    // phone, since adding a phone needs that right too.
    column->addWidget(
        textLine(!canEdit     ? QStringLiteral("Mesaj göndermek için öğrenci düzenleme yetkisi gerekir.")
                 : !recipient ? QStringLiteral("Gönderim için önce geçerli bir alıcı telefonu ekleyin.")
                              : QStringLiteral("WhatsApp’ta Aç düğmesi mesajı WhatsApp’a aktarır. Gönder düğmesine "
                                               "WhatsApp içinde basın; ardından gönderimi burada onaylayın."),
                 content, TextRole::Caption));
    column->addWidget(divider(content));
    column->addWidget(textLine(QStringLiteral("Mesaj Geçmişi"), content, TextRole::Title));
    column->addWidget(textLine(QStringLiteral("Gönderdiğiniz ve kaydettiğiniz mesajlar. Teslim / okunma bilgisi "
                                              "WhatsApp üzerinden kontrol edilir."),
                               content, TextRole::Muted));
    // Step 4: the history.
    addHistory(student.id, content, column, column->count());
    // Stays below the history: refreshHistory() inserts at the index of the old parts, before this
    // stretch.
    column->addStretch(1);

    m_conversationScroll = scroll;
    if (!wide)
        return scroll;

    // The wide layout puts the list and the plan's facts side by side. The list takes the spare
    // width and the facts keep a fixed 300 pixels.
    auto *row = new QHBoxLayout(pane);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(scroll, 1);
    row->addWidget(divider(pane, QFrame::VLine));
    auto *side = new QScrollArea(pane);
    side->setObjectName(QStringLiteral("whatsapp-course-details"));
    // Tab goes to the controls inside; the view follows the focus.
    side->setFocusPolicy(Qt::NoFocus);
    side->setFixedWidth(300);
    side->setWidgetResizable(true);
    side->setFrameShape(QFrame::NoFrame);
    QWidget *holder = details();
    // The holder goes into its scroll area before it is filled, so the labels are made inside
    // their final parent.
    side->setWidget(holder);
    fillDetails(holder);
    row->addWidget(side);
    return pane;
}

// Inserts the history into `column` from index `at` and remembers the column, the parts and the
// student, so refreshHistory() can later swap just this stretch of the pane. Each outcome, be it
// an error, loading, an empty list or messages, adds at least one part, which marks the place for
// the next swap.
void WhatsappWorkspace::addHistory(const QString &studentId, QWidget *content, QVBoxLayout *column, int at)
{
    std::vector<QPointer<QWidget>> parts;
    auto add = [&](QWidget *part) {
        // Moves the index on after each part to keep the order: from index 9, three messages land
        // at 9, 10 and 11.
        column->insertWidget(at++, part);
        parts.emplace_back(part);
    };
    const auto history = AsyncValue<std::vector<db::WhatsappMessageHistoryData>>::fromProvider(
        scope()->whatsappHistoryProvider(studentId));
    if (history.hasError()) {
        add(textLine(QStringLiteral("Mesaj geçmişi yüklenemedi."), content, TextRole::Error));
    } else if (!history.value()) {
        auto *bar = new QProgressBar(content);
        // An equal minimum and maximum of 0 makes the bar run without showing a percentage.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedHeight(4);
        add(bar);
    } else if (history.value()->empty()) {
        add(textLine(QStringLiteral("Henüz mesaj geçmişi yok."), content, TextRole::Muted));
    } else {
        for (const auto &message : *history.value())
            add(historyCard(message, content));
    }
    m_historyColumn = column;
    m_historyParts = std::move(parts);
    m_historyStudent = studentId;
}

// Replaces the history parts in place and leaves the rest of the pane, including the editor and
// its focus, as it is. Returns false without changing anything when the remembered history does
// not belong to the current student or can no longer be found in the layout.
bool WhatsappWorkspace::refreshHistory()
{
    if (!m_historyColumn || m_historyParts.empty() || !_studentId || m_historyStudent != *_studentId || !scope())
        return false;
    QWidget *first = m_historyParts.front();
    // The position is read from the first old part while it is still in the layout; after the
    // removal it would be lost.
    const int at = first ? m_historyColumn->indexOf(first) : -1;
    if (at < 0)
        return false;
    QWidget *content = first->parentWidget();
    for (const QPointer<QWidget> &part : m_historyParts) {
        if (!part)
            continue;
        m_historyColumn->removeWidget(part);
        // deleteLater leaves the widget alive until control returns to the event loop, so it is
        // hidden now to keep old and new parts from showing together.
        part->hide();
        part->deleteLater();
    }
    addHistory(m_historyStudent, content, m_historyColumn, at);
    // addHistory has replaced the list, so this goes over the new parts. Widgets added to a parent
    // that is already visible start hidden and are shown here.
    for (const QPointer<QWidget> &part : m_historyParts)
        part->show();
    return true;
}

} // namespace kav
