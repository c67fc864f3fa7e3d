/*
 * Shows one view at a time for the attendance section: loading, an error with a retry, the course
 * picker, a notice that the selected course is not in the list, or the course's page. rebuild()
 * picks the view from the destinations, the selection and the branch; it runs at construction, on
 * either provider signal and when setScope() changes the selection. A view whose key still fits
 * stays in place, so an update does not throw away what the user has open; the picker is also
 * replaced when its list changes. Choosing a course or going back only calls m_onSelect, and the
 * selection changes through setScope().
 */
#include "features/attendance/attendance_workspace.h"

#include "core/providers/provider_scope.h"
#include "core/widgets/navigator.h"
#include "core/widgets/theme.h"
#include "features/attendance/attendance_page.h"
#include "features/attendance/attendance_providers.h"
#include "features/attendance/attendance_widgets.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kav {

AttendanceWorkspace::AttendanceWorkspace(ProviderScope &scope, std::optional<AttendanceScope> selected,
                                         AttendanceSelect onSelect, QWidget *parent, CalendarOpener openCalendar)
    : QWidget(parent)
    , m_scope(scope)
    , m_providers(AttendanceProviders::of(scope))
    , m_selected(std::move(selected))
    , m_onSelect(std::move(onSelect))
    , m_openCalendar(std::move(openCalendar))
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("page-attendance"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    connect(&m_providers, &AttendanceProviders::destinationsChanged, this, &AttendanceWorkspace::rebuild);
    connect(&m_scope.selectedBranchIdProvider(), &SelectedBranchNotifier::valueChanged, this,
            &AttendanceWorkspace::rebuild);
    // Comes last, since rebuild() puts its view into m_layout and reads the selection and the
    // callbacks.
    rebuild();
}

void AttendanceWorkspace::setScope(std::optional<AttendanceScope> selected)
{
    if (selected == m_selected)
        return;
    m_selected = std::move(selected);
    rebuild();
}

AttendancePage *AttendanceWorkspace::page() const
{
    // Null while another view is shown, and also once the widget has been destroyed, as m_current
    // is a QPointer.
    return qobject_cast<AttendancePage *>(m_current.data());
}

CoursePicker *AttendanceWorkspace::picker() const
{
    // CoursePicker has no Q_OBJECT macro, which qobject_cast needs, so the type is checked by
    // dynamic_cast.
    return dynamic_cast<CoursePicker *>(m_current.data());
}

void AttendanceWorkspace::showWidget(QWidget *widget, const QString &key)
{
    // Hiding the old view hands its focus on along the window's chain (the sidebar): it
    // goes to the new view instead.
    const QWidget *focused = QApplication::focusWidget();
    // Has to be read before hide() below moves the focus. isAncestorOf() does not count the widget
    // itself, hence the separate comparison.
    const bool hadFocus = m_current && focused && (focused == m_current || m_current->isAncestorOf(focused));
    if (m_current) {
        m_layout->removeWidget(m_current);
        m_current->hide();
        // Not deleted at once: the swap can start in a click on the old view's own button, which
        // must live until its signal has returned.
        m_current->deleteLater();
    }
    m_current = widget;
    m_currentKey = key;
    m_layout->addWidget(widget);
    widget->show();
    if (hadFocus) {
        // A view still loading holds the focus itself until its first control comes.
        QWidget *first = Navigator::firstTabStopWithin(widget);
        (first ? first : widget)->setFocus(Qt::OtherFocusReason);
    }
}

QWidget *AttendanceWorkspace::centredBlock(const QString &name, const QString &text, const QString &buttonText,
                                           const QString &buttonName, std::function<void()> onClick, bool outlined)
{
    // Has no parent until showWidget() adds it to the layout, which makes the workspace its owner.
    auto *block = new QWidget;
    block->setObjectName(name);
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
    layout->addStretch(1);
    auto *label = new QLabel(text, block);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName(text);
    layout->addWidget(label);
    auto *button = new QPushButton(buttonText, block);
    button->setObjectName(buttonName);
    button->setAccessibleName(buttonText);
    button->setCursor(Qt::PointingHandCursor);
    Theme::setVariant(button, outlined ? ButtonVariant::Outlined : ButtonVariant::Text);
    if (outlined)
        button->setIcon(attendanceIcon(AttendanceIcon::refresh, Theme::scheme().primary));
    connect(button, &QPushButton::clicked, this, std::move(onClick));
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return block;
}

