/*
 * Runs a one-time self-test behind a small page and shows its verdict. The first paint event
 * queues run(), which awaits the memory probe and, once that has passed, the version reader, under
 * separate time limits. It then hands the JSON report to the writer, stores its own copy and lets
 * showVerdict() swap the spinner for an icon. Success needs both a passed probe and a completed
 * write. The clock, probe and reader fall back to built-in ones when the options give none,
 * whereas a missing writer counts as a failed write.
 */
#include "app/compatibility_check_app.h"

#include "app/progress_indicator.h"
#include "core/auth/time_limit.h"
#include "core/database/app_database.h"
#include "core/support/clock.h"
#include "core/support/errors.h"
#include "core/widgets/theme.h"

#include "build_settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace kav {

namespace {

// One short name per kind of failure that stopped the memory probe.
QString failureType(std::exception_ptr error)
{
    // Rethrown so that the catch clauses can sort the error by its type. The pointer must not be
    // null; run() calls this from inside a catch block, where an exception is current.
    try {
        std::rethrow_exception(error);
    } catch (const SqliteError &) {
        return QStringLiteral("sqlite_error");
    } catch (const StateError &) {
        return QStringLiteral("state_error");
    } catch (...) {
        return QStringLiteral("other");
    }
}

// Draws on 96 x 96 device pixels for a 48 x 48 icon. The coordinates below are in the 48-pixel
// space: the circle spans 3 to 45, which leaves a margin of 3 on every side.
QPixmap verdictIcon(bool success)
{
    const int size = 48;
    const qreal ratio = 2;
    QPixmap pixmap(int(size * ratio), int(size * ratio));
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined, so the area outside the circle has to be cleared
    // first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = QColor::fromRgba(success ? colors::green600 : colors::red600);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    QPen mark(Qt::white, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (success) {
        // A ticked circle.
        painter.drawEllipse(QRectF(3, 3, 42, 42));
        painter.setPen(mark);
        // drawPath() fills as well as strokes, so the brush is taken away to leave the bare line
        // of the tick.
        painter.setBrush(Qt::NoBrush);
        QPainterPath tick;
        tick.moveTo(14, 24.5);
        tick.lineTo(21, 31.5);
        tick.lineTo(34, 17);
        painter.drawPath(tick);
    } else {
        // An error sign: an exclamation mark in a circle.
        painter.drawEllipse(QRectF(3, 3, 42, 42));
        painter.setPen(mark);
        painter.drawLine(QPointF(24, 13), QPointF(24, 27));
        // The pen's round cap turns this single point into a dot 4.5 wide.
        painter.drawPoint(QPointF(24, 34.5));
    }
    painter.end();
    return pixmap;
}

} // namespace

