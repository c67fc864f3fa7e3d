// The plan editor's three frames: the single-plan dialog, the dialog that stages
// several new plans, and the inline pane of the student dialog.
#include "features/students/enrollment_draft_editor.h"

#include "core/formatters/money_text.h"
#include "core/providers/provider_scope.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/students/plan_icons.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace kav {

namespace {

// One staged plan: a tap loads it into the form, the icon takes it off the list.
class StagedPlanCard : public QWidget {
public:
    // The card is a plain QWidget made to act like a button: it takes keyboard focus and is
    // announced by its title and subtitle. onEdit is kept for the mouse and key handlers, while
    // onRemove goes straight into the icon's connection.
    StagedPlanCard(const QString &title, const QString &subtitle, std::function<void()> onEdit,
                   std::function<void()> onRemove, QWidget *parent)
        : QWidget(parent)
        , m_onEdit(std::move(onEdit))
    {
        Theme::setCard(this);
        // Maximum keeps the card from growing past its hint, so spare height in the dialog does
        // not stretch it.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(title + QStringLiteral(", ") + subtitle);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 6, 8);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *name = new QLabel(title, this);
        name->setFont(Theme::font(typeSize::body, QFont::DemiBold));
        auto *detail = new QLabel(subtitle, this);
        Theme::setTextRole(detail, TextRole::Muted);
        texts->addWidget(name);
        texts->addWidget(detail);
        row->addLayout(texts, 1);
        auto *remove = new QToolButton(this);
        remove->setObjectName(QStringLiteral("staged-plan-remove"));
        remove->setIcon(toolIcon(ToolIcon::removeCircle, Theme::scheme().error));
        remove->setToolTip(QStringLiteral("Eğitimi listeden çıkar"));
        remove->setAccessibleName(QStringLiteral("Eğitimi listeden çıkar"));
        remove->setAutoRaise(true);
        // This runs inside the button's own clicked signal, so the callback must not delete the
        // card at once. _refreshListHeader passes one that puts the removal off to the event loop.
        QObject::connect(remove, &QToolButton::clicked, this, [onRemove = std::move(onRemove)] { onRemove(); });
        row->addWidget(remove);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Only a left release inside the card counts, so dragging off it before letting go cancels
        // the tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            // Deferred: loading the plan rebuilds the list that holds this card.
            QTimer::singleShot(0, this, m_onEdit);
            return;
        }
        QWidget::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // The keys open the plan as a tap does, with the same delay. The card is the timer's
        // context, so a card deleted before the timer fires drops the call.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            QTimer::singleShot(0, this, m_onEdit);
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> m_onEdit;
};

} // namespace

// Builds only the empty container and its column; _refreshListHeader fills it and can run again
// whenever the staged plans change.
QWidget *EnrollmentDraftEditor::_listHeader()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("staged-plans"));
    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(8);
    return header;
}

