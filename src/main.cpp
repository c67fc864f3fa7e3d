// Entry point of the application library; the desktop host program loads it and calls
// kavrion_main with the process's arguments.

#include "app/entry_point.h"
#include "app/first_frame.h"
#include "app/lag_probe.h"
#include "core/widgets/theme.h"
#include "core/widgets/window_control.h"
#include "features/home/home_widgets.h"
#include "features/shell/sidebar.h"
#include "features/whatsapp/whatsapp_message_editor.h"

#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QWidget>

#include <memory>

namespace {

QSize initialWindowSize()
{
    QSize size(1280, 800);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 0.9);
    return size;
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

    // Qt's screen-reader bridge on Linux comes up when the accessibility bus answers, and then
    // registers with blocking calls (30-40 ms). Made now, the bus answers during the start-up
    // work below, and the bridge registers before the window is shown (see entry.start):
    // in the event loop's first turn it would hold the window together with its first paint.
    QAccessible::isActive();

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Declared before the window: the scope, and with it the database, ends after it.
    kav::EntryPoint entry(arguments);

    kav::Theme::applyLook(*app);
    // The window icon and the sidebar want these soon after the first frame.
    kav::Theme::readImagesAhead();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        kav::Sidebar::readMakerLogoAhead(screen->devicePixelRatio());
    // The self-test speaks to support staff in one fixed locale; the application is Turkish.
    const bool turkish = !entry.options().compatibilityCheck;
    QLocale::setDefault(turkish ? QLocale(QLocale::Turkish, QLocale::Turkey)
                                : QLocale(QLocale::English, QLocale::UnitedStates));

    QWidget window;
    window.setObjectName(QStringLiteral("kavrion-window"));
    window.setWindowTitle(QStringLiteral("Kavrion"));
    window.resize(initialWindowSize());
    // What the first frame does not show, each step on a pass of its own while the database
    // opens: Qt's own Turkish texts, the window icon, and what the first pages would otherwise
    // look up themselves (the search fields' clear icon, the emoji fonts of the greeting and of
    // the message templates).
    kav::afterFirstFrame(&window,
                         {[app, turkish] {
                              if (turkish)
                                  kav::installTurkishLocale(*app);
                          },
                          &kav::Theme::applyIcon, &kav::Theme::lookUpClearIconAhead,
                          &kav::WelcomeBanner::lookUpWaveAhead, &kav::WhatsappMessageEditor::lookUpEmojiAhead});
    kav::QtWindowControl control(&window);
    // What has come in by now, the bridge's bus among it, is handled before the window shows.
    QCoreApplication::processEvents();
    auto started = entry.start(&window, control);
    // From the event loop's start: what ran before it ran before the window was on screen.
    kav::startLagProbeFromEnvironment(&window);
    return QApplication::exec();
}
