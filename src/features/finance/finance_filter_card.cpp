/*
 * Shows the report filters in a collapsible card and passes what the user does to callbacks;
 * filtering itself is left to the owner. The owner answers with setValues, which writes the values
 * into the same widgets that report changes, so m_updating marks those writes and keeps them from
 * being reported back. The date buttons start a coroutine that waits for the day picker and may
 * finish long after the press. The width of the labelled fields follows the width of the body,
 * watched through an event filter.
 */
#include "features/finance/finance_filter_card.h"

#include "core/formatters/display_text.h"
#include "core/widgets/chip.h"
#include "core/widgets/choice_box.h"
#include "core/widgets/collapsible_section.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/field_parts.h"
#include "core/widgets/flow_layout.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/finance/finance_widgets.h"
#include "features/shell/shell_focus.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace kav {

namespace {

// Both are widths in pixels, used by fitFields: the fixed width of a field, and the content width
// below which a field fills the row.
constexpr int kFieldWidth = 250;
constexpr int kFullWidthBelow = 600;

// The parameters are taken by value because the coroutine outlives the call: its frame then holds
// its own date and callback. References could dangle once the picker is awaited.
QCoro::Task<> pickFor(QPointer<FinanceDateButton> button, QDate initial, std::function<void(QDate)> onPicked)
{
    // A button that is gone, or that stands under no navigator, has nowhere to show the picker, so
    // the press does nothing.
    Navigator *navigator = button ? Navigator::of(button) : nullptr;
    if (!navigator)
        co_return;
    // Made before the wait and tested after it, since the button can be destroyed while the picker
    // is open.
    ScreenGuard guard(button);
    DatePickerOptions options;
    options.initial = initial;
    options.first = QDate(1900, 1, 1);
    options.last = QDate(2100, 1, 1);
    const std::optional<QDate> picked = co_await pickDate(*navigator, options);
    // A dismissed picker gives no date, and the guard fails once the button is gone. In both cases
    // nothing is reported.
    if (picked && guard && onPicked)
        onPicked(*picked);
}

// A field under its caption; the caption also names the control.
QWidget *labelledField(const QString &caption, QWidget *control, QWidget *parent)
{
    // The control moves into a new box, which is what the caller gets back and must lay out.
    // Resizing or hiding the field is done on that box, not on the control.
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::xs);
    auto *label = new QLabel(caption, box);
    Theme::setTextRole(label, TextRole::Caption);
    label->setBuddy(control);
    control->setParent(box);
    control->setAccessibleName(caption);
    layout->addWidget(label);
    layout->addWidget(control);
    return box;
}

} // namespace

// The button has no text until the first setDate, which writes both the caption and the accessible
// name.
FinanceDateButton::FinanceDateButton(const QString &label, std::function<void(QDate)> onPicked, QWidget *parent)
    : QPushButton(parent)
    , m_label(label)
    , m_onPicked(std::move(onPicked))
{
    Theme::setVariant(this, ButtonVariant::Outlined);
    setIcon(toolIcon(ToolIcon::calendar, Theme::scheme().primary));
    setIconSize(QSize(density::icon, density::icon));
    setCursor(Qt::PointingHandCursor);
    connect(this, &QPushButton::clicked, this, &FinanceDateButton::pick);
}

// Picking a day does not call this: the picked day goes to the callback, and the button keeps its
// old date until the owner sets the new one.
void FinanceDateButton::setDate(const QDate &date)
{
    m_date = date;
    setText(m_label + QStringLiteral(": ") + dateText(date));
    setAccessibleName(text());
}

void FinanceDateButton::pick()
{
    // The task is not kept. The coroutine runs on by itself, so this returns while the picker is
    // still open.
    pickFor(this, m_date, m_onPicked);
}

