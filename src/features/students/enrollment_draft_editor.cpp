/*
 * Edits one education plan and turns it into an EnrollmentDraft, for a plan with a number of
 * months or an open-ended one paid per lesson. The members hold the state and the widgets are
 * views of it: loadFrom() fills the members, _rebuildForm() makes the fields from them, and edits
 * write back and call _refresh() for the summary. Switching the plan type rebuilds the whole form,
 * while a new month count rebuilds just the schedule row. _readDraft() validates the shown fields,
 * checks the lesson schedule and returns the draft, or nothing when a check fails. Service and
 * user lists come from the scope's streams and may arrive after the form is built.
 */
#include "features/students/enrollment_draft_editor.h"

#include "core/auth/auth_repository.h"
#include "core/finance/education_pricing.h"
#include "core/formatters/display_text.h"
#include "core/formatters/money_input_formatter.h"
#include "core/formatters/money_text.h"
#include "core/providers/provider_scope.h"
#include "core/support/errors.h"
#include "core/widgets/arrow_field_navigation.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/form_field_row.h"
#include "core/widgets/form_section_card.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/navigator.h"
#include "core/widgets/reference_picker.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/searchable_dropdown.h"
#include "core/widgets/snack_bar.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/shell/shell_icons.h"
#include "features/students/plan_icons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <numeric>

