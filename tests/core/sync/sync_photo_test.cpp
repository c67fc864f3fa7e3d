/*
 * Checks how a pull downloads the student photos that remote events announce. The scripted pull
 * route returns no events, so the work comes from events that the fixture applies straight to the
 * database as jobs, while a second scripted route serves the bytes from a map filled by the tests.
 * A test serves bytes under a key, adds a job naming that key and a digest, pulls, and then reads
 * back the job row, the student's photo path or the photo folder. The test and the route handler
 * share the map, so both hold its mutex.
 */
#include "sync_test_env.h"

#include "core/network/http_error.h"

#include <QCryptographicHash>

#include <sys/stat.h>

using namespace kav;
using namespace kav::test;

namespace {

// The group matches a single path segment, the student id; the photo key comes in the query
// string.
const std::string kPhotoRoute = R"(GET /scripted/api/v1/students/([^/]+)/photo)";
// The PNG signature followed by plain text. The tests serve these bytes as webp and jpeg too, so
// the expected extension follows the header and not the content.
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + "portrait";

// Gives 64 lower-case hex digits; the tests shorten, alter or upper-case this text to get their
// variants.
QString digestOf(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

struct Photo {
    QByteArray bytes;
    std::string contentType; // empty: no header
    // With another value the route answers with that status and the detail "Yok.", and the bytes
    // are not sent.
    int status = 200;
};

struct JobState {
    qint64 attempts = 0;
    std::optional<QString> lastError;
    bool completed = false;
};

// A signed-in device with one synced student; photos are served by the test
// under their keys, and the pull itself brings nothing.
struct PhotoTest : ::testing::Test {
    void SetUp() override
    {
        device = &env.addDevice(QStringLiteral("a"));
        env.signIn(*device);
        service = env.makeService(*device, env.scriptedUrl());
        // Without a cursor or has_more this one page ends the feed, which is why the pulls below
        // return 0 and go on to the photo jobs.
        env.script.set("GET /scripted/api/v1/sync/pull", [](const httplib::Request &, httplib::Response &res) {
            devserver::DevServer::sendJson(res, 200, {{"events", Json::array()}});
        });
        env.script.set(kPhotoRoute, [this](const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(mutex);
            auto it = photos.find(req.get_param_value("photo_key"));
            // An unknown key gives 404. The lookup must come first, since the entry's status can
            // be read only when there is an entry.
            if (it == photos.end() || it->second.status != 200) {
                devserver::DevServer::sendDetail(res, it == photos.end() ? 404 : it->second.status, "Yok.");
                return;
            }
            res.status = 200;
            // Filling the body directly leaves the Content-Type header out; set_content would add
            // one.
            if (it->second.contentType.empty())
                res.body = it->second.bytes.toStdString();
            else
                res.set_content(it->second.bytes.toStdString(), it->second.contentType);
        });
        studentId = registerStudent(QStringLiteral("11111111111"));
    }

    QString registerStudent(const QString &tc)
    {
        StudentRegistrationDraft draft;
        draft.branchId = kCentral;
        draft.firstName = QStringLiteral("Ali");
        draft.lastName = QStringLiteral("Veli");
        draft.tc = tc;
        draft.gradeLevel = QStringLiteral("Mezun");
        draft.address = QStringLiteral("İzmir");
        draft.registrationDate = QDateTime(QDate(2025, 9, 1), QTime(12, 0), Qt::UTC);
        const QString id = await(device->database->registerStudentFull(draft));
        // Delivered, so no waiting local change holds the photo back.
        QStringList ids;
        // Takes the ids of whatever is in the outbox, so changes left by students registered
        // earlier are marked delivered too.
        for (const auto &event : outbox(*device))
            ids << event.id;
        await(device->database->markEventsDelivered(ids));
        return id;
    }

    void serve(const std::string &key, Photo photo)
    {
        std::lock_guard lock(mutex);
        photos[key] = std::move(photo);
    }

    // A pulled photo event of the signed-in user, as a job.
    void addJob(const QString &eventId, const QString &student, const QString &key, const QString &digest)
    {
        Json event = Json::object();
        event["id"] = toStd(eventId);
        event["aggregate_type"] = "student";
        event["aggregate_id"] = toStd(student);
        event["event_type"] = "student.photo_updated";
        event["payload"] = {{"photo_key", toStd(key)}, {"photo_sha256", toStd(digest)}};
        event["occurred_at"] = "2026-01-02T08:00:00.000Z";
        // Applied directly, so the job is already waiting when pullChanges runs. The event id is
        // what job() later looks the row up by.
        await(device->database->applyRemoteEvents(Json::array({event})));
    }

    JobState job(const QString &eventId)
    {
        return await(device->database->executor().run([eventId](db::Connection &c) {
            db::Statement st = c.prepare(QStringLiteral("SELECT attempt_count, last_error, completed_at FROM "
                                                        "sync_media_jobs WHERE event_id = ?"),
                                         {eventId});
            JobState state;
            // Without a row the defaults are returned, which read the same as a job that is open
            // and untried.
            if (st.step()) {
                state.attempts = st.integer(0);
                // NULL stays apart from an empty text, so a test can tell that no error was
                // recorded.
                state.lastError = st.isNull(1) ? std::nullopt : std::optional<QString>(st.text(1));
                state.completed = !st.isNull(2);
            }
            return state;
        }));
    }

    // Gives nullopt while photo_filename is NULL. The student must exist, as the row is read
    // without a check for it.
    std::optional<QString> photoOf(const QString &student)
    {
        return await(device->database->executor().run([student](db::Connection &c) {
            db::Statement st = c.prepare(QStringLiteral("SELECT photo_filename FROM students WHERE id = ?"), {student});
            st.step();
            return st.isNull(0) ? std::nullopt : std::optional<QString>(st.text(0));
        }));
    }

    // Hidden files are listed as well, so a leftover temporary file with a leading dot would also
    // upset the counts.
    QStringList photoFiles() { return QDir(device->photoFolder).entryList(QDir::Files | QDir::Hidden); }
    QString photoPath(const QString &name) { return QDir(device->photoFolder).filePath(name); }
    // The path stops before the student id, so requests for different students are counted
    // together.
    size_t photoRequests() { return env.requests("GET", "/scripted/api/v1/students/", true).size(); }

    SyncEnv env;
    Device *device = nullptr;
    std::unique_ptr<SyncService> service;
    QString studentId;
    std::mutex mutex;
    std::map<std::string, Photo> photos;
};

} // namespace

TEST_F(PhotoTest, AVerifiedPhotoIsStoredUnderItsDigestAndApplied)
{
    struct Case {
        const char *name;
        // Decides the expected extension: image/png gives .png, image/webp gives .webp, and
        // image/jpeg or no header gives .jpg.
        std::string contentType;
        QString extension;
        bool upperCaseDigest;
    };
    const std::vector<Case> cases = {
        {"png", "image/png", QStringLiteral(".png"), false},
        {"webp", "image/webp", QStringLiteral(".webp"), false},
        {"jpeg", "image/jpeg", QStringLiteral(".jpg"), false},
        {"no content type", "", QStringLiteral(".jpg"), false},
        // Digests compare without regard to case; the name keeps the digest as sent.
        {"upper-case digest", "image/png", QStringLiteral(".png"), true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString student = registerStudent(QStringLiteral("2222222222%1").arg(n));
        // The number makes the bytes, and so the digest, differ from case to case. With a new
        // student as well, five cases must leave five files.
        const QByteArray bytes = kPng + QByteArray::number(n);
        const QString digest = c.upperCaseDigest ? digestOf(bytes).toUpper() : digestOf(bytes);
        const std::string key = "key-" + std::to_string(n);
        serve(key, {bytes, c.contentType});
        // The increment sits in the last use of n, so the tc, bytes, key and event id of a case
        // share one number, such as key-0 and ph-0.
        const QString eventId = QStringLiteral("ph-%1").arg(n++);
        addJob(eventId, student, QString::fromStdString(key), digest);

        // Finished photo jobs do not count as pulled events.
        EXPECT_EQ(await(service->pullChanges()), 0);
        const QString expected = photoPath(student + QLatin1Char('-') + digest + c.extension);
        EXPECT_EQ(readFile(expected), bytes);
        EXPECT_EQ(photoOf(student), expected);
        EXPECT_TRUE(job(eventId).completed);
    }
    // Nothing but the photos themselves: no temporary file stays behind.
    EXPECT_EQ(size_t(photoFiles().size()), cases.size());
}

TEST_F(PhotoTest, AFailedJobIsRecordedAndTheNextOneIsTried)
{
    struct Case {
        const char *name;
        QString student;
        QString digest;
        Photo served;
        QString error;
        // False where the digest or the id is refused before a request goes out; true where only
        // the answer can show the failure.
        bool requested;
    };
    const QByteArray bytes = kPng;
    // The short digest has 63 digits and the non-hexadecimal one has the right length, 64, but
    // ends in "g", so length and alphabet are checked apart.
    const std::vector<Case> cases = {
        {"bytes do not match",
         studentId,
         digestOf("other bytes"),
         {bytes, "image/png"},
         QStringLiteral("Öğrenci fotoğrafı doğrulanamadı."),
         true},
        {"digest too short",
         studentId,
         digestOf(bytes).left(63),
         {bytes, "image/png"},
         QStringLiteral("Öğrenci fotoğraf kimliği geçersiz."),
         false},
        {"digest not hexadecimal",
         studentId,
         digestOf(bytes).left(63) + QLatin1Char('g'),
         {bytes, "image/png"},
         QStringLiteral("Öğrenci fotoğraf kimliği geçersiz."),
         false},
        {"id reaching another path",
         QStringLiteral("../../../../api/v1/admin/users-xxxxxxxxxx"),
         digestOf(bytes),
         {bytes, "image/png"},
         QStringLiteral("Öğrenci fotoğraf kimliği geçersiz."),
         false},
        {"server error",
         studentId,
         digestOf(bytes),
         {bytes, "image/png", 500},
         QStringLiteral("Sunucu hatası (HTTP 500): Yok."),
         true},
    };
    const QString good = registerStudent(QStringLiteral("33333333333"));
    serve("good", {bytes, "image/png"});
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The log starts afresh, so the counts below cover this case's pull only.
        env.server->clearRequests();
        const std::string key = "bad-" + std::to_string(n);
        serve(key, c.served);
        const QString eventId = QStringLiteral("bad-%1").arg(n);
        const QString goodEvent = QStringLiteral("good-%1").arg(n++);
        // The failing job is added before the good one, to show that its failure does not stop the
        // pull.
        addJob(eventId, c.student, QString::fromStdString(key), c.digest);
        addJob(goodEvent, good, QStringLiteral("good"), digestOf(bytes));

        EXPECT_EQ(await(service->pullChanges()), 0);
        const JobState state = job(eventId);
        EXPECT_FALSE(state.completed);
        // A refusal without a request counts as an attempt too.
        EXPECT_EQ(state.attempts, 1);
        EXPECT_EQ(state.lastError, c.error);
        EXPECT_TRUE(job(goodEvent).completed);
        // One request belongs to the good job, which is downloaded again although its file exists
        // from the first case on. The bad job adds a second only where a request is expected.
        EXPECT_EQ(photoRequests(), c.requested ? 2u : 1u);
        for (const auto &r : env.server->requests())
            EXPECT_EQ(r.path.find(".."), std::string::npos) << r.path;
        // Settled by a removal, so the next case has its own two jobs only.
        Json removal = {{"id", toStd(QStringLiteral("rm-%1").arg(n))},
                        {"aggregate_type", "student"},
                        {"aggregate_id", toStd(c.student)},
                        {"event_type", "student.photo_removed"},
                        {"payload", Json::object()},
                        {"occurred_at", "2026-01-02T09:00:00.000Z"}};
        // Dated an hour after the 08:00 photo events, so the removal is the later change. A job
        // left open could be tried again in the next case and add to its request count.
        await(device->database->applyRemoteEvents(Json::array({removal})));
    }
    // The photo that failed verification was never written.
    EXPECT_EQ(photoFiles(), QStringList{good + QLatin1Char('-') + digestOf(bytes) + QStringLiteral(".png")});
}

TEST_F(PhotoTest, AnExistingFileIsUsedOnlyWhenItsDigestChecksOut)
{
    const QByteArray bytes = kPng;
    const QString digest = digestOf(bytes);
    // Must follow the naming scheme exactly, or the pull would write a second file beside this
    // one.
    const QString path = photoPath(studentId + QLatin1Char('-') + digest + QStringLiteral(".png"));
    serve("k", {bytes, "image/png"});

    // The same photo is already there: left as it is (same file, not rewritten).
    writeFile(path, bytes);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    addJob(QStringLiteral("same"), studentId, QStringLiteral("k"), digest);
    await(service->pullChanges());
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    // Putting a new file in place by renaming would change the inode, even with identical bytes.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(job(QStringLiteral("same")).completed);
    EXPECT_EQ(photoOf(studentId), path);

    // A truncated or foreign file under the name is replaced by the verified bytes.
    writeFile(path, "half a pho");
    // The first job is complete, so a new event id is needed to make the pull look at the same
    // photo again.
    addJob(QStringLiteral("again"), studentId, QStringLiteral("k"), digest);
    await(service->pullChanges());
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_TRUE(job(QStringLiteral("again")).completed);
    EXPECT_EQ(photoFiles().size(), 1);
}

// Unlike the 500 above, a 401 is not charged to the job: it leaves pullChanges as an
// HttpStatusError, and synchronize turns it into SessionExpiredException. The job stays open with
// no attempt and no error.
TEST_F(PhotoTest, AnUnauthorizedDownloadEndsThePullWithoutMarkingTheJob)
{
    serve("k", {kPng, "image/png", 401});
    addJob(QStringLiteral("ph"), studentId, QStringLiteral("k"), digestOf(kPng));
    try {
        await(service->pullChanges());
        // Reached only when nothing was thrown, which would mean the 401 was swallowed.
        ADD_FAILURE() << "the pull went on";
    } catch (const HttpStatusError &e) {
        EXPECT_EQ(e.status(), 401);
    }
    EXPECT_EQ(job(QStringLiteral("ph")).attempts, 0);
    EXPECT_FALSE(job(QStringLiteral("ph")).lastError.has_value());
    try {
        await(service->synchronize());
        ADD_FAILURE() << "the run went on";
    } catch (const SessionExpiredException &) {
    }
    EXPECT_EQ(job(QStringLiteral("ph")).attempts, 0);
}

TEST_F(PhotoTest, AWaitingLocalChangeHoldsThePhotoBack)
{
    // Unlike registerStudent, this leaves its change undelivered, and that is what holds the job
    // back. Only the path is recorded; the test creates no such file.
    await(device->database->setLocalStudentPhoto(studentId, env.folder.filePath(QStringLiteral("local.jpg"))));
    serve("k", {kPng, "image/png"});
    addJob(QStringLiteral("ph"), studentId, QStringLiteral("k"), digestOf(kPng));
    await(service->pullChanges());
    // The store keeps the job open; the local photo stays.
    EXPECT_FALSE(job(QStringLiteral("ph")).completed);
    EXPECT_EQ(photoOf(studentId), env.folder.filePath(QStringLiteral("local.jpg")));
}
