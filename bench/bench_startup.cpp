// Time from process start to the first frame, offscreen: the desktop host program
// loading the application against a database of 5,000 students with a stored session,
// versus a bare Qt window (bench_bare_window, a program that links Qt alone) measured
// in the same run, pair by pair. Also the CPU each process used up to its first
// frame: all its threads, and its main thread alone. The quoted figure is the ratio.
#include "bench/bench_support.h"
#include "core/auth/auth_repository.h"
#include "core/database/app_database.h"
#include "core/database/schema/reference_tables.h"
#include "core/support/text_util.h"
#include "core/support/time_util.h"
#include "credential_store/credential_store.h"
#include "host/startup_event.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kStudents = 5000;

using kav::bench::wait;

// A user's home of its own: the database with 5,000 students and a stored session,
// so the application starts signed in (offline, with the cached user).
struct Home {
    QTemporaryDir folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    Home()
    {
        const QString data = folder.filePath(QStringLiteral("data"));
        const QString config = folder.filePath(QStringLiteral("config"));
        environment.insert(QStringLiteral("HOME"), folder.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // This process resolves the same folders as the application will.
        qputenv("XDG_DATA_HOME", data.toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
        QCoreApplication::setOrganizationName(QStringLiteral("Kavrion"));
        QCoreApplication::setApplicationName(QStringLiteral("Kavrion"));
        const QString support = QDir(data).filePath(QStringLiteral("Kavrion/Kavrion"));
        QDir().mkpath(support);

        kav::AppDatabase database([support] { return support; });
        wait(database.executor().run([](kav::db::Connection &c) {
            kav::db::Transaction tx(c);
            const QString branch = QString::fromLatin1(kav::db::kCentralBranchId);
            for (int i = 0; i < kStudents; ++i)
                c.execute(QStringLiteral("INSERT INTO students (id, branch_id, first_name, last_name, phone,"
                                         " created_at, updated_at) VALUES (?, ?, ?, ?, ?, 0, 0)"),
                          {kav::newUuid(), branch, QStringLiteral("Öğrenci %1").arg(i), QStringLiteral("Yılmaz"),
                           QStringLiteral("+90532%1").arg(1000000 + i)});
            tx.commit();
        }));
        wait(database.close());

        kav::CredentialStore::registerWith();
        kav::CredentialStore &store = kav::CredentialStore::instance();
        const kav::AuthUser user{QStringLiteral("8f2c1a52-0d4b-4c1e-9a57-2f4f1c0e9b11"),
                                 QStringLiteral("Ayşe Kaya"),
                                 QStringLiteral("ayse.kaya@example.com"),
                                 std::nullopt,
                                 QStringLiteral("superadmin"),
                                 {QString::fromLatin1(kav::db::kCentralBranchId)},
                                 {}};
        wait(store.write(kav::AuthRepository::tokenKey, QStringLiteral("bench-token")));
        wait(store.write(kav::AuthRepository::userKey, user.toJsonText()));
        wait(store.write(kav::AuthRepository::expiresAtKey, kav::isoUtc(QDateTime::currentDateTimeUtc().addDays(30))));
    }
};

Home &home()
{
    static Home h;
    return h;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The CPU a running process has used so far, in ms: every thread, exited ones
// included (/proc/PID/stat, in clock ticks), and its main thread alone (schedstat, in
// nanoseconds). Negative when unreadable.
struct ProcessCpu {
    double allMs = -1;
    double mainMs = -1;
};

ProcessCpu cpuOf(qint64 pid)
{
    ProcessCpu cpu;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            cpu.allMs = (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    }
    QFile schedstat(QStringLiteral("/proc/%1/task/%1/schedstat").arg(pid));
    if (schedstat.open(QIODevice::ReadOnly))
        cpu.mainMs = schedstat.readAll().split(' ').first().toDouble() / 1e6;
    return cpu;
}

struct FirstFrame {
    // From starting the program to its first frame; negative on failure.
    double ms = -1;
    ProcessCpu cpu;
};

// Starts the program and waits for its first frame. The host program sets the named
// start-up event; the bare window writes to the event's FIFO directly.
FirstFrame firstFrame(const QString &program)
{
    const QString name = QStringLiteral("Kavrion.Bench.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto event = kav::host::StartupEvent::create(name);
    if (!event)
        return {};
    QProcessEnvironment environment = home().environment;
    environment.insert(QStringLiteral("KAVRION_STARTUP_EVENT"), name);
    environment.insert(QStringLiteral("BENCH_FIRST_FRAME_FIFO"), event->path());
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    FirstFrame frame;
    if (event->wait(60000)) {
        frame.ms = double(timer.nsecsElapsed()) / 1e6;
        frame.cpu = cpuOf(process.processId());
    }
    process.kill();
    process.waitForFinished(10000);
    return frame;
}

void BM_FirstFrame(benchmark::State &state)
{
    const QString host = QStringLiteral(KAV_BIN_DIR "/Kavrion");
    const QString bareWindow = QStringLiteral(KAV_BARE_WINDOW);
    if (!QFileInfo(host).isExecutable() || !QFileInfo(bareWindow).isExecutable()) {
        state.SkipWithError("build the Kavrion and bench_bare_window targets first");
        return;
    }
    home();
    std::vector<double> bares, apps, ratios, bareCpu, appCpu, appMainCpu;
    for (auto _ : state) {
        const FirstFrame bare = firstFrame(bareWindow);
        const FirstFrame app = firstFrame(host);
        if (bare.ms < 0 || app.ms < 0) {
            state.SkipWithError("no first frame reported");
            return;
        }
        bares.push_back(bare.ms);
        apps.push_back(app.ms);
        ratios.push_back(app.ms / bare.ms);
        bareCpu.push_back(bare.cpu.allMs);
        appCpu.push_back(app.cpu.allMs);
        appMainCpu.push_back(app.cpu.mainMs);
        state.SetIterationTime(app.ms / 1000);
    }
    // The machine is shared: each pair runs back to back, and the median pair is the figure.
    state.counters["median_bare_ms"] = median(bares);
    state.counters["median_kavrion_ms"] = median(apps);
    state.counters["median_ratio"] = median(ratios);
    // CPU up to the first frame (every thread; the main thread alone for ours).
    state.counters["median_bare_cpu_ms"] = median(bareCpu);
    state.counters["median_kavrion_cpu_ms"] = median(appCpu);
    state.counters["median_kavrion_main_cpu_ms"] = median(appMainCpu);
}
BENCHMARK(BM_FirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

} // namespace

int main(int argc, char **argv)
{
    return kav::bench::runBenchmarks(argc, argv);
}