namespace kav {

namespace {

// These are the values carried in the draft, not the labels on screen, and they are the defaults
// of a new plan.
const QString kActive = QStringLiteral("active");
const QString kCash = QStringLiteral("cash");

// A whole number, or none ("8", not "8,5" or "x").
std::optional<int> wholeNumber(const QString &text)
{
    bool ok = false;
    // toInt() also fails on a number too large for an int, so overflow gives none rather than a
    // wrapped value.
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Fits the day list to the month count, keeping the leading entries and filling new months with 8.
// {10, 12} for 3 months gives {10, 12, 8}, and for 1 month gives {10}.
QList<int> resized(const QList<int> &days, int count)
{
    QList<int> result;
    for (int i = 0; i < count; ++i)
        result << (i < days.size() ? days[i] : 8);
    return result;
}

// A labelled drop-down of (label, value) entries.
QComboBox *labelledCombo(const QString &label, const QList<QPair<QString, QString>> &entries, const QString &value,
                         const QString &name, QWidget **box, QWidget *parent)
{
    *box = new QWidget(parent);
    auto *column = new QVBoxLayout(*box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::xs);
    auto *caption = new QLabel(label, *box);
    caption->setFont(Theme::font(typeSize::small, QFont::Medium));
    Theme::setTextRole(caption, TextRole::Muted);
    auto *combo = new QComboBox(*box);
    combo->setObjectName(name);
    combo->setAccessibleName(label);
    combo->setMinimumHeight(density::inputHeight);
    for (const auto &[text, data] : entries)
        combo->addItem(text, data);
    // findData() returns -1 for a value that is not among the entries, and the first entry is then
    // shown.
    combo->setCurrentIndex(std::max(combo->findData(value), 0));
    caption->setBuddy(combo);
    column->addWidget(caption);
    column->addWidget(combo);
    column->addStretch(1);
    return combo;
}

// Keeps a field's box at the top of its line.
QWidget *topAligned(QWidget *field, QWidget *parent)
{
    // The stretch takes the spare height, so a field beside a taller neighbour keeps its own
    // height. Adding the field to the layout also moves it out of its former parent, which
    // _rebuildScheduleRow() depends on.
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(field);
    column->addStretch(1);
    return box;
}

} // namespace

EnrollmentDraftEditor::EnrollmentDraftEditor(Params params, QWidget *parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    setObjectName(QStringLiteral("enrollment-draft-editor"));
    setMaximumWidth(500);
    // Must run before the form is built, because the fields take their first texts from these
    // members.
    loadFrom(m_params.draft);

    // The controller and the cached-user read can outlive the editor, so they hold this weak
    // pointer and not this.
    QPointer<EnrollmentDraftEditor> self(this);
    if (m_params.controller) {
        m_params.controller->readDraft = [self]() -> QCoro::Task<std::optional<EnrollmentDraft>> {
            if (!self)
                co_return std::nullopt;
            co_return co_await self->_readDraft();
        };
        // Opening an existing draft counts as input even when nothing was touched. For a new plan
        // a chosen service, text in the service search or an edit that set m_dirty is needed.
        m_params.controller->hasInput = [self] {
            return self && (self->m_dirty || self->m_params.draft || self->m_service ||
                            !self->m_serviceQuery.trimmed().isEmpty());
        };
    }

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // The same condition as Mode::List: with onCommit set the editor is inline and gets no list
    // header.
    if (m_params.listMode && !m_params.onCommit) {
        m_header = _listHeader();
        m_column->addWidget(m_header);
    }
    // Needs the header to be in the column already, since the form is inserted at index 1 when
    // there is one and at 0 otherwise. The save button is added afterwards and so lands below the
    // form.
    _rebuildForm();
    if (mode() == Mode::Inline) {
        m_saveButton = new QPushButton(m_params.draft ? QStringLiteral("Eğitim Değişikliklerini Uygula")
                                                      : QStringLiteral("Eğitimi Listeye Ekle"),
                                       this);
        m_saveButton->setObjectName(QStringLiteral("inline-plan-commit"));
        m_saveButton->setAccessibleName(m_saveButton->text());
        m_saveButton->setIcon(planIcon(PlanIcon::listAdd, Theme::scheme().onSecondaryContainer));
        m_saveButton->setMinimumHeight(40);
        Theme::setVariant(m_saveButton, ButtonVariant::Tonal);
        connect(m_saveButton, &QPushButton::clicked, this, [this] { _save(); });
        m_column->addWidget(m_saveButton);
    }
    // Extra height stays below the form instead of stretching its parts.
    m_column->addStretch(1);

    // Without a scope the editor still works, but services() stays empty and the service check
    // cannot pass.
    if (m_params.scope) {
        connect(&m_params.scope->servicesProvider(), &StreamProviderBase::changed, this,
                &EnrollmentDraftEditor::_servicesChanged);
        connect(&m_params.scope->usersProvider(), &StreamProviderBase::changed, this,
                &EnrollmentDraftEditor::_usersChanged);
    }

    // A new plan is offered the signed-in user as receiver of the deposit. An existing draft keeps
    // the name it was loaded with.
    if (!m_params.draft) {
        auto read = m_params.readCachedUser ? m_params.readCachedUser : [] { return AuthRepository::readCachedUser(); };
        // The lambda captures nothing on purpose: the pointer and the reader are parameters, which
        // a coroutine copies into its own frame. Captures would live in the temporary lambda and
        // be gone after the first suspension.
        [](QPointer<EnrollmentDraftEditor> editor, auto read) -> QCoro::Task<> {
            std::optional<AuthUser> user;
            try {
                user = co_await read();
            } catch (const std::exception &) {
                // No cached user to offer: the receiver stays empty.
            }
            if (!editor || !user || Navigator::isInClosedRoute(editor))
                co_return;
            // The member is set even when there is no receiver field, as in an open-ended plan, so
            // a later rebuild shows the name.
            editor->m_receiverText = user->fullName;
            if (editor->m_receiverField)
                editor->m_receiverField->setText(user->fullName);
        }(self, read);
    }
}

EnrollmentDraftEditor::~EnrollmentDraftEditor() = default;

EnrollmentDraftEditor::Mode EnrollmentDraftEditor::mode() const
{
    // onCommit wins over listMode when both are set.
    if (m_params.onCommit)
        return Mode::Inline;
    return m_params.listMode ? Mode::List : Mode::Single;
}

void EnrollmentDraftEditor::loadFrom(const std::optional<EnrollmentDraft> &draft)
{
    m_service = draft ? draft->serviceId : std::nullopt;
    m_policy = draft ? draft->policy : EducationPolicy();
    // Zero months in a draft means an open-ended plan. m_months still becomes 1, so the form has a
    // valid count if the plan is switched to a fixed length.
    m_unlimited = draft && draft->months == 0;
    m_months = draft && draft->months >= 1 ? draft->months : 1;
    // Brings the list to one entry per month, which the day fields and the hour total count on. A
    // draft of 3 months with days {10} loads as {10, 8, 8}.
    m_days = resized(draft ? draft->monthlyDays : QList<int>{8}, m_months);
    m_slots = draft ? draft->lessonSchedule : QList<LessonSlot>{};
    m_start = draft && draft->startDate ? *draft->startDate : m_params.defaultStart;
    m_status = draft ? draft->status : kActive;
    m_method = draft ? draft->depositMethod : kCash;
    m_priceText = groupedMoneyInputText(draft ? draft->totalPriceCents : 0);
    m_depositText = groupedMoneyInputText(draft ? draft->depositCents : 0);
    m_receiptText = draft ? draft->depositReceiptNo : QString();
    // Without a draft the receiver is left alone, because its default comes from the cached user
    // and not from here.
    if (draft)
        m_receiverText = draft->depositReceiverName;
}

std::vector<db::Service> EnrollmentDraftEditor::services() const
{
    if (!m_params.scope)
        return {};
    // Until the stream has a value this returns an empty list, the same as having no services.
    // Callers get a copy and may keep it while the stream changes.
    const auto &value = m_params.scope->servicesProvider().value();
    return value ? *value : std::vector<db::Service>{};
}

QString EnrollmentDraftEditor::serviceName(const std::optional<QString> &id) const
{
    if (id)
        for (const db::Service &service : services())
            if (service.id == *id)
                return service.name;
    // Also the answer while the services are still loading, so a name taken early can change after
    // _servicesChanged().
    return QStringLiteral("Hizmet");
}

void EnrollmentDraftEditor::_servicesChanged()
{
    if (m_servicePicker) {
        SearchableDropdown::Entries entries;
        for (const db::Service &service : services())
            entries.append({service.id, service.name});
        // Updating the picker can change its text. The flag makes onTextChanged ignore that, so a
        // list arriving from the stream is not taken for the user's typing.
        m_updatingPicker = true;
        m_servicePicker->update(entries, m_service);
        m_updatingPicker = false;
    }
    // The hint has a line for an empty service list, so it depends on this stream too.
    _refreshHint();
    _refreshListHeader();
}

void EnrollmentDraftEditor::_usersChanged()
{
    // An open-ended plan has no receiver field; _rebuildForm() calls this again when one is made.
    if (!m_receiverField || !m_params.scope)
        return;
    SearchableDropdown::Entries entries;
    QSet<QString> seen;
    if (const auto &users = m_params.scope->usersProvider().value())
        for (const db::User &user : *users)
            if (user.isActive && !seen.contains(user.fullName)) {
                // The full name is both the value and the label, as the draft stores a name and
                // not a user id. Two active users with the same name therefore give one entry.
                seen.insert(user.fullName);
                entries.append({user.fullName, user.fullName});
            }
    m_receiverField->setEntries(entries);
}

QStringList EnrollmentDraftEditor::hintLines() const
{
    QStringList lines{QStringLiteral("1 eğitim günü: ") + QString::number(m_policy.hoursPerDay()) +
                      QStringLiteral(" saat • ") + m_policy.collectionDescription()};
    if (isSaved())
        lines << QStringLiteral("Bu eğitim planının kayıt tarihindeki kuralları korunur.");
    if (services().empty())
        lines << QStringLiteral("Kayıtlı hizmet bulunmuyor. Ayarlar → Hizmetler bölümünden ekleyebilirsiniz.");
    return lines;
}

void EnrollmentDraftEditor::_refreshHint()
{
    if (m_hint)
        m_hint->setText(hintLines().join(QLatin1Char('\n')));
}

QList<QPair<QString, QString>> EnrollmentDraftEditor::summaryTiles() const
{
    return m_tiles;
}

// Recomputes the summary from the members and lays its tiles out again. It reads m_priceText,
// m_days, m_months and m_policy, so callers must update those first.
void EnrollmentDraftEditor::_refresh()
{
    // A text that is no amount counts as 0 here, which keeps the summary working while the user
    // types. _readDraft() is where such a text is refused.
    const qint64 price = tryMoneyCents(m_priceText).value_or(0);
    const int hoursPerDay = m_policy.hoursPerDay();
    const int totalDays = std::accumulate(m_days.begin(), m_days.end(), 0);
    EducationMonthScheduleInput input;
    input.hoursPerDay = hoursPerDay;
    input.monthlyDays = m_days;
    input.months = m_months;
    // With 3 hours per day and days {8, 10}, the total is 18 days and 54 hours.
    input.totalHours = hoursPerDay * totalDays;
    input.totalPriceCents = price;
    const QList<EducationMonth> schedule = educationMonthSchedule(input);
    m_tiles.clear();
    if (m_unlimited) {
        m_tiles.append(
            {QStringLiteral("DERS BAŞI"),
             QStringLiteral("Her Geldi günü için ") + groupedMoneyInputText(price) + QStringLiteral(" TL birikir.")});
    } else {
        // The monthly and daily tiles show the first month's figures. An empty schedule falls back
        // to a month with zeros instead of reading past the end.
        const EducationMonth first = schedule.value(0, EducationMonth(1, 0, 0, hoursPerDay));
        m_tiles.append({QStringLiteral("SÜRE"), QString::number(m_months) + QStringLiteral(" ay • ") +
                                                    QString::number(totalDays) + QStringLiteral(" gün • ") +
                                                    QString::number(input.totalHours) + QStringLiteral(" saat")});
        m_tiles.append({QStringLiteral("AYLIK"), groupedMoneyTl(first.priceCents())});
        m_tiles.append({QStringLiteral("GÜNLÜK"), groupedMoneyTl(first.dailyPriceCents())});
    }
    // The tiles are stored before this return, so summaryTiles() is right even when there is no
    // summary widget.
    if (!m_summary)
        return;
    // The tiles stand side by side (5 : 4 : 4 shares) when there is room, else stacked.
    delete m_summary->layout();
    // A widget accepts a new layout only after the old one is deleted, and deleting a layout
    // leaves its widgets alive. Both have to go, or the old tiles would stay under the new ones.
    for (QWidget *child : m_summary->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
    const bool row = m_tiles.size() > 1 && m_summary->width() >= 420;
    // Remembered so that eventFilter() can tell whether a resize changes the arrangement.
    m_tilesInRow = row;
    QBoxLayout *box = row ? static_cast<QBoxLayout *>(new QHBoxLayout(m_summary))
                          : static_cast<QBoxLayout *>(new QVBoxLayout(m_summary));
    box->setContentsMargins(12, 10, 12, 10);
    box->setSpacing(10);
    for (int i = 0; i < m_tiles.size(); ++i) {
        if (i > 0 && row) {
            auto *rule = new QFrame(m_summary);
            rule->setFrameShape(QFrame::VLine);
            rule->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::scheme().outlineVariant.name()));
            box->addWidget(rule);
        }
        auto *tile = new QWidget(m_summary);
        auto *column = new QVBoxLayout(tile);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        auto *caption = new QLabel(m_tiles[i].first, tile);
        caption->setFont(Theme::font(typeSize::caption, QFont::DemiBold));
        Theme::setTextRole(caption, TextRole::Muted);
        auto *value = new QLabel(m_tiles[i].second, tile);
        value->setObjectName(QStringLiteral("summary-tile-") + QString::number(i));
        value->setFont(Theme::font(typeSize::body, QFont::Bold));
        value->setWordWrap(true);
        value->setAccessibleName(m_tiles[i].first + QStringLiteral(": ") + m_tiles[i].second);
        column->addWidget(caption);
        column->addWidget(value);
        box->addWidget(tile, row ? (i == 0 ? 5 : 4) : 0);
    }
}

void EnrollmentDraftEditor::_rebuildForm()
{
    // A new form: every field starts from the state and drops its error.
    m_form = nullptr;
    // These pointers belong to the old form, which is about to be deleted. Clearing m_scheduleRow
    // also keeps _rebuildScheduleRow() from disposing of a row that goes with the old form anyway.
    m_dayFields.clear();
    m_scheduleRow = nullptr;
    // Made where they show, the form inside its navigation and the sections in the form.
    auto *wrapper = new ArrowFieldNavigation(nullptr, this);
    auto *form = new QWidget(wrapper);
    form->setObjectName(QStringLiteral("enrollment-form"));
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_planSection(form));
    column->addWidget(_priceSection(form));
    m_form = form;
    wrapper->setChild(form);
    if (m_formWrapper) {
        // The layout hands back the old widget's item: ours to delete.
        delete m_column->replaceWidget(m_formWrapper, wrapper);
        // deleteLater() waits for the event loop, so the old form is hidden at once and does not
        // show beside the new one.
        m_formWrapper->hide();
        m_formWrapper->deleteLater();
    } else {
        m_column->insertWidget(m_header ? 1 : 0, wrapper);
    }
    m_formWrapper = wrapper;
    // The new picker and receiver field start without entries, and the new summary without tiles.
    // These calls fill them, so they must follow the creation of both sections.
    _servicesChanged();
    _usersChanged();
    _refresh();
}

