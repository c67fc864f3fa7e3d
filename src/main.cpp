// Entry point of the application library; the desktop host program loads it and calls
// kavrion_main with the process's arguments.

#include "core/widgets/desktop_window.h"
#include "core/widgets/desktop_window_frame.h"
#include "core/widgets/navigator.h"
#include "core/widgets/theme.h"
#include "core/widgets/window_control.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

namespace {

// The application's root content, placed under the window frame.
QWidget *createApplicationRoot()
{
    auto *home = new QWidget;
    home->setObjectName(QStringLiteral("home-page"));
    return new kav::Navigator(home);
}

QSize initialWindowSize()
{
    QSize size(1280, 800);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 0.9);
    return size;
}

QCoro::Task<> startUp(QWidget *window, kav::WindowControl *control, bool compatibility)
{
    QPointer<QWidget> guard(window);
    if (!compatibility)
        co_await kav::DesktopWindow::initialize(*control);
    if (!guard)
        co_return;
    auto *layout = new QVBoxLayout(guard);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new kav::DesktopWindowFrame(createApplicationRoot()));
    if (const QScreen *screen = guard->screen())
        guard->move(screen->availableGeometry().center() - QPoint(guard->width() / 2, guard->height() / 2));
    guard->show();
}

} // namespace

extern "C" Q_DECL_EXPORT int kavrion_main(int argc, char **argv)
{
    // The host program normally owns the application object; run alone, the library makes one.
    std::unique_ptr<QApplication> ownApp;
    int ownArgc = argc;
    if (!QCoreApplication::instance()) {
        ownApp = std::make_unique<QApplication>(ownArgc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Kavrion"));
        QCoreApplication::setApplicationName(QStringLiteral("Kavrion"));
    }
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app) {
        qCritical("kavrion_main needs a QApplication");
        return 1;
    }

    // Options count only as whole arguments, compared exactly.
    bool compatibility = false;
    for (int i = 1; i < argc; ++i) {
        if (QString::fromLocal8Bit(argv[i]) == QLatin1String("--compatibility"))
            compatibility = true;
    }

    kav::Theme::apply(*app);
    kav::installTurkishLocale(*app);

    QWidget window;
    window.setObjectName(QStringLiteral("kavrion-window"));
    window.setWindowTitle(QStringLiteral("Kavrion"));
    window.setWindowIcon(kav::Theme::appIcon());
    window.resize(initialWindowSize());
    kav::QtWindowControl control(&window);
    auto started = startUp(&window, &control, compatibility);
    return QApplication::exec();
}
