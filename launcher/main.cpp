// The launcher: checks the installation, brings a running application forward or starts
// the desktop host program beside it, and ends with the host's exit code.

#include "launcher/launch_sequence.h"

#include <QApplication>
#include <QFile>

#include <memory>

int main(int argc, char **argv)
{
    // The tail goes to the host unchanged, before the toolkit takes its own options out.
    QStringList tail;
    for (int i = 1; i < argc; ++i)
        tail << QFile::decodeName(argv[i]);

    // The installation check shows nothing, so it needs no display.
    std::unique_ptr<QCoreApplication> app;
    if (kav::launcher::isCheckMode(tail))
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    return kav::launcher::runLauncher(*app, kav::launcher::LauncherFolder(), tail);
}