QWidget *EnrollmentDraftEditor::_planSection(QWidget *parent)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // A new plan has no status box and keeps the active status set by loadFrom().
    if (m_params.draft) {
        QWidget *box = nullptr;
        m_statusBox = labelledCombo(QStringLiteral("Hizmet Durumu"),
                                    {{QStringLiteral("Aktif"), kActive},
                                     {QStringLiteral("Tamamlandı"), QStringLiteral("completed")},
                                     {QStringLiteral("İptal"), QStringLiteral("cancelled")}},
                                    m_status, QStringLiteral("plan-status"), &box, body);
        // activated fires for the user's choice, not for setCurrentIndex(). m_dirty is not needed
        // here, since hasInput() already answers true for an editor with a draft.
        connect(m_statusBox, &QComboBox::activated, this,
                [this](int index) { m_status = m_statusBox->itemData(index).toString(); });
        column->addWidget(new FormFieldRow({{box, 190, false}}, 12, body));
    } else {
        m_statusBox = nullptr;
    }

    ReferencePicker::Options picker;
    picker.label = QStringLiteral("Hizmet *");
    picker.value = m_service;
    picker.onChanged = [this](const ReferencePicker::Id &id) { _onServiceChanged(id); };
    // An id is not enough, it must also be in the current service list. A plan whose service is no
    // longer there asks for another one before it can be read.
    picker.validator = [this](const ReferencePicker::Id &id) -> std::optional<QString> {
        if (id)
            for (const db::Service &service : services())
                if (service.id == *id)
                    return std::nullopt;
        return QStringLiteral("Listeden bir hizmet seçin.");
    };
    picker.onTextChanged = [this](const QString &text) {
        // Skips changes made by _servicesChanged() and repeats of the same text, so m_dirty stands
        // for a real edit.
        if (m_updatingPicker || text == m_serviceQuery)
            return;
        m_serviceQuery = text;
        m_dirty = true;
    };
    m_servicePicker = new ReferencePicker(picker, body);
    m_servicePicker->setObjectName(QStringLiteral("plan-service"));
    column->addWidget(m_servicePicker);

    auto *hintBox = new QWidget(body);
    hintBox->setObjectName(QStringLiteral("plan-hint"));
    auto *hintRow = new QHBoxLayout(hintBox);
    hintRow->setContentsMargins(10, 8, 10, 8);
    hintRow->setSpacing(8);
    auto *info = new QLabel(hintBox);
    info->setPixmap(planIcon(PlanIcon::info, Theme::scheme().onSurfaceVariant).pixmap(18, 18));
    hintRow->addWidget(info, 0, Qt::AlignTop);
    m_hint = new QLabel(hintBox);
    m_hint->setWordWrap(true);
    m_hint->setFont(Theme::font(typeSize::small));
    Theme::setTextRole(m_hint, TextRole::Muted);
    hintRow->addWidget(m_hint, 1);
    hintBox->setAttribute(Qt::WA_StyledBackground, true);
    // The name selector limits the background to this box; a bare rule would also reach the labels
    // inside it.
    hintBox->setStyleSheet(QStringLiteral("#plan-hint { background: %1; border-radius: %2px; }")
                               .arg(Theme::scheme().surfaceContainerLow.name())
                               .arg(radius::medium));
    column->addWidget(hintBox);
    _refreshHint();

    auto *startBox = new QWidget(body);
    auto *startColumn = new QVBoxLayout(startBox);
    startColumn->setContentsMargins(0, 0, 0, 0);
    startColumn->setSpacing(spacing::xs);
    auto *startLabel = new QLabel(QStringLiteral("Eğitim Başlangıcı"), startBox);
    startLabel->setFont(Theme::font(typeSize::small, QFont::Medium));
    Theme::setTextRole(startLabel, TextRole::Muted);
    m_startButton = new QPushButton(dateText(m_start), startBox);
    m_startButton->setObjectName(QStringLiteral("plan-start"));
    m_startButton->setAccessibleName(QStringLiteral("Eğitim Başlangıcı ") + dateText(m_start));
    m_startButton->setIcon(toolIcon(ToolIcon::calendar, Theme::scheme().primary));
    m_startButton->setMinimumHeight(density::inputHeight);
    Theme::setVariant(m_startButton, ButtonVariant::Outlined);
    auto *arrow = new QLabel(m_startButton);
    arrow->setPixmap(toolIcon(ToolIcon::expandMore, Theme::scheme().onSurfaceVariant).pixmap(16, 16));
    auto *arrowRow = new QHBoxLayout(m_startButton);
    arrowRow->setContentsMargins(0, 0, 8, 0);
    arrowRow->addStretch(1);
    arrowRow->addWidget(arrow);
    startLabel->setBuddy(m_startButton);
    startColumn->addWidget(startLabel);
    startColumn->addWidget(m_startButton);
    startColumn->addStretch(1);
    connect(m_startButton, &QPushButton::clicked, this, [this] { _pickStart(); });

    // Made for open-ended plans as well; _rebuildScheduleRow() then hides it instead of placing
    // it.
    m_monthsField = new FormTextField(QStringLiteral("Eğitim Süresi (Ay)"), body);
    m_monthsField->setObjectName(QStringLiteral("plan-months"));
    m_monthsField->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    m_monthsField->setText(QString::number(m_months));
    m_monthsField->setValidator([](const QString &text) -> std::optional<QString> {
        const auto months = wholeNumber(text);
        // The same range as in _onMonthsEdited(). A number refused here has not reached m_months
        // either.
        if (!months || *months < 1 || *months > 120)
            return QStringLiteral("1–120 ay girin.");
        return std::nullopt;
    });
    // textEdited fires for typing but not for setText(), so filling the field from code does not
    // rebuild the row.
    connect(m_monthsField->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString &text) { _onMonthsEdited(text); });

    m_scheduleHost = new QWidget(body);
    auto *hostColumn = new QVBoxLayout(m_scheduleHost);
    hostColumn->setContentsMargins(0, 0, 0, 0);
    // Hands the start box to _rebuildScheduleRow(), which reads it back under this name each time
    // it makes a row.
    m_scheduleHost->setProperty("startBox", QVariant::fromValue(static_cast<QObject *>(startBox)));
    column->addWidget(m_scheduleHost);
    _rebuildScheduleRow();

    // The header: icon badge, title and the plan's position, and the "Süresiz" switch.
    auto *header = new QWidget;
    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(10);
    headerRow->addWidget(FormSectionCard::iconBadge(shellIcon(ShellIcon::book, Theme::scheme().primary), header));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto *title = new QLabel(QStringLiteral("Eğitim Planı"), header);
    title->setFont(Theme::font(typeSize::title, QFont::Bold));
    titles->addWidget(title);
    if (m_params.title) {
        auto *subtitle = new QLabel(*m_params.title, header);
        subtitle->setObjectName(QStringLiteral("plan-section-subtitle"));
        Theme::setTextRole(subtitle, TextRole::Muted);
        titles->addWidget(subtitle);
    }
    headerRow->addLayout(titles, 1);
    m_unlimitedToggle = new QCheckBox(QStringLiteral("Süresiz"), header);
    m_unlimitedToggle->setObjectName(QStringLiteral("unlimited-education"));
    m_unlimitedToggle->setAccessibleName(QStringLiteral("Süresiz"));
    // Set before the connection below, so showing the loaded state is not taken for a switch by
    // the user.
    m_unlimitedToggle->setChecked(m_unlimited);
    // A saved plan keeps its type.
    m_unlimitedToggle->setEnabled(!isSaved());
    // _setUnlimited() replaces the form that contains this checkbox. Waiting for the next turn of
    // the event loop lets the checkbox finish handling its click first.
    connect(m_unlimitedToggle, &QCheckBox::toggled, this,
            [this](bool on) { QTimer::singleShot(0, this, [this, on] { _setUnlimited(on); }); });
    headerRow->addWidget(m_unlimitedToggle, 0, Qt::AlignVCenter);

    FormSectionCard::Options options;
    options.header = header;
    options.child = body;
    auto *card = new FormSectionCard(options, parent);
    card->setObjectName(QStringLiteral("plan-section"));
    return card;
}

