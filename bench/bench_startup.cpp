// Time from process start to the first frame, offscreen: the desktop host program
// loading the application against a database of 5,000 students with a stored session,
// versus a bare Qt window measured in the same run. The quoted figure is the ratio.
#include "bench/bench_support.h"
#include "core/auth/auth_repository.h"
#include "core/database/app_database.h"
#include "core/database/schema/reference_tables.h"
#include "core/support/text_util.h"
#include "core/support/time_util.h"
#include "credential_store/credential_store.h"
#include "host/startup_event.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QWidget>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kStudents = 5000;
const char *const kBareWindowOption = "--bare-window";

// The bare baseline: one empty top-level window that reports its first frame the
// way the host program does.
class FirstFrame : public QObject {
public:
    explicit FirstFrame(QString name)
        : m_name(std::move(name))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = qobject_cast<QWindow *>(watched);
        if (m_armed || event->type() != QEvent::Expose || !window || !window->isExposed())
            return false;
        m_armed = true;
        QMetaObject::invokeMethod(
            this, [this] { kav::host::StartupEvent::set(m_name); }, Qt::QueuedConnection);
        return false;
    }

private:
    QString m_name;
    bool m_armed = false;
};

int runBareWindow(int argc, char **argv)
{
    QApplication app(argc, argv);
    FirstFrame frame(qEnvironmentVariable("KAVRION_STARTUP_EVENT"));
    QWidget window;
    window.resize(1280, 800);
    window.show();
    return QApplication::exec();
}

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

// Milliseconds from starting the program to its first frame; negative on failure.
double firstFrameMs(const QString &program, const QStringList &arguments)
{
    const QString name = QStringLiteral("Kavrion.Bench.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto event = kav::host::StartupEvent::create(name);
    if (!event)
        return -1;
    QProcessEnvironment environment = home().environment;
    environment.insert(QStringLiteral("KAVRION_STARTUP_EVENT"), name);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    const bool shown = event->wait(60000);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    process.kill();
    process.waitForFinished(10000);
    return shown ? ms : -1;
}

void BM_FirstFrame(benchmark::State &state)
{
    const QString host = QStringLiteral(KAV_BIN_DIR "/Kavrion");
    if (!QFileInfo(host).isExecutable()) {
        state.SkipWithError("build the Kavrion target first");
        return;
    }
    home();
    double bareTotal = 0, appTotal = 0;
    std::vector<double> bares, apps, ratios;
    for (auto _ : state) {
        const double bare =
            firstFrameMs(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kBareWindowOption)});
        const double app = firstFrameMs(host, {});
        if (bare < 0 || app < 0) {
            state.SkipWithError("no first frame reported");
            return;
        }
        bareTotal += bare;
        appTotal += app;
        bares.push_back(bare);
        apps.push_back(app);
        ratios.push_back(app / bare);
        state.SetIterationTime(app / 1000);
    }
    const double n = double(state.iterations());
    state.counters["bare_ms"] = bareTotal / n;
    state.counters["kavrion_ms"] = appTotal / n;
    state.counters["ratio"] = appTotal / bareTotal;
    // The machine is shared: each pair runs back to back, and the median pair is the figure.
    state.counters["median_bare_ms"] = median(bares);
    state.counters["median_kavrion_ms"] = median(apps);
    state.counters["median_ratio"] = median(ratios);
}
BENCHMARK(BM_FirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], kBareWindowOption) == 0)
        return runBareWindow(argc, argv);
    return kav::bench::runBenchmarks(argc, argv);
}