FinanceFilterCard::FinanceFilterCard(bool expanded, FinanceFilterCallbacks callbacks, QWidget *parent)
    : QWidget(parent)
    , m_callbacks(std::move(callbacks))
    , m_body(new QWidget)
{
    setObjectName(QStringLiteral("finance-filters"));
    Theme::setCard(this);

    auto *chips = new QWidget(m_body);
    auto *chipRow = new FlowLayout(chips, spacing::sm, spacing::sm);
    chipRow->setContentsMargins(0, 0, 0, 0);
    for (FinancePeriodChip chip : kFinancePeriodChips) {
        auto *c = new Chip(financePeriodChipLabel(chip), chips);
        // The chips set a period; none of them stays chosen.
        c->setCheckable(false);
        c->setObjectName(QStringLiteral("finance-period-") + financePeriodChipKey(chip));
        connect(c, &Chip::clicked, this, [this, chip] {
            if (m_callbacks.onPeriodChip)
                m_callbacks.onPeriodChip(chip);
        });
        chipRow->addWidget(c);
        // The enum value is the index, and periodChip reads it the same way. The array has 6
        // places, so the chips' values must stay within 0 to 5.
        m_chips[std::size_t(chip)] = c;
    }

    auto *controls = new QWidget(m_body);
    auto *controlRow = new FlowLayout(controls, spacing::md, spacing::md);
    controlRow->setContentsMargins(0, 0, 0, 0);
    // The buttons copy their callbacks from m_callbacks; the constructor's parameter has been
    // moved from by now and must not be used.
    m_start = new FinanceDateButton(QStringLiteral("Başlangıç Tarihi"), m_callbacks.onStartPicked, controls);
    m_start->setObjectName(QStringLiteral("finance-start-date"));
    m_end = new FinanceDateButton(QStringLiteral("Bitiş Tarihi"), m_callbacks.onEndPicked, controls);
    m_end->setObjectName(QStringLiteral("finance-end-date"));

    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("finance-search"));
    enableClearButton(m_search);
    addSearchIcon(m_search, financeIcon(FinanceIcon::search, Theme::scheme().onSurfaceVariant));
    // textChanged is also sent when the program changes the text, so m_updating is needed to tell
    // clearSearchField from the user.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!m_updating && m_callbacks.onSearchEdited)
            m_callbacks.onSearchEdited(text);
    });

    m_method = choiceBox(QStringLiteral("finance-method"), QString(), nullptr, 8);
    m_method->addItem(QStringLiteral("Tüm yöntemler"), QStringLiteral("all"));
    for (const QString &method : kFinanceMethods)
        m_method->addItem(financeMethodLabel(method), method);
    connect(m_method, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_updating || !m_callbacks.onMethod)
            return;
        // The index is -1 when no row is current. That case is reported as "all", like the first
        // row.
        const QString value = index < 0 ? QString() : m_method->itemData(index).toString();
        m_callbacks.onMethod(value.isEmpty() ? QStringLiteral("all") : value);
    });

    m_receiver = choiceBox(QStringLiteral("finance-receiver"), QString(), nullptr, 8);
    m_receiver->addItem(QStringLiteral("Tüm personel"), QString());
    connect(m_receiver, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_updating || !m_callbacks.onReceiver)
            return;
        // The first row carries an empty name, which becomes no value and so means no receiver
        // filter.
        const QString value = index < 0 ? QString() : m_receiver->itemData(index).toString();
        m_callbacks.onReceiver(value.isEmpty() ? std::nullopt : std::optional<QString>(value));
    });

    m_clear = new QPushButton(QStringLiteral("Filtreleri Temizle"), controls);
    m_clear->setObjectName(QStringLiteral("finance-clear-filters"));
    m_clear->setAccessibleName(m_clear->text());
    m_clear->setIcon(financeIcon(FinanceIcon::filterOff, Theme::scheme().primary));
    Theme::setVariant(m_clear, ButtonVariant::Text);
    connect(m_clear, &QPushButton::clicked, this, [this] {
        if (m_callbacks.onClear)
            m_callbacks.onClear();
    });

    // These are the boxes around the controls, so fitFields sizes caption and control together.
    m_fields = {labelledField(QStringLiteral("Öğrenci, makbuz, not veya personel ara"), m_search, controls),
                labelledField(QStringLiteral("Ödeme yöntemi"), m_method, controls),
                labelledField(QStringLiteral("Tahsil eden personel"), m_receiver, controls)};
    controlRow->addWidget(m_start);
    controlRow->addWidget(m_end);
    for (QWidget *field : m_fields)
        controlRow->addWidget(field);
    controlRow->addWidget(m_clear);

    auto *bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(spacing::md, spacing::xs, spacing::md, spacing::md);
    bodyLayout->setSpacing(spacing::md);
    bodyLayout->addWidget(chips);
    bodyLayout->addWidget(controls);
    m_body->installEventFilter(this);

    m_section = new CollapsibleSection(QStringLiteral("Rapor Filtreleri"), m_body, expanded, this);
    m_section->header()->setAccessibleName(QStringLiteral("Rapor Filtreleri"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, spacing::xs, 0, spacing::xs);
    layout->addWidget(m_section);
    // The fields were made before their captions' boxes took them: Tab follows the eye.
    std::vector<QWidget *> order = {m_section->header()};
    order.insert(order.end(), m_chips.begin(), m_chips.end());
    order.insert(order.end(), {m_start, m_end, m_search, m_method, m_receiver, m_clear});
    chainTabOrder(order);
    // Gives the fields a width before the first resize of the body arrives.
    fitFields();
}

