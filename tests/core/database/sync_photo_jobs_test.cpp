/*
 * Follows student photos from a server event to a stored file name. Applying a photo event leaves
 * a row in sync_media_jobs, pendingMediaJobs hands out the open ones, and each then ends in
 * completeMediaJob or recordMediaFailure. A job belongs to whoever was signed in when its event
 * was applied, so the tests sign in before applying events when the owner matters. The attempt
 * count decides a job's place in the next batch.
 */
#include "sync_fixture.h"

using namespace kav;
using namespace kav::test;
using namespace kav::test::sync;

namespace {

// The payload is the same for all events, so jobs differ only by event id and student.
Json photoEvent(const QString &eventId, const QString &studentId)
{
    return serverEvent(eventId, QStringLiteral("student"), studentId, QStringLiteral("student.photo_updated"),
                       parseJson(R"({"photo_key":"key","photo_sha256":"00"})"));
}

// Keeps the order of the batch, which several tests check. A job without an id makes at() throw
// and so fails the test.
QStringList jobIds(const std::vector<Json> &jobs)
{
    QStringList ids;
    for (const Json &job : jobs)
        ids << fromStd(job.at("id").get<std::string>());
    return ids;
}

// A job is open as long as completed_at is NULL. lastError is empty until a failure has been
// recorded.
struct JobRow {
    qint64 attempts;
    bool open;
    std::optional<QString> lastError;
};

// Reads the table directly, whoever owns the job and whether or not it is closed, so tests can
// look at jobs that pendingMediaJobs would hold back. The row must exist.
JobRow jobRow(StoreDatabase &database, const QString &eventId)
{
    return onWorker(database, [eventId](db::Connection &c) {
        const auto row = c.selectOne(QStringLiteral("SELECT attempt_count, completed_at IS NULL AS open, last_error "
                                                    "FROM sync_media_jobs WHERE event_id = ?"),
                                     {eventId});
        return JobRow{row->integer(QStringLiteral("attempt_count")), row->integer(QStringLiteral("open")) != 0,
                      row->optionalText(QStringLiteral("last_error"))};
    });
}

} // namespace