// Rebuilds the whole header from m_staged and m_editingIndex, so both must be up to date before
// the call. Without a header nothing happens, and stagedChanged is not sent either.
void EnrollmentDraftEditor::_refreshListHeader()
{
    if (!m_header)
        return;
    QLayout *column = m_header->layout();
    // Old widgets are hidden first because deleteLater frees them only once control is back in the
    // event loop; until then they would show among the new ones. The layout item does not own its
    // widget and is deleted separately.
    while (QLayoutItem *item = column->takeAt(0)) {
        if (item->widget()) {
            item->widget()->hide();
            item->widget()->deleteLater();
        }
        delete item;
    }
    auto *intro = new QLabel(QStringLiteral("Her eğitim için hizmet, süre ve ücreti ayrı girin. Listeye ekleyip başka "
                                            "bir eğitimle devam edebilirsiniz."),
                             m_header);
    intro->setWordWrap(true);
    Theme::setTextRole(intro, TextRole::Muted);
    column->addWidget(intro);
    if (!m_staged.isEmpty()) {
        auto *count = new QLabel(
            QStringLiteral("Eklenen Eğitimler (") + QString::number(m_staged.size()) + QLatin1Char(')'), m_header);
        count->setObjectName(QStringLiteral("staged-plans-count"));
        count->setFont(Theme::font(typeSize::body, QFont::Bold));
        column->addWidget(count);
        for (int i = 0; i < m_staged.size(); ++i) {
            const EnrollmentDraft &plan = m_staged[i];
            // Months of 0 mark a plan without an end, whose price is per lesson. A plan of 3
            // months reads "3 ay •", then a space, the grouped amount and "TL".
            const QString subtitle = (plan.months == 0 ? QStringLiteral("Süresiz • Ders başı")
                                                       : QString::number(plan.months) + QStringLiteral(" ay •")) +
                                     QLatin1Char(' ') + groupedMoneyInputText(plan.totalPriceCents) +
                                     QStringLiteral(" TL");
            // A card knows its plan by position only, so every change of the list has to rebuild
            // the cards. The removal is timed on the editor rather than the card, so it does not
            // depend on the card still existing.
            auto *card = new StagedPlanCard(
                serviceName(plan.serviceId), subtitle, [this, i] { _editPlan(i); },
                [this, i] { QTimer::singleShot(0, this, [this, i] { _removePlan(i); }); }, m_header);
            card->setObjectName(QStringLiteral("staged-plan-") + QString::number(i));
            column->addWidget(card);
        }
        auto *divider = new QFrame(m_header);
        divider->setFrameShape(QFrame::HLine);
        divider->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::scheme().outlineVariant.name()));
        column->addWidget(divider);
    }
    if (m_editingIndex) {
        // The index starts at 0 and the shown number at 1: index 1 reads "Listedeki 2. eğitim
        // düzenleniyor."
        auto *editing = new QLabel(QStringLiteral("Listedeki ") + QString::number(*m_editingIndex + 1) +
                                       QStringLiteral(". eğitim düzenleniyor."),
                                   m_header);
        editing->setObjectName(QStringLiteral("staged-plan-editing"));
        editing->setFont(Theme::font(typeSize::body, QFont::DemiBold));
        column->addWidget(editing);
    }
    // Sent last, so a listener that asks for editingIndex() sees the settled state;
    // runEditorDialog relies on this to set its buttons.
    Q_EMIT stagedChanged();
}

// A draft handed in at the start counts as input even when nothing was changed. Otherwise an edit,
// a chosen service or a search text other than spaces is enough.
bool EnrollmentDraftEditor::hasInput() const
{
    return m_dirty || m_params.draft || m_service || !m_serviceQuery.trimmed().isEmpty();
}

// Puts the form back to a new, empty plan and leaves editing; the staged plans stay as they are.
// _save compares the form with these same starting values (1 month, day 8, amounts of 0, no
// receipt) to tell an untouched form, so a changed default must be changed there too.
void EnrollmentDraftEditor::_resetDraft()
{
    m_editingIndex.reset();
    m_service.reset();
    m_policy = EducationPolicy();
    m_serviceQuery.clear();
    m_months = 1;
    m_unlimited = false;
    m_days = {8};
    m_slots.clear();
    m_startPicked = false;
    m_start = m_params.defaultStart;
    m_priceText = groupedMoneyInputText(0);
    m_depositText = groupedMoneyInputText(0);
    m_receiptText.clear();
    m_method = QStringLiteral("cash");
    m_status = QStringLiteral("active");
    _rebuildForm();
    // Cleared after the rebuild, so that nothing set while the fields are filled can leave the new
    // form marked as edited.
    m_dirty = false;
    _refreshListHeader();
}

// Loads a staged plan into the form, replacing what the form held. The plan also stays in the
// list, and _addPlan or _save later writes the form back to the same position.
void EnrollmentDraftEditor::_editPlan(int index)
{
    if (index < 0 || index >= m_staged.size())
        return;
    const EnrollmentDraft plan = m_staged[index];
    m_editingIndex = index;
    m_service = plan.serviceId;
    m_policy = plan.policy;
    m_serviceQuery.clear();
    m_unlimited = plan.months == 0;
    // An endless plan has no month count or monthly days to show, so those fields take the
    // new-plan defaults, 1 month and day 8, ready for a switch to a limited plan.
    m_months = plan.months == 0 ? 1 : plan.months;
    m_days = plan.months == 0 ? QList<int>{8} : plan.monthlyDays;
    m_slots = plan.lessonSchedule;
    if (plan.startDate)
        m_start = *plan.startDate;
    m_priceText = groupedMoneyInputText(plan.totalPriceCents);
    m_depositText = groupedMoneyInputText(plan.depositCents);
    m_receiptText = plan.depositReceiptNo;
    m_receiverText = plan.depositReceiverName;
    m_method = plan.depositMethod;
    m_status = plan.status;
    _rebuildForm();
    // Set after the rebuild: a loaded plan counts as input even before the user changes a field.
    m_dirty = true;
    _refreshListHeader();
}