// Makes the line with the start date, the month count and one day field per month. It runs when
// the plan section is built and after each valid edit of the month count.
void EnrollmentDraftEditor::_rebuildScheduleRow()
{
    if (!m_scheduleHost)
        return;
    auto *startBox = qobject_cast<QWidget *>(m_scheduleHost->property("startBox").value<QObject *>());
    // The start and months fields live on; only the day fields are made anew.
    std::vector<FormFieldItem> items{{startBox, 200, false}};
    if (!m_unlimited) {
        // Wrapping moves the months field out of the old row, so it survives when that row is
        // deleted below.
        items.push_back({topAligned(m_monthsField, nullptr), 130, false});
        m_dayFields.clear();
        for (int i = 0; i < m_months; ++i) {
            auto *field = new FormTextField(QString::number(i + 1) + QStringLiteral(". Ay / Gün"));
            field->setObjectName(QStringLiteral("month-") + QString::number(i));
            field->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
            field->setText(QString::number(m_days.value(i, 8)));
            field->setValidator([](const QString &text) -> std::optional<QString> {
                const auto days = wholeNumber(text);
                if (!days || *days < 1 || *days > 31)
                    return QStringLiteral("1–31 gün");
                return std::nullopt;
            });
            connect(field->lineEdit(), &QLineEdit::textEdited, this, [this, i](const QString &text) {
                m_dirty = true;
                // The day goes into m_days without a range check, so typing 45 shows in the
                // summary at once while the validator still stops it in _readDraft(). The index
                // check covers a list shorter than the row.
                if (const auto days = wholeNumber(text); days && i < m_days.size()) {
                    m_days[i] = *days;
                    _refresh();
                }
            });
            m_dayFields << field;
            items.push_back({topAligned(field, nullptr), 104, false});
        }
    } else {
        // Without a place in the row the field would still be a child of the section and be drawn
        // over it.
        m_monthsField->hide();
    }
    auto *row = new FormFieldRow(items, 10);
    row->setObjectName(QStringLiteral("plan-schedule-row"));
    // The start box and the months field have moved into the new row; the old one goes
    // with the old day fields.
    if (m_scheduleRow) {
        m_scheduleRow->hide();
        m_scheduleRow->deleteLater();
    }
    m_scheduleRow = row;
    m_scheduleHost->layout()->addWidget(row);
    // Moving a widget to another parent hides it, so the moved fields are shown again explicitly.
    // The months field may also have been hidden earlier.
    startBox->show();
    if (!m_unlimited)
        m_monthsField->show();
    for (FormTextField *field : m_dayFields)
        field->show();
}

