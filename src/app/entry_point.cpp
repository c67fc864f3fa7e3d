/*
 * Reads the command line into two flags and fills the window given to start() with the self-test
 * or the application. Either branch yields one content widget, which is then laid out, centred and
 * shown in the same way.
 */
#include "app/entry_point.h"

#include "app/compatibility_report.h"
#include "app/kavrion_app.h"
#include "core/support/clock.h"
#include "core/widgets/desktop_window.h"
#include "core/widgets/desktop_window_frame.h"
#include "core/widgets/navigator.h"
#include "credential_store/credential_store.h"

#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace kav {

// The flags are independent: with both given, the self-test runs and its report has
// "native_caption" set to true.
EntryOptions EntryOptions::fromArguments(const QStringList &arguments)
{
    EntryOptions options;
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--compatibility"))
            options.compatibility = true;
        else if (argument == QLatin1String("--compatibility-check"))
            options.compatibilityCheck = true;
    }
    return options;
}

EntryPoint::EntryPoint(const QStringList &arguments, EntryServices services)
    : m_options(EntryOptions::fromArguments(arguments))
    , m_services(std::move(services))
{}

EntryPoint::~EntryPoint() = default;

QCoro::Task<> EntryPoint::start(QWidget *window, WindowControl &control)
{
    // The window can be destroyed while the set-up is awaited; it is then left alone and nothing
    // is built.
    QPointer<QWidget> guard(window);
    if (!m_options.compatibility)
        co_await DesktopWindow::initialize(control, m_services.clock ? *m_services.clock : Clock::system());
    if (!guard)
        co_return;

    QWidget *content = nullptr;
    if (m_options.compatibilityCheck) {
        CompatibilityCheckApp::Options options;
        options.nativeCaption = m_options.compatibility;
        options.onReport = m_services.reportWriter;
        if (!options.onReport)
            options.onReport = [](Json report) { return writeCompatibilityReport(std::move(report)); };
        m_compatibilityCheck = new CompatibilityCheckApp(std::move(options));
        guard->setWindowTitle(CompatibilityCheckApp::title);
        content = new DesktopWindowFrame(new Navigator(m_compatibilityCheck));
    } else {
        CredentialStore::registerWith(m_services.credentialStore);
        // Made before the application, which keeps a reference to the scope and uses it in its
        // constructor.
        m_scope = std::make_unique<ProviderScope>(m_services.scope);
        m_application = new KavrionApp(*m_scope);
        content = m_application;
    }

    auto *layout = new QVBoxLayout(guard);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // Centres on the area free of taskbars, before showing, so the window does not jump. With 1920
    // x 1040 free at the origin, the centre is (959, 519), and a 1280 x 720 window goes to (319,
    // 159).
    if (const QScreen *screen = guard->screen())
        guard->move(screen->availableGeometry().center() - QPoint(guard->width() / 2, guard->height() / 2));
    guard->show();
}

} // namespace kav