// Keeps m_editingIndex on the same plan while the list shrinks. With plan 2 in the form, removing
// plan 0 moves the index to 1; removing plan 2 itself empties the form; removing a later plan
// changes nothing.
void EnrollmentDraftEditor::_removePlan(int index)
{
    if (index < 0 || index >= m_staged.size())
        return;
    if (m_editingIndex == index)
        _resetDraft();
    else if (m_editingIndex && *m_editingIndex > index)
        m_editingIndex = *m_editingIndex - 1;
    m_staged.removeAt(index);
    _refreshListHeader();
}

// Puts the validated form into the list: over the plan being edited, or at the end if none is.
// When validation gives no plan, the form and the list stay untouched.
QCoro::Task<> EnrollmentDraftEditor::_addPlan()
{
    // The editor can be destroyed while _readDraft is awaited, so the guard is checked before any
    // member is used again.
    ScreenGuard guard(this);
    const std::optional<EnrollmentDraft> draft = co_await _readDraft();
    if (!draft || !guard)
        co_return;
    if (m_editingIndex && *m_editingIndex < m_staged.size())
        m_staged[*m_editingIndex] = *draft;
    else
        m_staged.append(*draft);
    _resetDraft();
}

// Finishes the editor in the way its mode asks for. Inline hands the plan to onCommit and empties
// the form for the next one, Single closes with one plan, and List closes with all of them. A form
// that gives no plan stops the save and leaves the editor open.
QCoro::Task<> EnrollmentDraftEditor::_save()
{
    ScreenGuard guard(this);
    switch (mode()) {
    case Mode::Inline: {
        const std::optional<EnrollmentDraft> draft = co_await _readDraft();
        if (!draft || !guard)
            co_return;
        m_params.onCommit(*draft);
        // The callback may have destroyed the editor, so the guard is asked again before the form
        // is reset.
        if (guard)
            _resetDraft();
        co_return;
    }
    case Mode::Single: {
        const std::optional<EnrollmentDraft> draft = co_await _readDraft();
        if (draft && guard && onClose)
            onClose(draft, std::nullopt);
        co_return;
    }
    case Mode::List:
        break;
    }
    // An untouched empty form is left out when plans are staged; with nothing staged the
    // form must hold a valid plan, so an empty list never comes back.
    const auto notZero = [](const QString &text) { return tryMoneyCents(text) != std::optional<qint64>(0); };
    // An amount that tryMoneyCents cannot read differs from 0 and so counts as input; it then goes
    // through validation instead of being dropped silently. With two staged plans and an untouched
    // form this is false, and the two plans are returned as they are.
    const bool holdsPlan = m_dirty || m_editingIndex || m_service || !m_serviceQuery.trimmed().isEmpty() ||
                           m_months != 1 || m_days != QList<int>{8} || notZero(m_priceText) || notZero(m_depositText) ||
                           !m_receiptText.trimmed().isEmpty();
    // Works on a copy, so a form that fails validation leaves the staged list unchanged.
    QList<EnrollmentDraft> plans = m_staged;
    if (holdsPlan || plans.isEmpty()) {
        const std::optional<EnrollmentDraft> draft = co_await _readDraft();
        if (!draft || !guard)
            co_return;
        if (m_editingIndex && *m_editingIndex < plans.size())
            plans[*m_editingIndex] = *draft;
        else
            plans.append(*draft);
    }
    if (guard && onClose)
        onClose(std::nullopt, plans);
}

