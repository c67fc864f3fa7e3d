// A child copy of this test binary writes to a real file and is killed at random
// moments; after each kill the file must be whole and its bookkeeping consistent.
#include "store_fixture_enrol.h"

#include "core/database/sync_store/server_event.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <map>

using namespace kav;
using namespace kav::test;
using namespace kav::test::enrol;

namespace {

// Set only in the child's environment; its value is the path of the file to write, and its absence
// makes the workload skip itself.
const char *const kChildFile = "KAV_CRASH_CHILD_FILE";
// Must stay equal to the suite and name of the workload test below. With a filter that matches
// nothing the child would end without printing "ready", and the parent would fail.
const char *const kChildTest = "CrashConsistency.ChildWorkload";

std::unique_ptr<EnrolDatabase> openFile(const QString &path)
{
    return std::make_unique<EnrolDatabase>(db::DatabaseExecutor::onFile(path));
}

// The query must return a column named id, since the rows are read by that name.
QStringList liveIds(EnrolDatabase &database, const QString &sql)
{
    return onWorker(database, [sql](db::Connection &c) {
        QStringList ids;
        for (const auto &row : c.select(sql))
            ids.append(row.text(QStringLiteral("id")));
        return ids;
    });
}

// One pulled page: server payments moving between the two plans, as deposits or not.
Json serverPage(const QStringList &plans, const QString &student, qint64 &revision)
{
    // The revision is advanced through the reference, four per page, so the caller's next page or
    // delivery goes on with unused numbers.
    Json page = Json::array();
    for (int i = 0; i < 4; ++i, ++revision) {
        // Eight ids are reused in turn, so later pages rewrite earlier payments. Revisions 1 and 9
        // both write srv-1: first 101 cents with the deposit note (1 % 3 is 1), then 102 cents
        // with "taksit" (9 % 3 is 0), which must take it out of the plan's deposit sum.
        const QString id = QStringLiteral("srv-%1").arg(revision % 8);
        Json payload{{"payment_id", toStd(id)},
                     {"student_id", toStd(student)},
                     {"enrollment_id", toStd(plans[int(revision % 2)])},
                     {"branch_id", toStd(kBranchA)},
                     {"amount_cents", 100 + revision % 7},
                     {"method", "cash"},
                     {"note", revision % 3 ? Json(toStd(kDepositNote)) : Json("taksit")},
                     {"_revision", revision}};
        // The event id holds the full revision, not the remainder, so two events for the same
        // payment still have different ids.
        Json event{{"id", toStd(QStringLiteral("evt-%1").arg(revision))},
                   {"aggregate_type", "payment"},
                   {"aggregate_id", toStd(id)},
                   {"event_type", revision % 8 < 4 ? "payment.created" : "payment.updated"},
                   {"payload", payload},
                   {"occurred_at", "2025-10-01T09:00:00Z"}};
        page.push_back(event);
    }
    return page;
}

// The invariants a kill must never break.
void checkFile(const QString &path, std::map<std::pair<QString, QString>, qint64> &revisions)
{
    // This first open after the kill is also where SQLite recovers what the dead process left
    // behind, so the checks below see the state the next start would see.
    auto executor = db::DatabaseExecutor::onFile(path);
    // Runs one query on the worker and waits for its number. The text and parameters are copied
    // into the job because it runs on another thread.
    auto count = [&](const QString &sql, const db::Params &params = {}) {
        return await(executor->run([sql, params](db::Connection &c) { return c.scalarInteger(sql, params); }));
    };
    EXPECT_EQ(await(executor->run([](db::Connection &c) {
                  return c.selectOne(QStringLiteral("PRAGMA quick_check"))->text(QStringLiteral("quick_check"));
              })),
              QStringLiteral("ok"));
    EXPECT_TRUE(await(executor->run([](db::Connection &c) {
                    return c.select(QStringLiteral("PRAGMA foreign_key_check"));
                })).empty());

    // Every local row has its event, every deletion its delete event, every event its row.
    for (const auto &[table, type] : {std::pair{QStringLiteral("payments"), QStringLiteral("payment")},
                                      std::pair{QStringLiteral("attendance"), QStringLiteral("attendance")},
                                      std::pair{QStringLiteral("enrollments"), QStringLiteral("enrollment")}}) {
        SCOPED_TRACE(table.toStdString());
        // Rows with an id starting "srv-" came from pulled pages, not from a local operation, so
        // they are not expected to have an outbox event.
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM %1 r WHERE r.id NOT LIKE 'srv-%' AND NOT EXISTS "
                                       "(SELECT 1 FROM outbox_events o WHERE o.aggregate_type = ? AND "
                                       "o.aggregate_id = r.id)")
                            .arg(table),
                        {type}),
                  0);
        // A deletion keeps its row and sets deleted_at, so a deleted row can still be matched with
        // its ".deleted" event. A kill between two separate commits would show up here as a row
        // without it.
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM %1 r WHERE r.id NOT LIKE 'srv-%' AND r.deleted_at IS "
                                       "NOT NULL AND NOT EXISTS (SELECT 1 FROM outbox_events o WHERE "
                                       "o.aggregate_type = ? AND o.aggregate_id = r.id AND o.event_type = ?)")
                            .arg(table),
                        {type, type + QStringLiteral(".deleted")}),
                  0);
        // The opposite direction: an event whose row is missing would mean the event was stored
        // without the change it describes.
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM outbox_events o WHERE o.aggregate_type = ? AND NOT "
                                       "EXISTS (SELECT 1 FROM %1 r WHERE r.id = o.aggregate_id)")
                            .arg(table),
                        {type}),
                  0);
    }
    // The stored deposit must equal the sum of the plan's live payments carrying the deposit note,
    // pulled ones included. COALESCE turns the NULL sum of a plan without such payments into 0.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM enrollments e WHERE e.deposit_cents <> (SELECT "
                                   "COALESCE(SUM(p.amount_cents), 0) FROM payments p WHERE p.enrollment_id = e.id "
                                   "AND p.deleted_at IS NULL AND p.note = ?)"),
                    {kDepositNote}),
              0);

    const auto rows = await(executor->run([](db::Connection &c) {
        return c.select(QStringLiteral("SELECT aggregate_type, aggregate_id, revision FROM sync_revisions"));
    }));
    for (const auto &row : rows) {
        const std::pair key{row.text(QStringLiteral("aggregate_type")), row.text(QStringLiteral("aggregate_id"))};
        const qint64 revision = db::FieldReader<qint64>::read(row.value(QStringLiteral("revision")));
        auto known = revisions.find(key);
        // A stored revision may stay or grow between rounds but not fall, as that would mean a
        // committed one was lost. A key seen for the first time has nothing to compare with and is
        // only recorded.
        if (known != revisions.end())
            EXPECT_GE(revision, known->second) << key.second.toStdString();
        revisions[key] = revision;
    }
    // Closed before returning, so the next round's child does not share the file with this
    // executor.
    await(executor->close());
}

} // namespace