// Shows the given values without reporting any of them as a user's change. m_updating has to be
// false again at the end, or later edits would go unreported.
void FinanceFilterCard::setValues(const FinanceFilterValues &values)
{
    m_updating = true;
    // The search text appears in the summary alone. The field itself is not written, so an applied
    // search can't overwrite what the user is typing.
    m_section->setSubtitle(
        financeFilterSummary(values.start, values.end, values.method, values.receiver, values.searchText));
    m_start->setDate(values.start);
    m_end->setDate(values.end);
    {
        const QSignalBlocker block(m_method);
        // A method that is not in the list gives -1 and falls back to the first row.
        m_method->setCurrentIndex(std::max(0, m_method->findData(values.method)));
    }
    {
        const QSignalBlocker block(m_receiver);
        // The rows are rebuilt just when the names differ. Row 0 stays: with 3 old names the count
        // goes from 4 down to 1 before the new ones are added.
        if (values.receivers != m_receivers) {
            m_receivers = values.receivers;
            while (m_receiver->count() > 1)
                m_receiver->removeItem(1);
            for (const QString &name : m_receivers)
                m_receiver->addItem(name, name);
        }
        // A receiver who is no longer among the names shows as the first row; the value itself is
        // not changed here.
        m_receiver->setCurrentIndex(values.receiver ? std::max(0, m_receiver->findData(*values.receiver)) : 0);
    }
    m_updating = false;
}

// Since the edit goes unreported, the caller must drop the applied search text on its own side.
void FinanceFilterCard::clearSearchField()
{
    m_updating = true;
    m_search->clear();
    m_updating = false;
}

// The event is only observed and then passed on, so the body still handles its own resize.
bool FinanceFilterCard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_body && event->type() == QEvent::Resize)
        fitFields();
    return QWidget::eventFilter(watched, event);
}

void FinanceFilterCard::fitFields()
{
    const QMargins margins = m_body->layout() ? m_body->layout()->contentsMargins() : QMargins();
    const int content = m_body->width() - margins.left() - margins.right();
    // A content width of 480 gives fields of 480, one of 800 gives 250, and one of 90 gives 120,
    // so a narrow or not yet laid out body can't shrink them to nothing.
    const int width = content < kFullWidthBelow ? std::max(content, 120) : kFieldWidth;
    for (QWidget *field : m_fields)
        field->setFixedWidth(width);
}

} // namespace kav