QWidget *EnrollmentDraftEditor::_priceSection(QWidget *parent)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // Builds an amount field bound to a text member. The pointer stays valid because the member
    // belongs to the editor, which outlives its fields, and the text survives when the form is
    // rebuilt.
    auto moneyField = [this, body](const QString &label, const QString &name, QString *state) {
        auto *field = new FormTextField(label, body);
        field->setObjectName(name);
        field->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        field->setText(*state);
        field->setFormatter([](const TextEditValue &before, const TextEditValue &after) {
            return TurkishMoneyInputFormatter().formatEditUpdate(before, after);
        });
        connect(field, &FormTextField::textChanged, this, [this, state](const QString &text) {
            // Setting the text the member already holds is no edit and must not mark the form as
            // changed.
            if (text == *state)
                return;
            *state = text;
            m_dirty = true;
            _refresh();
        });
        field->lineEdit()->installEventFilter(this);
        // eventFilter() recognises the amount fields by this property.
        field->lineEdit()->setProperty("moneyField", true);
        return field;
    };

    m_priceField =
        moneyField(m_unlimited ? QStringLiteral("Ders başı ücret (TL)") : QStringLiteral("Toplam Ücret (TL)"),
                   QStringLiteral("plan-price"), &m_priceText);
    // A lesson must cost at least one cent, while a plan with a fixed length may be free.
    const qint64 minimum = m_unlimited ? 1 : 0;
    m_priceField->setValidator([minimum](const QString &text) -> std::optional<QString> {
        const auto cents = tryMoneyCents(text);
        if (!cents || *cents < minimum)
            return QStringLiteral("Geçerli tutar girin.");
        return std::nullopt;
    });
    // A saved open-ended plan keeps its per-lesson price.
    m_priceField->lineEdit()->setReadOnly(isSaved() && m_unlimited);
    std::vector<FormFieldItem> amounts{{topAligned(m_priceField, body), 190, false}};
    // Stays null for an open-ended plan, and _readDraft() skips the deposit check on that.
    m_depositField = nullptr;
    if (!m_unlimited) {
        m_depositField = moneyField(QStringLiteral("Kapora (TL)"), QStringLiteral("plan-deposit"), &m_depositText);
        m_depositField->setValidator([this](const QString &text) -> std::optional<QString> {
            const auto deposit = tryMoneyCents(text);
            // The price is read when the check runs, so a price lowered later counts too. A
            // deposit of 1.200 against a price of 1.000 fails, an equal one passes.
            const auto price = tryMoneyCents(m_priceText);
            if (!deposit || *deposit < 0 || !price || *price < *deposit)
                return QStringLiteral("Kapora 0 ile toplam ücret arasında olmalı.");
            return std::nullopt;
        });
        amounts.push_back({topAligned(m_depositField, body), 180, false});
    }
    column->addWidget(new FormFieldRow(amounts, 12, body));

    m_summary = new QWidget(body);
    // The filter watches the resizes that switch the tiles between a row and a stack.
    m_summary->installEventFilter(this);
    // Laid out side by side until the first resize tells the real width.
    m_summary->resize(460, 60);
    m_summary->setObjectName(QStringLiteral("plan-summary-tiles"));
    m_summary->setAttribute(Qt::WA_StyledBackground, true);
    m_summary->setStyleSheet(QStringLiteral("#plan-summary-tiles { background: %1; border-radius: %2px; }")
                                 .arg(Theme::scheme().surfaceContainer.name())
                                 .arg(radius::medium));
    column->addWidget(m_summary);

    // Reset because the old fields go with the old form. _usersChanged() and the cached-user read
    // test m_receiverField before they use it.
    m_methodBox = nullptr;
    m_receiptField = nullptr;
    m_receiverField = nullptr;
    if (!m_unlimited) {
        auto *headingRow = new QHBoxLayout;
        auto *heading = new QLabel(QStringLiteral("KAPORA TAHSİLATI"), body);
        heading->setFont(Theme::font(typeSize::caption, QFont::Bold));
        Theme::setTextRole(heading, TextRole::Muted);
        auto *rule = new QFrame(body);
        rule->setFrameShape(QFrame::HLine);
        rule->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::scheme().outlineVariant.name()));
        headingRow->addWidget(heading);
        headingRow->addWidget(rule, 1);
        column->addLayout(headingRow);

        QWidget *methodBox = nullptr;
        m_methodBox = labelledCombo(QStringLiteral("Kapora Yöntemi"),
                                    {{QStringLiteral("Nakit"), kCash},
                                     {QStringLiteral("Kredi Kartı"), QStringLiteral("card")},
                                     {QStringLiteral("Havale / EFT"), QStringLiteral("eft_havale")}},
                                    m_method, QStringLiteral("plan-deposit-method"), &methodBox, body);
        connect(m_methodBox, &QComboBox::activated, this, [this](int index) {
            m_method = m_methodBox->itemData(index).toString();
            m_dirty = true;
        });
        m_receiptField = new FormTextField(QStringLiteral("Kapora Makbuzu"), body);
        m_receiptField->setObjectName(QStringLiteral("plan-deposit-receipt"));
        m_receiptField->setText(m_receiptText);
        connect(m_receiptField, &FormTextField::textChanged, this, [this](const QString &text) {
            // Writing back the same text leaves m_dirty as it was.
            if (text == m_receiptText)
                return;
            m_receiptText = text;
            m_dirty = true;
        });
        m_receiverField = new SearchableDropdown(QStringLiteral("Tahsil Eden"), body);
        m_receiverField->setObjectName(QStringLiteral("plan-deposit-receiver"));
        m_receiverField->setText(m_receiverText);
        // Mirrors the text without touching m_dirty, so the pre-filled name of the cached user
        // does not count as input. Choosing an entry does, through the connection below.
        connect(m_receiverField, &FormTextField::textChanged, this,
                [this](const QString &text) { m_receiverText = text; });
        connect(m_receiverField, &SearchableDropdown::entryChosen, this, [this](const QString &name) {
            m_dirty = true;
            m_receiverField->setText(name);
        });
        column->addWidget(new FormFieldRow({{methodBox, 150, false},
                                            {topAligned(m_receiptField, body), 150, true},
                                            {topAligned(m_receiverField, body), 220, true}},
                                           12, body));
    }

    FormSectionCard::Options options;
    options.title = m_unlimited ? QStringLiteral("Ücret") : QStringLiteral("Ücret ve Kapora");
    options.icon = shellIcon(ShellIcon::money, Theme::scheme().primary);
    options.child = body;
    auto *card = new FormSectionCard(options, parent);
    card->setObjectName(QStringLiteral("price-section"));
    return card;
}