QWidget *AttendanceWorkspace::loadingView()
{
    // The section's heading stands where the course picker will show it.
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("attendance-destinations-loading"));
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
    auto *heading = new QLabel(QStringLiteral("Yoklama"), view);
    heading->setObjectName(QStringLiteral("page-title"));
    heading->setAccessibleName(heading->text());
    Theme::setTextRole(heading, TextRole::Headline);
    layout->addWidget(heading);
    // The stretch gives the indicator all the height left over, so the heading stays at the top.
    layout->addWidget(attendanceProgressIndicator(QStringLiteral("attendance-destinations-progress"), view), 1);
    return view;
}

void AttendanceWorkspace::rebuild()
{
    const AsyncValue<AttendanceProviders::Destinations> &state = m_providers.attendanceDestinationsProvider();
    // The order of the checks decides: a state with an error shows the error even if it also holds
    // a value from before.
    if (state.hasError()) {
        if (m_currentKey != QLatin1String("error"))
            showWidget(centredBlock(
                           QStringLiteral("attendance-destinations-error"),
                           QStringLiteral("Eğitimler yüklenemedi. Cihazdaki kayıtlar korunuyor."),
                           QStringLiteral("Yeniden Dene"), QStringLiteral("attendance-destinations-retry"),
                           [this] { m_providers.retryDestinations(); }, true),
                       QStringLiteral("error"));
        return;
    }
    // A state without a value counts as loading too, so the dereference below always has something
    // to read.
    if (state.isLoading() || !state.value()) {
        if (m_currentKey != QLatin1String("loading"))
            showWidget(loadingView(), QStringLiteral("loading"));
        return;
    }
    const std::vector<AttendanceDestination> &destinations = *state.value();
    if (!m_selected) {
        // The picker's key is the same for every list, so the list is compared as well; an equal
        // one keeps the picker and its scroll position.
        if (m_currentKey != QLatin1String("picker") || destinations != m_pickerFor) {
            m_pickerFor = destinations;
            showWidget(new CoursePicker(destinations, m_onSelect), QStringLiteral("picker"));
        }
        return;
    }
    // Looked up anew on each rebuild, so a course that drops out of the list while its page is
    // open gives way to the notice.
    const auto found = std::find_if(destinations.begin(), destinations.end(),
                                    [&](const AttendanceDestination &d) { return d.scope == *m_selected; });
    if (found == destinations.end()) {
        if (m_currentKey != QLatin1String("missing"))
            showWidget(centredBlock(
                           QStringLiteral("attendance-destination-missing"),
                           QStringLiteral("Bu eğitimin seçili şubede görünür kaydı bulunmuyor."),
                           QStringLiteral("Eğitimlere Dön"), QStringLiteral("attendance-missing-back"),
                           [this] {
                               // No scope means back to the picker; the view changes when the
                               // owner answers with setScope().
                               if (m_onSelect)
                                   m_onSelect(std::nullopt);
                           },
                           false),
                       QStringLiteral("missing"));
        return;
    }
    const QString title = found->name + QStringLiteral(" Yoklaması");
    // A new branch or scope starts a fresh page: today's date, default filters, no saves.
    const QString key = QStringLiteral("attendance-page-") + m_scope.selectedBranchIdProvider().value() +
                        QLatin1Char('-') + found->scope.key();
    // The name and the archived flag are not compared by the key, so they can change under an open
    // page: they are handed to it and its state stays.
    if (key == m_currentKey) {
        if (AttendancePage *current = page()) {
            current->setTitle(title);
            current->setArchived(found->archived);
        }
        return;
    }
    AttendancePage::Options options;
    options.scope = found->scope;
    options.title = title;
    options.archived = found->archived;
    options.openCalendar = m_openCalendar;
    // Capturing the workspace works because the page becomes its child and does not outlive it.
    options.onBack = [this] {
        if (m_onSelect)
            m_onSelect(std::nullopt);
    };
    auto *fresh = new AttendancePage(m_scope, std::move(options));
    fresh->setObjectName(key);
    showWidget(fresh, key);
}

} // namespace kav