// Of 55 jobs, two get failures and 53 stay at zero attempts. Those 53 already overfill a batch of
// 50, so neither failed job can appear in it.
TEST(PhotoJobs, OpenJobsComeFewestAttemptsFirstAtMostFifty)
{
    auto database = seededDatabase();
    Json page = Json::array();
    // Two digits with a leading zero make the ids sort as text in the order they were created,
    // job-00 to job-54.
    for (int i = 0; i < 55; ++i)
        page.push_back(
            photoEvent(QStringLiteral("job-%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("stu-j%1").arg(i)));
    applyEvents(*database, page);
    for (int i = 0; i < 3; ++i)
        await(database->recordMediaFailure(QStringLiteral("job-00"), QStringLiteral("ağ hatası")));
    await(database->recordMediaFailure(QStringLiteral("job-02"), QStringLiteral("ağ hatası")));

    const auto jobs = await(database->pendingMediaJobs());
    ASSERT_EQ(jobs.size(), 50u);
    const QStringList order = jobIds(jobs);
    // job-00 has three attempts and job-02 has one, so the batch starts with 01, 03 and 04.
    EXPECT_EQ(order.mid(0, 3),
              (QStringList{QStringLiteral("job-01"), QStringLiteral("job-03"), QStringLiteral("job-04")}));
    EXPECT_FALSE(order.contains(QStringLiteral("job-00")));
    EXPECT_FALSE(order.contains(QStringLiteral("job-02")));
    EXPECT_EQ(jobs[0], page[1]) << "a job is its whole server event";
    EXPECT_EQ(jobRow(*database, QStringLiteral("job-00")).lastError, QStringLiteral("ağ hatası"));
}

// The first test has nobody signed in either and still gets jobs from the seeded database. On a
// file database the same situation must give none, even though a job is stored.
TEST(PhotoJobs, NobodySignedInOnTheRealFileSeesNoJobs)
{
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    // Raw SQL puts the job in without an event or a sign-in, so there is something to hold back.
    onWorker(*database, [](db::Connection &c) {
        c.execute(QStringLiteral("INSERT INTO sync_media_jobs(event_id, student_id, owner_id, event_json) VALUES "
                                 "('e', 's', '', '{\"id\":\"e\"}')"));
    });
    EXPECT_TRUE(await(database->pendingMediaJobs()).empty());
}

TEST(PhotoJobs, CompletingSetsThePhotoAndClosesTheJob)
{
    auto database = seededDatabase();
    // Signing in comes first so that usr-9 owns the job. The student is in kBranchA, which this
    // user may read.
    signIn(*database, QStringLiteral("usr-9"), QStringLiteral("staff"), {kBranchA}, {});
    applyEvents(*database, Json::array({photoEvent(QStringLiteral("ph-1"), kOtherStudent)}));
    const auto before = rowOf(*database, QStringLiteral("students"), kOtherStudent);

    const auto jobs = await(database->pendingMediaJobs());
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(await(database->completeMediaJob(jobs[0], QStringLiteral("/photos/stu-2-00.jpg"))));

    const auto after = rowOf(*database, QStringLiteral("students"), kOtherStudent);
    EXPECT_EQ(after->text(QStringLiteral("photo_filename")), QStringLiteral("/photos/stu-2-00.jpg"));
    // Taking over the server's photo is not a local edit. The time stamp and sync state must stay,
    // or the student would look changed on this device.
    EXPECT_EQ(after->integer(QStringLiteral("updated_at")), before->integer(QStringLiteral("updated_at")));
    EXPECT_EQ(after->text(QStringLiteral("sync_state")), before->text(QStringLiteral("sync_state")));
    EXPECT_FALSE(jobRow(*database, QStringLiteral("ph-1")).open);
    EXPECT_TRUE(await(database->pendingMediaJobs()).empty());

    // A closed job gives false and leaves the photo alone.
    EXPECT_FALSE(await(database->completeMediaJob(jobs[0], QStringLiteral("/photos/other.jpg"))));
    EXPECT_EQ(rowOf(*database, QStringLiteral("students"), kOtherStudent)->text(QStringLiteral("photo_filename")),
              QStringLiteral("/photos/stu-2-00.jpg"));
    // Being refused because the job is already closed does not count as a failed attempt.
    EXPECT_EQ(jobRow(*database, QStringLiteral("ph-1")).attempts, 0);
}

// A job that cannot be applied now counts as an attempt, so it moves behind the
// others instead of holding a place in every batch.
TEST(PhotoJobs, AJobThatCannotBeAppliedMovesBehindTheOthers)
{
    // block runs after the events are applied, so the job already exists when the obstacle
    // appears.
    struct Case {
        const char *name;
        QString studentId;
        std::function<void(StoreDatabase &)> block;
    };
    const std::vector<Case> cases = {
        {"a local photo change waits", kOtherStudent,
         [](StoreDatabase &database) {
             // The user's own photo change is still queued for this student, and the server's
             // photo must not overwrite it.
             queueLocalEvent(database, QStringLiteral("student"), kOtherStudent,
                             QStringLiteral("student.photo_changed"),
                             parseJson(R"({"student_id":"stu-2","local_path":"/mine.jpg"})"));
         }},
        {"the student is not stored", QStringLiteral("stu-missing"), [](StoreDatabase &) {}},
        {"the branch may not be read", kOtherStudent,
         [](StoreDatabase &database) {
             // The same user signs in again with another branch. The job still belongs to them and
             // is still listed, but its student is now out of reach.
             signIn(database, QStringLiteral("usr-9"), QStringLiteral("staff"), {kBranchB}, {});
         }},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        auto database = seededDatabase();
        signIn(*database, QStringLiteral("usr-9"), QStringLiteral("staff"), {kBranchA}, {});
        // With the 50 others there are 51 open jobs, one more than a batch holds. A single counted
        // attempt is therefore enough to push this one out of the next batch.
        Json page = Json::array({photoEvent(QStringLiteral("blocked"), tc.studentId)});
        for (int i = 0; i < 50; ++i)
            page.push_back(photoEvent(QStringLiteral("job-%1").arg(i), QStringLiteral("stu-j%1").arg(i)));
        applyEvents(*database, page);
        tc.block(*database);

        auto jobs = await(database->pendingMediaJobs());
        // With no attempts anywhere the blocked job leads the batch, which shows that its later
        // absence comes from the attempt.
        ASSERT_EQ(jobIds(jobs).first(), QStringLiteral("blocked"));
        EXPECT_FALSE(await(database->completeMediaJob(jobs[0], QStringLiteral("/photos/x.jpg"))));

        const JobRow blocked = jobRow(*database, QStringLiteral("blocked"));
        EXPECT_TRUE(blocked.open);
        EXPECT_EQ(blocked.attempts, 1);
        EXPECT_FALSE(jobIds(await(database->pendingMediaJobs())).contains(QStringLiteral("blocked")));
        EXPECT_EQ(
            rowOf(*database, QStringLiteral("students"), kOtherStudent)->optionalText(QStringLiteral("photo_filename")),
            std::nullopt);
    }
}

// Applying a photo is tied to the session in which the call was made. Even the same user signing
// in again with one branch more ends that session.
TEST(PhotoJobs, ASessionChangeDuringTheCallWritesNothing)
{
    auto database = seededDatabase();
    signIn(*database, QStringLiteral("usr-9"), QStringLiteral("staff"), {kBranchA}, {});
    applyEvents(*database, Json::array({photoEvent(QStringLiteral("ph-1"), kOtherStudent)}));
    const Json job = await(database->pendingMediaJobs()).at(0);

    // The result is kept and not awaited, so that the new sign-in falls between the call and its
    // outcome.
    auto completion = database->completeMediaJob(job, QStringLiteral("/photos/late.jpg"));
    signIn(*database, QStringLiteral("usr-9"), QStringLiteral("staff"), {kBranchA, kBranchB}, {});
    EXPECT_EQ(errorOf(std::move(completion)), QStringLiteral("Oturum değişti. Fotoğraf uygulanmadı."));
    EXPECT_TRUE(jobRow(*database, QStringLiteral("ph-1")).open);
    // Unlike a job that cannot be applied, a call cut off by a session change leaves the count
    // alone, so the job keeps its place.
    EXPECT_EQ(jobRow(*database, QStringLiteral("ph-1")).attempts, 0);
    EXPECT_TRUE(rowOf(*database, QStringLiteral("students"), kOtherStudent)->isNull(QStringLiteral("photo_filename")));

    // A job object without an id is an error, not the plain false that a closed job gives.
    EXPECT_FALSE(
        errorOf(database->completeMediaJob(parseJson(R"({"aggregate_id":"stu-2"})"), QStringLiteral("/p"))).isEmpty())
        << "a job without id";
}

// Takes one job through three situations: another user is signed in, its owner is back, and it is
// closed. Only the second may change the count and the error text.
TEST(PhotoJobs, FailuresCountOnlyOnTheOwnersOpenJob)
{
    auto database = seededDatabase();
    applyEvents(*database, Json::array({photoEvent(QStringLiteral("ph-1"), kOtherStudent)})); // owner: nobody
    signIn(*database, QStringLiteral("usr-9"), QStringLiteral("staff"), {kBranchA}, {});
    await(database->recordMediaFailure(QStringLiteral("ph-1"), QStringLiteral("başka kullanıcı")));
    EXPECT_EQ(jobRow(*database, QStringLiteral("ph-1")).attempts, 0) << "another owner's job";

    // Goes back to nobody signed in, the state in which the job was created, so the failure now
    // counts.
    database->clearActor();
    await(database->recordMediaFailure(QStringLiteral("ph-1"), QStringLiteral("zaman aşımı")));
    EXPECT_EQ(jobRow(*database, QStringLiteral("ph-1")).attempts, 1);
    EXPECT_EQ(jobRow(*database, QStringLiteral("ph-1")).lastError, QStringLiteral("zaman aşımı"));

    // Removing the photo on the server closes the older download job for the same student without
    // completeMediaJob being called.
    applyEvents(*database, Json::array({serverEvent(QStringLiteral("ph-2"), QStringLiteral("student"), kOtherStudent,
                                                    QStringLiteral("student.photo_removed"), Json::object())}));
    await(database->recordMediaFailure(QStringLiteral("ph-1"), QStringLiteral("kapalı")));
    const JobRow closed = jobRow(*database, QStringLiteral("ph-1"));
    EXPECT_FALSE(closed.open);
    // The late failure was ignored: the count is still 1 and the text is still that of the earlier
    // timeout.
    EXPECT_EQ(closed.attempts, 1);
    EXPECT_EQ(closed.lastError, QStringLiteral("zaman aşımı"));
}