namespace {

// At most one of the two is set, according to the editor's mode; both stay empty when the dialog
// is cancelled.
struct DialogResult {
    std::optional<EnrollmentDraft> draft;
    std::optional<QList<EnrollmentDraft>> plans;
};

// Shows the editor in a dialog and waits for it to close. The Save button only starts _save; the
// plans come back through the editor's onClose, which stores them and dismisses the dialog, after
// which the wait below ends.
QCoro::Task<DialogResult> runEditorDialog(Navigator &navigator, EnrollmentDraftEditor::Params params)
{
    // Shared with the editor's callback, so the callback never writes into a coroutine frame that
    // is already gone.
    auto result = std::make_shared<DialogResult>();
    // Read before params is moved into the editor.
    const bool list = params.listMode;
    auto *editor = new EnrollmentDraftEditor(std::move(params));
    QList<QWidget *> actions;
    QPushButton *add = nullptr;
    QPushButton *stopEditing = nullptr;
    if (list) {
        add = dialogButton(QStringLiteral("Eğitimi Listeye Ekle"), QStringLiteral("plan-add-to-list"),
                           ButtonVariant::Outlined, nullptr);
        add->setIcon(planIcon(PlanIcon::listAdd, Theme::scheme().primary));
        stopEditing = dialogButton(QStringLiteral("Düzenlemekten Vazgeç"), QStringLiteral("plan-stop-editing"),
                                   ButtonVariant::Text, nullptr);
        actions << add << stopEditing;
    }
    auto *save = dialogButton(list ? QStringLiteral("Planları Kaydet") : QStringLiteral("Planı Kaydet"),
                              QStringLiteral("plan-save"), ButtonVariant::Filled, nullptr);
    actions << save;

    AdaptiveFormDialog::Options options;
    options.title = list ? QStringLiteral("Eğitim ve Ödeme Planları") : QStringLiteral("Eğitim ve Ödeme Planı");
    options.content = editor;
    options.actions = actions;
    options.maxWidth = 560;
    QPointer<AdaptiveFormDialog> dialog;
    // Set before the dialog exists, so it looks the pointer up when called rather than copying a
    // null one now.
    options.onClose = [&dialog] {
        if (dialog)
            dialog->dismiss();
    };
    dialog = new AdaptiveFormDialog(options);
    dialog->setObjectName(QStringLiteral("enrollment-editor-dialog"));
    // Dismissing with a value is what marks the close as a save. The result is filled in first
    // because the waiting coroutine reads it afterwards.
    editor->onClose = [result, dialog](const std::optional<EnrollmentDraft> &draft,
                                       const std::optional<QList<EnrollmentDraft>> &plans) {
        result->draft = draft;
        result->plans = plans;
        if (dialog)
            dialog->dismiss(true);
    };
    QObject::connect(save, &QPushButton::clicked, editor, [editor] { editor->_save(); });
    if (list) {
        auto refreshActions = [editor, add, stopEditing] {
            add->setText(editor->editingIndex() ? QStringLiteral("Listedeki Eğitimi Güncelle")
                                                : QStringLiteral("Eğitimi Listeye Ekle"));
            add->setAccessibleName(add->text());
            stopEditing->setVisible(editor->editingIndex().has_value());
        };
        QObject::connect(add, &QPushButton::clicked, editor, [editor] { editor->_addPlan(); });
        QObject::connect(stopEditing, &QPushButton::clicked, editor, [editor] { editor->_resetDraft(); });
        QObject::connect(editor, &EnrollmentDraftEditor::stagedChanged, editor, refreshActions);
        // Run once by hand, since no stagedChanged has reached this connection yet and the stop
        // button would otherwise start out visible.
        refreshActions();
    }
    if (!co_await AdaptiveFormDialog::turnBeforeShow(navigator, dialog))
        co_return DialogResult{};
    const QVariant closedWith = co_await AdaptiveFormDialog::open(navigator, dialog, false);
    // A close that carries no valid value is a cancel, and no plan is returned.
    if (!closedWith.isValid())
        co_return DialogResult{};
    co_return *result;
}

} // namespace

// Returns the saved plan, or none on cancel. The navigator and the scope are held by reference
// across the wait, so both must outlive the task.
QCoro::Task<std::optional<EnrollmentDraft>> editEnrollmentDraft(Navigator &navigator, ProviderScope &scope,
                                                                std::optional<EnrollmentDraft> draft,
                                                                QDateTime defaultStart)
{
    EnrollmentDraftEditor::Params params;
    params.scope = &scope;
    params.draft = std::move(draft);
    params.defaultStart = std::move(defaultStart);
    const DialogResult result = co_await runEditorDialog(navigator, std::move(params));
    co_return result.draft;
}

// Returns the staged plans with the form's plan merged in. None means cancelled, which differs
// from a list; a saved list holds at least one plan.
QCoro::Task<std::optional<QList<EnrollmentDraft>>> addEnrollmentDrafts(Navigator &navigator, ProviderScope &scope,
                                                                       QDateTime defaultStart)
{
    EnrollmentDraftEditor::Params params;
    params.scope = &scope;
    params.listMode = true;
    params.defaultStart = std::move(defaultStart);
    const DialogResult result = co_await runEditorDialog(navigator, std::move(params));
    co_return result.plans;
}

} // namespace kav