// The child: store operations, pulled pages and delivery bookkeeping until it is killed.
TEST(CrashConsistency, ChildWorkload)
{
    const QByteArray path = qgetenv(kChildFile);
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as the child of AKilledWriterLeavesAWholeConsistentFile";
    auto database = openFile(QString::fromUtf8(path));
    // Sorted by id so that plans[0] and plans[1] are the same two plans in each round.
    const QStringList plans =
        liveIds(*database, QStringLiteral("SELECT id FROM enrollments WHERE deleted_at IS NULL ORDER BY id"));
    const QString student = liveIds(*database, QStringLiteral("SELECT id FROM students LIMIT 1")).value(0);
    ASSERT_EQ(plans.size(), 2);
    // Starts one above the highest stored revision, because the file already holds those of
    // earlier rounds and the parent checks that none goes down.
    qint64 revision = onWorker(*database, [](db::Connection &c) {
        return c.scalarInteger(QStringLiteral("SELECT COALESCE(MAX(revision), 0) + 1 FROM sync_revisions"));
    });

    // The loop has no end of its own; only the parent's kill stops it.
    for (int i = 0;; ++i) {
        AddPaymentInput in;
        in.amountCents = 100 + i % 50;
        in.enrollmentId = plans[i % 2];
        in.method = QStringLiteral("cash");
        // Each third payment is a deposit, starting with i = 0, so the plan's deposit total keeps
        // changing along with the payments.
        in.note = i % 3 ? QStringLiteral("taksit") : kDepositNote;
        in.paidAt = nowUtc();
        in.studentId = student;
        const QString paid = await(database->addPayment(in));
        // Runs at i = 1, 5, 9 and so on, on the payment just added: at i = 1 its amount goes from
        // 101 to 91.
        if (i % 4 == 1) {
            UpdatePaymentInput change;
            change.amountCents = 90 + i % 40;
            change.id = paid;
            change.method = QStringLiteral("card");
            change.paidAt = in.paidAt;
            await(database->updatePayment(change));
        }
        // Each second pass deletes the oldest live local payment. The one just added guarantees
        // that there is one, and with two added per deletion the live set keeps growing.
        if (i % 2 == 1) {
            const QStringList live = liveIds(
                *database, QStringLiteral("SELECT id FROM payments WHERE deleted_at IS NULL AND id NOT LIKE 'srv-%' "
                                          "ORDER BY rowid LIMIT 1"));
            await(database->deletePayment(live.value(0)));
        }
        MarkAttendanceInput mark;
        // The day runs from 1 to 28 and starts over. As 28 is even, i = 0 and i = 28 mark the same
        // day on the same plan, so existing marks are written again.
        mark.date = QDateTime(QDate(2025, 10, 1 + i % 28), QTime(12, 0), QTimeZone::utc());
        mark.enrollmentId = plans[i % 2];
        mark.hours = i % 5 == 4 ? -1 : i % 5;
        mark.studentId = student;
        await(database->markAttendance(mark));
        if (i % 3 == 2)
            await(database->applyRemoteEvents(serverPage(plans, student, revision)));
        // Delivers at most 20 of the pending events and spends one revision on them, which the
        // next pulled page then cannot reuse.
        if (i % 4 == 3) {
            QStringList ids;
            for (const auto &event : await(database->pendingEvents()))
                ids.append(event.id);
            await(database->markEventsDelivered(ids.mid(0, 20), revision++));
        }
        // Ready once a pulled page and a delivery are in the file, however slow the machine:
        // every kill after it leaves revisions for the next check to compare.
        if (i == 3) {
            // Standard output is a pipe here and therefore buffered; without the flush the parent
            // would wait for a line that stays in the child.
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
    }
}

TEST(CrashConsistency, AKilledWriterLeavesAWholeConsistentFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kavrion.sqlite"));
    {
        auto database = openFile(path);
        const QString student = newStudent(*database);
        // The child asserts exactly two live plans, so these two saves and that check belong
        // together.
        await(database->saveEnrollment(planInput(student, 10, 100000000, 5000)));
        await(database->saveEnrollment(planInput(student, 10, 100000000)));
        await(database->close());
    }
    // Kept outside the loop so that each round is compared with the revisions the rounds before it
    // left in the same file.
    std::map<std::pair<QString, QString>, qint64> revisions;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildFile), path);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=") + QString::fromLatin1(kChildTest)});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray out;
        // Ends on the ready line, on the child's exit or after 30 seconds without output; the
        // assertion below tells the first from the other two.
        while (!out.contains("ready\n") && child.state() == QProcess::Running && child.waitForReadyRead(30000))
            out += child.readAllStandardOutput();
        ASSERT_TRUE(out.contains("ready\n")) << out.toStdString() << child.readAllStandardError().toStdString();
        // A random moment of its work.
        QThread::msleep(QRandomGenerator::global()->bounded(20, 400));
        // On Unix this is SIGKILL, so no destructor, rollback or close runs in the child.
        child.kill();
        child.waitForFinished();
        out += child.readAllStandardOutput();
        // A skipped or failed workload exits normally. Requiring a crash exit keeps such a round
        // from passing as a survived kill.
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the child stopped by itself:\n" << out.toStdString();
        checkFile(path, revisions);
    }
    // With no revisions recorded the comparison between rounds would have passed without comparing
    // anything.
    EXPECT_FALSE(revisions.empty());
}
