// kavrion-large-centre: writes a large centre's database, alone or as a profile the
// application opens against the local stand-in.
#include "bench/large_centre.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

// The defaults quoted here repeat the initialisers of LargeCentreOptions, so a change to one needs
// the same change in the other. The text goes to stdout for --help and to stderr after a usage
// error.
const char *kUsage = R"(Usage: kavrion-large-centre (--out FILE | --profile FOLDER) [options]

Writes a large centre (one branch) into a new database file through the
application's own schema.

  --out FILE          the database file to create
  --profile FOLDER    a profile: the database at FOLDER/share/Kavrion/Kavrion/kavrion.sqlite,
                      photos beside it; start the application with
                      XDG_DATA_HOME=FOLDER/share XDG_CONFIG_HOME=FOLDER/config
  --students N        default 20000
  --plans N           default 40000 (spread over the students in turn)
  --payments N        default 100000
  --marks N           attendance marks, default 600000
  --calendars PERCENT of the plans that are not open-ended, the share with a calendar
                      of dated lessons (default 20)
  --photos            a small JPEG per student
  --today YYYY-MM-DD  payments in the year up to this day (default: today)
  --seed N            default 53; the same options give the same rows
)";

// Ends the process with status 2 on a refused value, so callers need no error check. The upper
// bound of 100000000 fits an int, which keeps the final cast lossless.
int number(const char *text)
{
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // strtol leaves `end` at the first character it could not use: for "12x" that is the x, and
    // the value is refused. A number too large for long comes back as LONG_MAX, which the upper
    // bound refuses too.
    if (!end || *end || value < 0 || value > 100000000) {
        std::fprintf(stderr, "kavrion-large-centre: not a count: %s\n", text);
        std::exit(2);
    }
    return int(value);
}

} // namespace

// Returns 0 after writing or --help, 1 when the writing throws, and 2 for a usage error.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    kav::bench::LargeCentreOptions options;
    QString out, profile;
    const QStringList args = app.arguments();
    // Starts at 1 because args[0] is the program. When an option is repeated, the later value
    // replaces the earlier one.
    for (int i = 1; i < args.size(); ++i) {
        const QString arg = args[i];
        // Takes the argument after the option and moves `i` onto it, so the loop does not read it
        // as an option: with `--plans 500`, `i` ends on 500 and the next round starts after it.
        // Call it once per option. The returned bytes live until the end of the calling statement,
        // long enough for number() to read them.
        auto value = [&]() -> QByteArray {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "kavrion-large-centre: %s needs a value\n", qPrintable(arg));
                std::exit(2);
            }
            return args[++i].toUtf8();
        };
        if (arg == QLatin1String("--out"))
            out = QString::fromUtf8(value());
        else if (arg == QLatin1String("--profile"))
            profile = QString::fromUtf8(value());
        else if (arg == QLatin1String("--students"))
            options.students = number(value().constData());
        else if (arg == QLatin1String("--plans"))
            options.plans = number(value().constData());
        else if (arg == QLatin1String("--payments"))
            options.payments = number(value().constData());
        else if (arg == QLatin1String("--marks"))
            options.marks = number(value().constData());
        else if (arg == QLatin1String("--calendars"))
            options.calendarPercent = std::min(number(value().constData()), 100);
        else if (arg == QLatin1String("--photos"))
            options.photos = true;
        else if (arg == QLatin1String("--seed"))
            options.seed = std::uint64_t(number(value().constData()));
        else if (arg == QLatin1String("--today")) {
            options.today = QDate::fromString(QString::fromUtf8(value()), Qt::ISODate);
            // A day that does not exist, such as 2023-02-30, also gives an invalid date and stops
            // here.
            if (!options.today.isValid()) {
                std::fprintf(stderr, "kavrion-large-centre: --today needs YYYY-MM-DD\n");
                return 2;
            }
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "kavrion-large-centre: unknown option %s\n%s", qPrintable(arg), kUsage);
            return 2;
        }
    }
    // The two sides are equal when both options are missing or both are given, so exactly one
    // passes. The check waits until all arguments are read, which leaves their order free.
    if (out.isEmpty() == profile.isEmpty()) {
        std::fprintf(stderr, "kavrion-large-centre: give either --out or --profile\n%s", kUsage);
        return 2;
    }
    if (!profile.isEmpty()) {
        // Where the application keeps its data under that XDG_DATA_HOME.
        const QString folder = QDir(profile).absoluteFilePath(QStringLiteral("share/Kavrion/Kavrion"));
        out = QDir(folder).filePath(QStringLiteral("kavrion.sqlite"));
        QDir().mkpath(QDir(profile).absoluteFilePath(QStringLiteral("config")));
        options.photoFolder = QDir(folder).filePath(QStringLiteral("student_photos"));
    } else {
        // The folder is set even without --photos; `options.photos` decides whether pictures are
        // written.
        options.photoFolder = QDir(QFileInfo(out).absolutePath()).filePath(QStringLiteral("student_photos"));
    }
    try {
        const kav::bench::LargeCentreCounts c = kav::bench::writeLargeCentre(out, options);
        // The file size is read after writeLargeCentre has returned; 52428800 bytes print as 50.0
        // MiB.
        std::printf("%s: %d students, %d guardians, %d plans (%d with a calendar), %d payments, %d marks, "
                    "%d photos; %.1f MiB\n",
                    qPrintable(out), c.students, c.guardians, c.plans, c.calendars, c.payments, c.marks, c.photos,
                    double(QFileInfo(out).size()) / (1024.0 * 1024.0));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kavrion-large-centre: %s\n", e.what());
        return 1;
    }
    return 0;
}
