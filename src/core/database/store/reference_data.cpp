// Branches and the lookup lists (schools, professions, services).
#include "core/database/app_database.h"

#include "core/database/schema/reference_tables.h"
#include "core/database/store/actor_reads.h"
#include "core/database/stored_policy.h"
#include "core/support/errors.h"
#include "core/support/text_util.h"
#include "core/support/time_util.h"

namespace kav {

using namespace db;

namespace {

// Saves branches and the lookup records, and serves live lists of them. A save cleans and checks
// its input on the caller, takes a snapshot of the actor and hands copies of both to one executor
// job. Inside that job a single transaction covers the database checks, the upsert and the queued
// outbox event, so a row and its event are committed together. A throw or an early return leaves
// the job before the commit. The live lists wrap small read functions: the branch list is narrowed
// by the actor, while the lookup lists are read without one.
constexpr int kMaxLookupName = 190;

const QString kSchool = QStringLiteral("school");
const QString kProfession = QStringLiteral("profession");
const QString kService = QStringLiteral("service");

// The table of a lookup type; empty for any other type.
QString lookupTable(const QString &type)
{
    if (type == kSchool)
        return QStringLiteral("schools");
    if (type == kProfession)
        return QStringLiteral("professions");
    if (type == kService)
        return QStringLiteral("services");
    // saveLookup turns this empty name into an ArgumentError. That matters because a table name
    // cannot be bound as a parameter and is put into the SQL text, so just the three fixed names
    // above may get there.
    return {};
}

// The duplicate test of lookup names: blanks folded, then Turkish-aware lower
// case ("İ" is "i", "I" is "ı"), so ISIK and ışık match while ISIK and isik do not.
QString foldedName(const QString &name)
{
    QString folded = name.simplified();
    // Both replacements must come before toLower(), which ignores the locale and would turn "I"
    // into "i". For example "  IŞIK   Okulu " is first folded to "IŞIK Okulu" and ends as "ışık
    // okulu".
    folded.replace(QChar(0x0130), QLatin1Char('i'));
    folded.replace(QLatin1Char('I'), QChar(0x0131));
    return folded.toLower();
}

// Writes the lookup row; a new row also gets its creation time, an update keeps it.
void upsertLookup(Connection &c, const QString &type, const QString &id, const QString &name,
                  const std::optional<QString> &policyText, bool isNew, const QDateTime &now)
{
    // The policy text is written for services alone; for the other types it is ignored. The last
    // branch takes whatever is neither a service nor a school as a profession, so the caller must
    // have refused unknown types before.
    if (type == kService) {
        auto row = ServicesCompanion::insert(id, name);
        row.educationPolicy = policyText;
        row.updatedAt = now;
        if (isNew)
            row.createdAt = now;
        ServicesTable().upsert(c, row);
    } else if (type == kSchool) {
        auto row = SchoolsCompanion::insert(id, name);
        row.updatedAt = now;
        if (isNew)
            row.createdAt = now;
        SchoolsTable().upsert(c, row);
    } else {
        auto row = ProfessionsCompanion::insert(id, name);
        row.updatedAt = now;
        if (isNew)
            row.createdAt = now;
        ProfessionsTable().upsert(c, row);
    }
}

template <typename Record> std::vector<Record> liveByName(Connection &c, bool includeDeleted = false)
{
    // The record type selects the table. With includeDeleted the condition on deleted_at is
    // dropped, so soft-deleted rows are sorted in among the live ones.
    return Table<Record>().select(c, includeDeleted ? QStringLiteral("ORDER BY name")
                                                    : QStringLiteral("WHERE deleted_at IS NULL ORDER BY name"));
}

} // namespace

QCoro::Task<QString> AppDatabase::saveBranch(SaveBranchInput input)
{
    const QString name = input.name.trimmed();
    // Codes are stored in upper case, so " ka1 " and "KA1" count as the same code in the check
    // below, which also raises the stored side.
    const QString code = input.code.trimmed().toUpper();
    if (name.isEmpty() || code.isEmpty())
        throw ArgumentError(QStringLiteral("Şube adı ve kodu zorunludur."));

    const ActorSnapshot actor = actorSnapshot();
    const QString id = input.id.value_or(newUuid());
    // `creating` says whether the caller left out the id and picks the event name; `isNew` in the
    // job says whether the row exists and decides the creation time. They differ when an id is
    // given that has no row yet: it is inserted, but queued as branch.updated.
    const bool creating = !input.id;
    const QDateTime now = nowUtc();
    const auto phone = nullableText(input.phone);
    const auto address = nullableText(input.address);
    const bool isActive = input.isActive;

    co_return co_await executor().run([actor, id, creating, name, code, phone, address, isActive, now](Connection &c) {
        // The id test in the query lets a branch keep its own code when it is edited. For a new
        // branch the id is a fresh one, so every stored code is compared.
        Transaction tx(c);
        // Deleted branches too: the table's unique key covers them, and its raw
        // constraint error would be all the user saw.
        if (c.scalar(QStringLiteral("SELECT 1 FROM branches WHERE UPPER(code) = ? AND id <> ? LIMIT 1"), {code, id}))
            throw StateError(QStringLiteral("Bu şube kodu zaten kullanılıyor."));
        const bool isNew = !BranchesTable().findById(c, id);

        auto row = BranchesCompanion::insert(id, name, code);
        row.phone = phone;
        row.address = address;
        row.isActive = isActive;
        row.updatedAt = now;
        if (isNew)
            row.createdAt = now;
        BranchesTable().upsert(c, row);

        // The event carries the full set of saved fields, not just the changed ones, and the same
        // `now` as the row, so both sides see one update time.
        Json payload = Json::object();
        payload["branch_id"] = toStd(id);
        payload["name"] = toStd(name);
        payload["code"] = toStd(code);
        payload["phone"] = jsonOrNull(phone);
        payload["address"] = jsonOrNull(address);
        payload["is_active"] = isActive;
        payload["updated_at"] = toStd(isoUtc(now));
        _queueEntityEvent(c, actor, id, QStringLiteral("branch"),
                          creating ? QStringLiteral("branch.created") : QStringLiteral("branch.updated"),
                          std::move(payload), now);
        tx.commit();
        return id;
    });
}

QCoro::Task<QString> AppDatabase::saveLookup(SaveLookupInput input)
{
    const ActorSnapshot actor = actorSnapshot();
    const bool creating = !input.id;
    // Schools and professions are created inline from the student forms.
    const bool inlineReference = creating && (input.type == kSchool || input.type == kProfession);
    // Either student right is enough for an inline school or profession: an actor with
    // student_create is checked against it, and any other actor against student_edit. New services
    // and all edits need manage_records.
    const QString permission = !inlineReference                              ? QStringLiteral("manage_records")
                               : actor.can(QStringLiteral("student_create")) ? QStringLiteral("student_create")
                                                                             : QStringLiteral("student_edit");
    actor.requireAccess(permission, input.branchId);

    // Inner runs of blanks are collapsed too, not just the ends, and the length is measured
    // afterwards. A name of 190 UTF-16 units passes and one of 191 is refused.
    const QString name = input.name.simplified();
    if (name.isEmpty())
        throw ArgumentError(QStringLiteral("Ad alanı zorunludur."));
    if (name.size() > kMaxLookupName)
        throw ArgumentError(QStringLiteral("Ad en fazla 190 karakter olmalıdır."));
    if (input.educationPolicy)
        input.educationPolicy->validate();
    const QString table = lookupTable(input.type);
    if (table.isEmpty())
        throw ArgumentError(QStringLiteral("Geçersiz kayıt türü."));

    const QString type = input.type;
    const std::optional<QString> branchId = input.branchId;
    const std::optional<QString> givenPolicy =
        input.educationPolicy ? std::optional<QString>(input.educationPolicy->encode()) : std::nullopt;
    // For a new record this id is provisional: if a live record with the same folded name is
    // found, it is dropped and the id of that record is returned.
    const QString id = input.id.value_or(newUuid());
    const QDateTime now = nowUtc();

    co_return co_await executor().run([actor, creating, type, table, name, branchId, givenPolicy, id,
                                       now](Connection &c) {
        Transaction tx(c);
        if (creating) {
            // Names are folded and compared here row by row, because SQLite's built-in lower()
            // knows nothing of the Turkish rules. Deleted rows are left out, so a deleted "Işık"
            // does not stop a new one from being created.
            const QString folded = foldedName(name);
            Statement live =
                c.prepare(QStringLiteral("SELECT id, name FROM \"%1\" WHERE deleted_at IS NULL").arg(table));
            while (live.step())
                if (foldedName(live.text(1)) == folded)
                    return live.text(0); // the existing record; nothing is written
        }
        // One read answers two questions: whether the row exists, deleted or not, and which policy
        // it holds. Just the services table is asked for a policy column; the others return NULL
        // under the same name, so the result has one shape.
        const auto stored = c.selectOne(
            QStringLiteral("SELECT %1 FROM \"%2\" WHERE id = ?")
                .arg(type == kService ? QStringLiteral("education_policy") : QStringLiteral("NULL AS education_policy"),
                     table),
            {id});
        std::optional<QString> policyText = givenPolicy;
        // The upsert writes whatever policy text it is given, so a service edited without a policy
        // must have its stored one filled in first, or the edit would clear it. A given policy
        // takes precedence.
        if (!policyText && !creating && type == kService && stored)
            policyText = stored->optionalText(QStringLiteral("education_policy"));
        upsertLookup(c, type, id, name, policyText, !stored, now);

        Json payload = Json::object();
        // The key follows the type, so a school is sent with "school_id" and a service with
        // "service_id".
        payload[toStd(type + QStringLiteral("_id"))] = toStd(id);
        if (branchId)
            payload["branch_id"] = toStd(*branchId);
        payload["name"] = toStd(name);
        if (type == kService)
            payload["education_policy"] = db::storedPolicyJson(policyText);
        payload["updated_at"] = toStd(isoUtc(now));
        // A service renamed keeps its stored policy, which may be the server's beyond this device's bounds.
        const Json keptPolicy = givenPolicy ? Json() : payload.value("education_policy", Json());
        _queueEntityEvent(c, actor, id, type,
                          type + (creating ? QStringLiteral(".created") : QStringLiteral(".updated")),
                          std::move(payload), now, keptPolicy);
        tx.commit();
        return id;
    });
}

LiveQuery<std::vector<Branche>> *AppDatabase::watchBranches(QObject *parent)
{
    // The read may run after the database object is gone. A QPointer turns null then, where a
    // captured `this` would dangle.
    QPointer<AppDatabase> self(this);
    auto read = [](Connection &c, const ActorSnapshot &actor) {
        // While access is enforced, a signed-out actor gets an empty list instead of an error.
        if (actor.enforceAccess && !actor.isSignedIn())
            return std::vector<Branche>{};
        if (actor.isSuperadmin() || actor.unrestricted())
            return liveByName<Branche>(c);
        // One placeholder is made for each branch id, so three ids give "?, ?, ?" and the ids
        // themselves are bound. An actor without branches gives an empty IN (), which SQLite
        // accepts and which matches no row.
        QStringList marks;
        Params params;
        for (const QString &branch : actor.branchIds) {
            marks << QStringLiteral("?");
            params.push_back(branch);
        }
        return BranchesTable().select(c,
                                      QStringLiteral("WHERE deleted_at IS NULL AND id IN (") +
                                          marks.join(QStringLiteral(", ")) + QStringLiteral(") ORDER BY name"),
                                      params);
    };
    return _watchAuthorized<std::vector<Branche>>(
        {QStringLiteral("branches")}, [self, read] { return store::readAsActor<std::vector<Branche>>(self, read); },
        parent);
}

LiveQuery<std::vector<Service>> *AppDatabase::watchServices(bool includeDeleted, QObject *parent)
{
    QPointer<AppDatabase> self(this);
    // Unlike the school and profession lists, this one can include deleted records when the caller
    // asks for them.
    auto read = [includeDeleted](Connection &c) { return liveByName<Service>(c, includeDeleted); };
    return watch<std::vector<Service>>(
        {QStringLiteral("services")}, [self, read] { return store::readPlain<std::vector<Service>>(self, read); },
        parent);
}

LiveQuery<std::vector<School>> *AppDatabase::watchSchools(QObject *parent)
{
    QPointer<AppDatabase> self(this);
    // The read takes no actor, so the list is the same for all users and is not narrowed by
    // branch.
    auto read = [](Connection &c) { return liveByName<School>(c); };
    return watch<std::vector<School>>(
        {QStringLiteral("schools")}, [self, read] { return store::readPlain<std::vector<School>>(self, read); },
        parent);
}

LiveQuery<std::vector<Profession>> *AppDatabase::watchProfessions(QObject *parent)
{
    QPointer<AppDatabase> self(this);
    auto read = [](Connection &c) { return liveByName<Profession>(c); };
    return watch<std::vector<Profession>>(
        {QStringLiteral("professions")}, [self, read] { return store::readPlain<std::vector<Profession>>(self, read); },
        parent);
}

} // namespace kav