bool EnrollmentDraftEditor::eventFilter(QObject *watched, QEvent *event)
{
    // Acts when the width crosses 420, so going from 500 to 400 rebuilds the tiles and going from
    // 500 to 450 does not. The rebuild is delayed because it deletes the layout that is handling
    // this resize.
    if (watched == m_summary && event->type() == QEvent::Resize && m_tiles.size() > 1 &&
        (m_summary->width() >= 420) != m_tilesInRow)
        QTimer::singleShot(0, this, [this] { _refresh(); });
    auto *edit = qobject_cast<QLineEdit *>(watched);
    if (edit && edit->property("moneyField").toBool()) {
        // Selected after the event is through, as the line edit's own handling would otherwise
        // move the caret and drop the selection. Using the edit as context cancels the timer if it
        // is deleted first.
        if (event->type() == QEvent::FocusIn)
            QTimer::singleShot(0, edit, [edit] { edit->selectAll(); });
        else if (event->type() == QEvent::MouseButtonRelease)
            QTimer::singleShot(0, edit, [this, edit] {
                if (auto *field = qobject_cast<FormTextField *>(edit->parentWidget()))
                    _selectZeroMoney(field);
            });
    }
    // The event is passed on in all cases; the filter only adds to the normal handling.
    return QWidget::eventFilter(watched, event);
}