// Builds the page in its running state, with spinner and message visible and the icon hidden. No
// test starts here; that waits for paintEvent().
CompatibilityCheckApp::CompatibilityCheckApp(Options options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_spinner(new CircularProgressIndicator(40, this))
    , m_icon(new QLabel(this))
    , m_message(new QLabel(runningMessage, this))
{
    setObjectName(QStringLiteral("compatibility-check"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The page's top bar.
    auto *bar = new QLabel(title, this);
    bar->setObjectName(QStringLiteral("compatibility-title"));
    bar->setFont(Theme::font(typeSize::title, QFont::DemiBold));
    bar->setContentsMargins(spacing::lg, spacing::md, spacing::lg, spacing::md);
    // A label does not paint its background by default; without this the Window colour set below
    // would not show.
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Window, Theme::scheme().surfaceContainer);
    barPalette.setColor(QPalette::WindowText, Theme::scheme().onSurface);
    bar->setPalette(barPalette);
    bar->setAccessibleName(title);
    outer->addWidget(bar);

    auto *body = new QWidget(this);
    auto *rows = new QVBoxLayout(body);
    auto *centre = new QHBoxLayout;
    auto *column = new QWidget(body);
    column->setMaximumWidth(560);
    auto *layout = new QVBoxLayout(column);
    layout->setSpacing(spacing::lg);
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_icon->setObjectName(QStringLiteral("compatibility-icon"));
    m_icon->setFixedSize(48, 48);
    // A hidden widget takes no room in the layout, so the icon later appears where the spinner
    // was.
    m_icon->hide();
    layout->addWidget(m_icon, 0, Qt::AlignHCenter);
    m_message->setObjectName(QStringLiteral("compatibility-message"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setFont(Theme::font(typeSize::title, QFont::Medium));
    m_message->setAccessibleName(m_message->text());
    layout->addWidget(m_message);
    auto *note = new QLabel(privacyNote, column);
    note->setObjectName(QStringLiteral("compatibility-note"));
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    Theme::setTextRole(note, TextRole::Muted);
    note->setAccessibleName(privacyNote);
    layout->addWidget(note);
    // As wide as the window allows, up to 560 pixels, in the middle.
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centre->addStretch(1);
    // The large stretch gives the column nearly all the width until its maximum stops it; the side
    // stretches share the rest. Margins aside, a width of 1000 becomes 220, 560 and 220.
    centre->addWidget(column, 1000);
    centre->addStretch(1);
    rows->addStretch(1);
    rows->addLayout(centre);
    rows->addStretch(1);
    outer->addWidget(body, 1);
}

QString CompatibilityCheckApp::message() const
{
    return m_message->text();
}

void CompatibilityCheckApp::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // The test starts once, after the first frame has been drawn.
    if (m_started)
        return;
    // Set before the timer starts, so repaints during the test cannot queue a second run.
    m_started = true;
    // Runs from the event loop once this paint event has returned, and not at all if the page is
    // destroyed first. Nobody awaits the task, so the outcome is announced through finished().
    QTimer::singleShot(0, this, [this] { run(); });
}

// Queries a fresh in-memory database and closes it whether or not the query worked. It uses no
// member of the page, so it can go on after the page is gone.
QCoro::Task<> CompatibilityCheckApp::probeMemoryDatabase()
{
    // Given as its executor: no access checks, never the user's file.
    auto database = std::make_shared<AppDatabase>(db::DatabaseExecutor::inMemory());
    // Kept for later because co_await is not allowed inside a catch block, and the close below
    // must be awaited before the error goes on.
    std::exception_ptr failure;
    try {
        const qint64 ok = co_await database->executor().run([](db::Connection &c) {
            const std::vector<db::ResultRow> rows = c.select(QStringLiteral("SELECT 1 AS ok"));
            if (rows.size() != 1)
                throw StateError(QStringLiteral("memory_probe_failed"));
            return rows.front().integer(QStringLiteral("ok"));
        });
        if (ok != 1)
            throw StateError(QStringLiteral("memory_probe_failed"));
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed close is dropped: it neither hides the query's own error nor turns a good answer
    // into a failure.
    try {
        co_await database->close();
    } catch (...) {
    }
    if (failure)
        std::rethrow_exception(failure);
}

// An empty version is an error here; run() catches it and reports "version_unavailable".
QCoro::Task<CompatibilityCheckApp::HostVersion> CompatibilityCheckApp::readHostVersion()
{
    // The host program names its version when it creates the application object.
    const QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        throw StateError(QStringLiteral("version_unavailable"));
    co_return HostVersion{version, QString::fromLatin1(build::appBuildNumber)};
}

QCoro::Task<> CompatibilityCheckApp::run()
{
    // The page may be destroyed during any await below. Whatever the test needs from m_options is
    // therefore copied first, and no member is touched again until this pointer has been checked.
    QPointer<CompatibilityCheckApp> self(this);
    Clock &clock = m_options.clock ? *m_options.clock : Clock::system();
    std::function<QCoro::Task<>()> probe = m_options.memoryProbe;
    if (!probe)
        probe = &CompatibilityCheckApp::probeMemoryDatabase;
    std::function<QCoro::Task<HostVersion>()> readVersion = m_options.readVersion;
    if (!readVersion)
        readVersion = &CompatibilityCheckApp::readHostVersion;
    ReportWriter onReport = m_options.onReport;
    QElapsedTimer stopwatch;
    stopwatch.start();

    Json report = Json::object();
    report["first_frame"] = true;
    report["customer_database_accessed"] = false;
    report["native_caption"] = m_options.nativeCaption;
    // Stays false unless the probe passes, so a timeout or an exception needs no further step.
    report["sqlite_memory"] = false;

    // A probe that outlives its limit goes on and closes its database when it ends.
    bool probePassed = false;
    try {
        const auto done = co_await awaitWithin(clock, memoryProbeLimitMs, probe());
        if (done)
            probePassed = true;
        else
            report["failure_type"] = "timeout";
    } catch (...) {
        report["failure_type"] = toStd(failureType(std::current_exception()));
    }
    // After a failed probe the version is not read, and the report holds neither a version nor
    // "version_unavailable".
    if (probePassed) {
        report["sqlite_memory"] = true;
        std::optional<HostVersion> version;
        try {
            const auto read = co_await awaitWithin(clock, versionLimitMs, readVersion());
            if (read)
                version = *read;
        } catch (...) {
        }
        // A version that cannot be read does not fail the test.
        if (version) {
            report["version"] = toStd(version->version);
            report["build"] = toStd(version->build);
        } else {
            report["version_unavailable"] = true;
        }
    }
    // Covers the probe and the version read but not the writing. A probe that passes just inside
    // 25000 ms, followed by a version timeout at 3000 ms, gives about 28000.
    report["elapsed_ms"] = stopwatch.elapsed();

    bool writeFailed = false;
    try {
        if (!onReport)
            throw StateError(QStringLiteral("no report writer"));
        co_await onReport(report);
    } catch (...) {
        writeFailed = true;
    }
    // Added after the writer was given its copy, so this entry appears in the page's own report
    // alone.
    if (writeFailed)
        report["report_write_failed"] = true;
    // The report has been handed over even if the page is gone; the rest needs the page.
    if (!self)
        co_return;
    m_report = std::move(report);
    m_verdict = probePassed && !writeFailed ? Verdict::Success : Verdict::Failure;
    showVerdict();
    // Emitted last, so that slots find the verdict, report and message already in place.
    Q_EMIT finished();
}

// Reads m_verdict, which run() must set first; any value but Success, None included, shows the
// failure.
void CompatibilityCheckApp::showVerdict()
{
    const bool success = m_verdict == Verdict::Success;
    m_spinner->hide();
    m_icon->setPixmap(verdictIcon(success));
    m_icon->show();
    m_message->setText(success ? successMessage : failureMessage);
    // The accessible name does not follow the text, so without this it would keep the running
    // message.
    m_message->setAccessibleName(m_message->text());
}

} // namespace kav
