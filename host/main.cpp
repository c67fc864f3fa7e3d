// The desktop host program: owns the application object, loads the application library
// from its own folder and runs its entry point with the arguments unchanged. When it was
// started with a start-up event, it sets that event once the first frame is on screen.

#include "host/early_start.h"
#include "host/startup_event.h"
#include "host/window_activation.h"

#include "core/support/local_zone.h"

#include <QApplication>
#include <QEvent>
#include <QLibrary>
#include <QWindow>

#include <cstdio>
#include <vector>

namespace {

// Watches the application's events for the first exposed top-level window; the frame is
// painted while that expose is handled, so the event is set right after it.
class FirstFrameWatcher : public QObject {
public:
    explicit FirstFrameWatcher(QString eventName)
        : m_eventName(std::move(eventName))
    {
        if (!m_eventName.isEmpty())
            qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Expose || m_armed)
            return false;
        auto *window = qobject_cast<QWindow *>(watched);
        if (!window || !window->isVisible() || !window->isExposed())
            return false;
        const Qt::WindowType type = window->type();
        if (type != Qt::Window && type != Qt::Dialog)
            return false;
        m_armed = true;
        QMetaObject::invokeMethod(
            this, [this] { signalFirstFrame(); }, Qt::QueuedConnection);
        return false;
    }

private:
    void signalFirstFrame()
    {
        qApp->removeEventFilter(this);
        if (!kav::host::StartupEvent::set(m_eventName))
            std::fprintf(stderr, "Kavrion: the start-up event could not be set\n");
    }

    QString m_eventName;
    bool m_armed = false;
};

} // namespace

int main(int argc, char **argv)
{
    // Before the warm-up threads read the environment.
    kav::pinLocalZoneFile();
    // QApplication takes its own options out of argv; the entry point gets them all.
    std::vector<char *> arguments(argv, argv + argc);
    arguments.push_back(nullptr);

    // See early_start.h: fontconfig reads its configuration while the application object is
    // made, and Qt's font list is built while the library loads.
    kav::host::FontConfigWarmUp fontConfig;
    QApplication app(argc, argv);
    kav::host::FontListWarmUp fontList(fontConfig);
    QCoreApplication::setOrganizationName(QStringLiteral("Kavrion"));
    QCoreApplication::setApplicationName(QStringLiteral("Kavrion"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KAVRION_VERSION));

    FirstFrameWatcher watcher(qEnvironmentVariable("KAVRION_STARTUP_EVENT"));
    kav::host::WindowActivation activation;
    activation.listen(QCoreApplication::applicationFilePath());

    QLibrary library(QCoreApplication::applicationDirPath() + QStringLiteral("/kavrion_app"));
    if (!library.load()) {
        std::fprintf(stderr, "Kavrion: %s\n", qPrintable(library.errorString()));
        return 1;
    }
    using EntryPoint = int (*)(int, char **);
    auto entry = reinterpret_cast<EntryPoint>(library.resolve("kavrion_main"));
    if (!entry) {
        std::fprintf(stderr, "Kavrion: %s\n", qPrintable(library.errorString()));
        return 1;
    }
    // The entry point sets the theme's fonts at once; the list must be whole by then.
    fontList.wait();
    return entry(int(arguments.size()) - 1, arguments.data());
}