void EnrollmentDraftEditor::_selectZeroMoney(FormTextField *field)
{
    // Typing replaces a zero amount; any other amount keeps the caret where it was put.
    if (tryMoneyCents(field->text()) == std::optional<qint64>(0))
        field->lineEdit()->selectAll();
}

void EnrollmentDraftEditor::_onMonthsEdited(const QString &text)
{
    m_dirty = true;
    const auto months = wholeNumber(text);
    // While the user clears or retypes the number, the row, days and lessons stay at the last
    // valid count.
    if (!months || *months < 1 || *months > 120)
        return;
    const int m = *months;
    // Lessons beyond the new length stay in the list but are marked as cancelled. Going from 6
    // months to 4 cancels the open lessons of months 5 and 6, and raising the count again does not
    // reopen them.
    QList<LessonSlot> kept;
    for (const LessonSlot &slot : m_slots)
        kept << (slot.month() > m && !slot.cancelled()
                     ? LessonSlot(slot.id(), slot.month(), slot.date(), slot.originalDate(), slot.previousDates(), true,
                                  slot.startTime())
                     : slot);
    m_slots = kept;
    m_months = m;
    // Shortening drops the days of the removed months: {10, 12, 9} cut to 1 month and raised to 3
    // again becomes {10, 8, 8}.
    m_days = resized(m_days, m);
    // The rebuild moves the field to a new parent, which takes its focus. Focus and caret are put
    // back so that typing can go on.
    const bool focused = m_monthsField->lineEdit()->hasFocus();
    const int caret = m_monthsField->lineEdit()->cursorPosition();
    _rebuildScheduleRow();
    if (focused) {
        m_monthsField->lineEdit()->setFocus();
        m_monthsField->lineEdit()->setCursorPosition(caret);
    }
    _refresh();
}

void EnrollmentDraftEditor::_onServiceChanged(const std::optional<QString> &id)
{
    // The picker may report the id it already has; returning here leaves the policy untouched.
    if (id == m_service)
        return;
    // A saved plan keeps its own rules even when its service changes. Otherwise the policy is
    // first reset to the defaults, so the rules of the previous service do not carry over.
    if (!isSaved()) {
        m_policy = EducationPolicy();
        if (id)
            for (const db::Service &service : services())
                if (service.id == *id) {
                    try {
                        m_policy = service.educationRules();
                    } catch (const std::exception &) {
                        // A stored policy that does not decode: the plan takes the default rules.
                    }
                    break;
                }
    }
    m_service = id;
    // Both follow the policy: the hint names the hours per day and the collection rule, the
    // summary turns days into hours.
    _refreshHint();
    _refresh();
}

void EnrollmentDraftEditor::_setUnlimited(bool unlimited)
{
    // The equality check avoids a needless rebuild, which would drop the focus and the shown
    // errors.
    if (isSaved() || unlimited == m_unlimited)
        return;
    m_unlimited = unlimited;
    m_dirty = true;
    // Months, days and amounts live in the members and so survive the switch. The same m_priceText
    // is then read as the price per lesson instead of the total, or the reverse.
    _rebuildForm();
}

