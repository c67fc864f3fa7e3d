// Photo jobs of pulled photo events: the open ones, their completion and failures.
#include "core/database/app_database.h"

#include "core/database/schema/student_tables.h"
#include "core/database/sync_store/session_check.h"
#include "core/support/errors.h"
#include "core/support/time_util.h"

#include <QPointer>

namespace kav {

using namespace db;

namespace {

// Works through a queue of student photos that pulled events asked for, kept in sync_media_jobs
// per owner and open until a completion time is set. pendingMediaJobs hands out a batch of stored
// events; for each, the caller reports back either a local file through completeMediaJob or an
// error through recordMediaFailure. Completion sets the photo and closes the job in one
// transaction, after checking that the same session still holds and the student may be changed.
// Attempts that fail or cannot be applied raise a counter that puts the job behind less tried
// ones.
constexpr qint64 kJobBatch = 50;

// Closed means this owner has no open job for the event, so there is nothing to count.
// NotApplicable leaves the job open and costs it an attempt. Ready allows the photo to be written.
enum class JobState { Closed, NotApplicable, Ready };

// Whether the owner's job is open and its photo may be set now.
JobState jobState(Connection &c, const ActorSnapshot &actor, const QString &owner, const QString &eventId,
                  const QString &studentId, bool (*pendingLocalChange)(Connection &, const QString &, const QString &))
{
    if (!c.scalar(QStringLiteral("SELECT event_id FROM sync_media_jobs WHERE event_id = ? AND owner_id = ? AND "
                                 "completed_at IS NULL"),
                  {eventId, owner}))
        return JobState::Closed;
    const auto branch = c.scalar(QStringLiteral("SELECT branch_id FROM students WHERE id = ?"), {studentId});
    // A student who is not stored yet does not close the job, so the photo can still be set once
    // the student's row arrives.
    if (!branch)
        return JobState::NotApplicable;
    if (!actor.canReadBranch(FieldReader<std::optional<QString>>::read(*branch)))
        return JobState::NotApplicable;
    // A local photo or other change waiting to be pushed wins; the job stays open.
    if (pendingLocalChange(c, QStringLiteral("student"), studentId))
        return JobState::NotApplicable;
    return JobState::Ready;
}

// A job that could not be applied moves behind the others, so it cannot hold
// the first places of every batch.
void countAttempt(Connection &c, const QString &owner, const QString &eventId)
{
    c.execute(QStringLiteral("UPDATE sync_media_jobs SET attempt_count = attempt_count + 1 WHERE event_id = ? AND "
                             "owner_id = ? AND completed_at IS NULL"),
              {eventId, owner});
}

QString requiredJobText(const Json &job, const char *key)
{
    // A job that is no object is caught by the first test of the condition, before the iterator is
    // used.
    const auto it = job.is_object() ? job.find(key) : job.end();
    if (!job.is_object() || it == job.end() || !it->is_string())
        throw FormatError(QStringLiteral("Fotoğraf işi geçersiz: \"%1\" eksik.").arg(QLatin1String(key)));
    return fromStd(it->get_ref<const std::string &>());
}

} // namespace

// Returns the signed-in user's open jobs, or none when access is enforced and nobody is signed in.
QCoro::Task<std::vector<Json>> AppDatabase::pendingMediaJobs()
{
    const ActorSnapshot actor = actorSnapshot();
    if (actor.enforceAccess && !actor.isSignedIn())
        co_return std::vector<Json>{};
    const QString owner = actor.id.value_or(QString());
    co_return co_await executor().run([owner](Connection &c) {
        std::vector<Json> jobs;
        // Least tried first, then oldest row first: with attempt counts 2, 0, 0 the second and
        // third jobs come before the first.
        Statement stmt = c.prepare(QStringLiteral("SELECT event_json FROM sync_media_jobs WHERE owner_id = ? AND "
                                                  "completed_at IS NULL ORDER BY attempt_count, rowid LIMIT ?"),
                                   {owner, kJobBatch});
        while (stmt.step()) {
            // With exceptions switched off, text that is not JSON gives a discarded value, so it
            // is reported as the same FormatError as JSON of the wrong kind.
            Json job = Json::parse(stmt.text(0).toStdString(), nullptr, false);
            if (job.is_discarded() || !job.is_object())
                throw FormatError(QStringLiteral("Fotoğraf işi okunamadı: kayıtlı olay bir JSON nesnesi değil."));
            jobs.push_back(std::move(job));
        }
        return jobs;
    });
}

// Returns true only when the photo was set and the job closed by this call. A false may mean that
// the job was closed already or that it stays open for another try.
QCoro::Task<bool> AppDatabase::completeMediaJob(Json job, QString localPath)
{
    const ActorSnapshot actor = actorSnapshot();
    const QString owner = actor.id.value_or(QString());
    const QString eventId = requiredJobText(job, "id");
    const QString studentId = requiredJobText(job, "aggregate_id");
    auto *pending = &AppDatabase::_hasPendingLocalChange;
    // The database object may be gone by the time the first pass resumes, so the session check
    // gets a guarded pointer instead of this.
    QPointer<AppDatabase> self(this);

    // First pass: waits behind the queued work, so a sign-out or sign-in that
    // happened meanwhile is seen before anything is written.
    const JobState seen = co_await executor().run([actor, owner, eventId, studentId, pending](Connection &c) {
        return jobState(c, actor, owner, eventId, studentId, pending);
    });
    if (seen == JobState::Closed)
        co_return false;
    const bool sameSession = sync_store::sameSession(self, actor);
    if (seen == JobState::NotApplicable) {
        // An attempt is counted only while the session is unchanged, so a user change in between
        // does not push the job back.
        if (sameSession)
            co_await executor().run([owner, eventId](Connection &c) { countAttempt(c, owner, eventId); });
        co_return false;
    }
    if (!sameSession)
        throw StateError(QStringLiteral("Oturum değişti. Fotoğraf uygulanmadı."));

    const QDateTime now = nowUtc();
    co_return co_await executor().run([actor, owner, eventId, studentId, localPath, now, pending](Connection &c) {
        Transaction tx(c);
        // The state is read again inside the transaction, because a local change or another
        // completion may have been queued since the first pass.
        const JobState state = jobState(c, actor, owner, eventId, studentId, pending);
        if (state != JobState::Ready) {
            if (state == JobState::NotApplicable)
                countAttempt(c, owner, eventId);
            // Commits on this path too, or the attempt just counted would be lost.
            tx.commit();
            return false;
        }
        StudentsCompanion photo;
        photo.photoFilename = std::optional<QString>(localPath);
        StudentsTable().update(c, photo, QStringLiteral("id = ?"), {studentId});
        // Shares the transaction with the photo, so a job is never closed without its photo being
        // set. An error left by an earlier attempt is cleared.
        c.execute(QStringLiteral("UPDATE sync_media_jobs SET completed_at = ?, last_error = NULL WHERE event_id = ? "
                                 "AND owner_id = ?"),
                  {toStoredMillis(now), eventId, owner});
        tx.commit();
        return true;
    });
}

QCoro::Task<> AppDatabase::recordMediaFailure(QString eventId, QString error)
{
    const QString owner = actorSnapshot().id.value_or(QString());
    co_await executor().run([owner, eventId, error](Connection &c) {
        // Touches open jobs only, so a late failure report cannot alter a completed one. The job
        // stays open and keeps just the latest error.
        c.execute(QStringLiteral("UPDATE sync_media_jobs SET attempt_count = attempt_count + 1, last_error = ? WHERE "
                                 "event_id = ? AND owner_id = ? AND completed_at IS NULL"),
                  {error, eventId, owner});
    });
}

} // namespace kav
