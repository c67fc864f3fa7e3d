// A stand-in for the desktop host program in the launcher's tests. It notes each start in
// runs.txt beside it (start-up event name, working folder, arguments) and behaves as the
// line of plan.txt for that start says (the last line repeats):
//   exit N        ends with N, no first frame
//   exit N go     as exit N, but only once go.txt exists beside it
//   frame exit N  sets the start-up event, then ends with N
//   frame kill    sets the start-up event, then is killed by SIGKILL
//   window        shows a window, sets the event, raises it on activation; ends with the
//                 number written into quit.txt
//   nowindow      as window, but shows no window and sets no event
// Once it listens for activation it writes listening.txt; each activation adds to
// activations.txt.

#include "host/startup_event.h"
#include "host/window_activation.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <csignal>

namespace {

QString besideMe(const QString &name)
{
    return QCoreApplication::applicationDirPath() + u'/' + name;
}

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void appendLine(const QString &path, const QString &line)
{
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString eventName = qEnvironmentVariable("KAVRION_STARTUP_EVENT");
    const QStringList arguments = QCoreApplication::arguments().mid(1);

    const qsizetype run = readLines(besideMe(QStringLiteral("runs.txt"))).size();
    appendLine(besideMe(QStringLiteral("runs.txt")),
               eventName + u'\t' + QDir::currentPath() + u'\t' + arguments.join(u' '));
    const QStringList plan = readLines(besideMe(QStringLiteral("plan.txt")));
    const QStringList step = plan.isEmpty() ? QStringList{} : plan.at(std::min(run, plan.size() - 1)).split(u' ');

    if (step.value(0) == QStringLiteral("exit") && step.value(2) != QStringLiteral("go"))
        return step.value(1).toInt();
    if (step.value(0) == QStringLiteral("frame")) {
        kav::host::StartupEvent::set(eventName);
        if (step.value(1) == QStringLiteral("kill"))
            ::raise(SIGKILL);
        return step.value(2).toInt();
    }

    if (step.value(0) == QStringLiteral("exit")) {
        QTimer go;
        QObject::connect(&go, &QTimer::timeout, [&step] {
            if (QFile::exists(besideMe(QStringLiteral("go.txt"))))
                QCoreApplication::exit(step.value(1).toInt());
        });
        go.start(20);
        return app.exec();
    }

    kav::host::WindowActivation activation;
    QObject::connect(&activation, &kav::host::WindowActivation::activated,
                     [] { appendLine(besideMe(QStringLiteral("activations.txt")), QStringLiteral("activated")); });
    if (activation.listen(QCoreApplication::applicationFilePath()))
        appendLine(besideMe(QStringLiteral("listening.txt")), QStringLiteral("listening"));
    QWidget window;
    if (step.value(0) == QStringLiteral("window")) {
        window.setWindowTitle(QStringLiteral("Fake host"));
        window.show();
        QTimer::singleShot(0, [eventName] { kav::host::StartupEvent::set(eventName); });
    }
    QTimer quit;
    QObject::connect(&quit, &QTimer::timeout, [] {
        const QStringList code = readLines(besideMe(QStringLiteral("quit.txt")));
        if (!code.isEmpty())
            QCoreApplication::exit(code.first().toInt());
    });
    quit.start(20);
    return app.exec();
}