QCoro::Task<> EnrollmentDraftEditor::_pickStart()
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    ScreenGuard guard(this);
    DatePickerOptions options;
    // The date is taken in local time, as a stored UTC time can fall on another day: 21:00 UTC on
    // 31 August is already 1 September at UTC+3.
    options.initial = m_start.toLocalTime().date();
    options.first = QDate(2020, 1, 1);
    options.last = QDate(2100, 12, 31);
    const std::optional<QDate> picked = co_await pickDate(*navigator, options);
    // The picker may be cancelled, or this screen may be gone by the time it returns; the members
    // are not touched in either case.
    if (!picked || !guard)
        co_return;
    m_start = QDateTime(*picked, QTime(0, 0));
    // From here on setDefaultStart() leaves the chosen date alone.
    m_startPicked = true;
    m_dirty = true;
    if (m_startButton) {
        m_startButton->setText(dateText(m_start));
        m_startButton->setAccessibleName(QStringLiteral("Eğitim Başlangıcı ") + dateText(m_start));
    }
}

void EnrollmentDraftEditor::setDefaultStart(const QDateTime &start)
{
    const QDateTime old = m_params.defaultStart;
    m_params.defaultStart = start;
    // The new default reaches the shown date only for a new plan whose start was not picked and
    // which has no lessons yet. Existing lessons carry their own dates, so moving the start under
    // them would separate the two.
    if (!m_params.draft && !m_startPicked && m_slots.isEmpty() && start != old) {
        m_start = start;
        if (m_startButton)
            m_startButton->setText(dateText(m_start));
    }
}

void EnrollmentDraftEditor::_revealInvalid(QWidget *field)
{
    for (QWidget *w = field->parentWidget(); w; w = w->parentWidget()) {
        auto *scroll = qobject_cast<QScrollArea *>(w);
        // Walks up to the nearest scroll area whose content holds the field. Without one nothing
        // is scrolled, but the field still gets the focus.
        if (!scroll || !scroll->widget() || !scroll->widget()->isAncestorOf(field))
            continue;
        // The field's top at a fifth of the viewport, reached in a short glide.
        const int top = field->mapTo(scroll->widget(), QPoint(0, 0)).y();
        QScrollBar *bar = scroll->verticalScrollBar();
        // A field at 700 in a viewport 500 high gives 700 - 100 = 600. The clamp keeps fields near
        // the start or the end within the bar's range.
        const int target = std::clamp(top - int(scroll->viewport()->height() * 0.2), bar->minimum(), bar->maximum());
        // Only the end value is set, so the glide starts from the bar's current position. The bar
        // owns the animation, which ends with it if the form is closed.
        auto *glide = new QPropertyAnimation(bar, "value", bar);
        glide->setDuration(180);
        glide->setEndValue(target);
        glide->start(QAbstractAnimation::DeleteWhenStopped);
        break;
    }
    if (auto *edit = field->findChild<QLineEdit *>())
        edit->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<std::optional<EnrollmentDraft>> EnrollmentDraftEditor::_readDraft()
{
    // Every field shows its error; the first failing one is brought into view.
    QWidget *firstInvalid = nullptr;
    // Takes the finished result of validate(), so the calls are not cut short after a failure and
    // the later fields show their errors too. The order of the calls decides which field is
    // revealed.
    auto check = [&firstInvalid](QWidget *field, bool ok) {
        if (!ok && !firstInvalid)
            firstInvalid = field;
    };
    check(m_servicePicker, m_servicePicker->validate());
    // An open-ended plan has no day fields and its months field is hidden, so an error there would
    // be out of the user's sight.
    if (!m_unlimited) {
        check(m_monthsField, m_monthsField->validate());
        for (FormTextField *field : m_dayFields)
            check(field, field->validate());
    }
    check(m_priceField, m_priceField->validate());
    if (m_depositField)
        check(m_depositField, m_depositField->validate());
    if (firstInvalid) {
        _revealInvalid(firstInvalid);
        co_return std::nullopt;
    }

    // Lessons and days are left out for an open-ended plan even if the members still hold some
    // from before the switch.
    const QList<LessonSlot> schedule = m_unlimited ? QList<LessonSlot>{} : m_slots;
    try {
        // Checks the lessons against the days of each month and gets the draft's earlier schedule
        // as well. It reports a problem by throwing, and the message goes to the snack bar because
        // no single field is at fault.
        validateLessonSchedule(schedule, m_unlimited ? QList<int>{} : m_days,
                               m_params.draft ? m_params.draft->lessonSchedule : QList<LessonSlot>{});
    } catch (const ArgumentError &e) {
        if (SnackBarHost *host = SnackBarHost::of(this))
            host->show(e.message());
        co_return std::nullopt;
    }

    EnrollmentDraft draft;
    draft.lessonSchedule = schedule;
    draft.policy = m_policy;
    // Keeps the id of the edited plan; a new plan has none.
    draft.id = m_params.draft ? m_params.draft->id : std::nullopt;
    draft.status = m_status;
    // Zero months is the same mark for an open-ended plan that loadFrom() reads, so a draft
    // survives the round trip.
    draft.months = m_unlimited ? 0 : m_months;
    draft.monthlyDays = m_unlimited ? QList<int>{} : m_days;
    draft.totalPriceCents = tryMoneyCents(m_priceText).value_or(0);
    // m_depositText can still hold an amount typed before the switch to open-ended, so the deposit
    // is set to 0 explicitly.
    draft.depositCents = m_unlimited ? 0 : tryMoneyCents(m_depositText).value_or(0);
    draft.serviceId = m_service;
    draft.startDate = m_start;
    draft.depositMethod = m_method;
    draft.depositReceiptNo = m_receiptText;
    draft.depositReceiverName = m_receiverText;
    co_return draft;
}

} // namespace kav
