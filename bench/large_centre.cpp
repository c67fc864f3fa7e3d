/*
 * Fills a database with a made-up education centre: services, schools, professions, students with
 * guardians, and plans with their marks and payments. The plans are first drawn in memory, because
 * a student's registration date comes from the earliest plan, and the rows are then inserted
 * parents first inside one transaction. One seeded generator is passed through the whole run, so
 * each random choice depends on the draws before it. The path-taking entry point creates the file,
 * runs the seeding on the database's executor and turns the event loop until that has finished or
 * failed.
 */
#include "bench/large_centre.h"

#include "core/database/app_database.h"
#include "core/database/executor.h"
#include "core/database/store/overview_types.h"
#include "core/education/education_policy.h"
#include "core/education/lesson_date_key.h"
#include "core/education/lesson_schedule.h"
#include "core/support/errors.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTimeZone>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace kav::bench {

namespace {

// splitmix64: the same seed gives the same centre.
class Random {
public:
    explicit Random(std::uint64_t seed)
        : m_state(seed)
    {}
    std::uint64_t next()
    {
        // The state moves on by a fixed odd step and only the copy in z is mixed, so the sequence
        // depends on nothing but the seed and the number of draws so far.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. For n of 1 or less it returns 0 without drawing, so such a call leaves the
    // sequence where it was.
    int below(int n) { return n <= 1 ? 0 : int(next() % std::uint64_t(n)); }
    // True for `percent` of the hundred values 0 to 99: 0 is never true, 100 always is, and a
    // number is drawn in either case.
    bool chance(int percent) { return below(100) < percent; }
    template <typename T, std::size_t N> const T &pick(const std::array<T, N> &items) { return items[below(N)]; }

private:
    std::uint64_t m_state;
};

// A version-4 UUID text made from the row's kind and number.
QByteArray uuid(std::uint32_t kind, std::uint32_t n)
{
    char text[40];
    // All 32 bits of n are spread over groups two to four, so two rows of one kind cannot share an
    // id; the last group only adds variety. For n = 70000 (0x11170) those groups are
    // 0001-4170-8001. The text is 36 characters and a terminator, which fits the buffer.
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-8%03x-%012llx", kind, (n >> 16) & 0xffff, n & 0xfff,
                  (n >> 12) & 0xf, static_cast<unsigned long long>(n) * 2654435761ULL % 0xffffffffffffULL);
    return QByteArray(text);
}

// One prepared statement; binds positional values and steps once per row.
class Insert {
public:
    Insert(sqlite3 *db, const char *sql)
    {
        // When preparing fails SQLite leaves the statement null, so nothing leaks although the
        // destructor does not run after a throwing constructor.
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~Insert() { sqlite3_finalize(m_stmt); }
    Insert(const Insert &) = delete;
    Insert &operator=(const Insert &) = delete;

    // Values go to the placeholders from left to right, so the chained calls must follow the
    // column order of the SQL. A column without a value needs null(), or every later value lands
    // one place too early.
    Insert &text(const QByteArray &value)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once. The QString overload depends on
        // it, as its UTF-8 temporary is gone before run() steps the statement.
        sqlite3_bind_text(m_stmt, ++m_at, value.constData(), int(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Insert &text(const QString &value) { return text(value.toUtf8()); }
    Insert &integer(qint64 value)
    {
        sqlite3_bind_int64(m_stmt, ++m_at, value);
        return *this;
    }
    Insert &null()
    {
        sqlite3_bind_null(m_stmt, ++m_at);
        return *this;
    }
    void run()
    {
        // An INSERT returns no rows, so anything but SQLITE_DONE is a failure, such as a broken
        // constraint, and ends the seeding with SQLite's message.
        if (sqlite3_step(m_stmt) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(m_stmt)));
        // The reset makes the statement ready for the next row and leaves it inactive, so it does
        // not stand in the way of the commit. Clearing the bindings and the position keeps one
        // row's values out of the next.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        m_at = 0;
    }

private:
    sqlite3_stmt *m_stmt = nullptr;
    int m_at = 0;
};

// The order matters: mothers are named from the first twelve entries and fathers from the last
// twelve, while students draw from all 24.
const std::array<const char *, 24> kFirstNames = {
    "Ayşe",   "Fatma", "Zeynep",  "Elif", "Merve", "Şule",  "Öykü",  "Gökçe", "Işıl", "İpek",  "Çağla",  "Ümran",
    "Mehmet", "Ahmet", "Mustafa", "Emre", "Burak", "Çağan", "İlker", "Ömer",  "Uğur", "Şahin", "Gökhan", "Barış"};
// The school names index this list with a literal 16, so its length and that number have to change
// together.
const std::array<const char *, 16> kLastNames = {"Yılmaz",   "Kaya",   "Demir", "Şahin",   "Çelik",  "Yıldız",
                                                 "Yıldırım", "Öztürk", "Aydın", "Özdemir", "Arslan", "Doğan",
                                                 "Kılıç",    "Aslan",  "Çetin", "Kara"};
const std::array<const char *, 8> kServices = {"Matematik", "Fizik",     "Kimya",    "Biyoloji",
                                               "Türkçe",    "İngilizce", "Geometri", "LGS Hazırlık"};
const std::array<const char *, 6> kReceivers = {"Ayşe Kaya", "Mehmet Demir", "Sekreterlik",
                                                "Muhasebe",  "Zeynep Şahin", "Emre Çelik"};
const std::array<const char *, 3> kMethods = {"cash", "card", "eft_havale"};
const std::array<const char *, 6> kStartTimes = {"09:00", "10:30", "13:00", "14:30", "17:00", "18:30"};

constexpr int kSchools = 40;
constexpr int kProfessions = 20;

// Counted in UTC, so the stored times do not change with the time zone of the machine that writes
// them.
qint64 seconds(const QDate &day, int hour = 0, int minute = 0)
{
    return QDateTime(day, QTime(hour, minute), QTimeZone::utc()).toSecsSinceEpoch();
}

// The shape of one plan, chosen before its rows are written.
struct Plan {
    QByteArray id;
    QByteArray studentId;
    QByteArray serviceId;
    // Zero is also what every later step tests to choose the open-ended form of the price, hours,
    // marks and payments.
    int months = 0; // 0: open-ended
    int daysPerMonth = 0;
    int hoursPerDay = 3;
    QDate start;
    bool dated = false;      // a lesson calendar with dated lessons
    QList<QDate> lessonDays; // live lessons, in order
    qint64 priceCents = 0;
    qint64 depositCents = 0;
    QByteArray status;
    bool deleted = false;
};

// The lesson days: one or two fixed weekdays from the start, `count` of them.
QList<QDate> lessonDays(const QDate &start, int perWeek, int count)
{
    QList<QDate> days;
    // The second weekday is three days after the first, wrapped into 1 to 7: Monday (1) gives 4,
    // Thursday, and Friday (5) gives 1, Monday. Lessons are therefore three and four days apart in
    // turn.
    const int second = (start.dayOfWeek() + 2) % 7 + 1;
    // The start day always matches, so it is the first lesson; a count of 0 gives an empty list.
    for (QDate d = start; days.size() < count; d = d.addDays(1))
        if (d.dayOfWeek() == start.dayOfWeek() || (perWeek == 2 && d.dayOfWeek() == second))
            days << d;
    return days;
}

// The calendar text of a plan's lessons: a few moved, a few cancelled (kept with the history).
QString calendarText(const Plan &plan, Random &random)
{
    QList<LessonSlot> lessons;
    const QByteArray prefix = plan.id.left(8);
    for (int i = 0; i < plan.lessonDays.size(); ++i) {
        const QString date = lessonDateKey(plan.lessonDays[i]);
        // Months are numbered from 1 by position, not by calendar: with 8 lessons a month, lessons
        // 0 to 7 are month 1 and lesson 8 opens month 2.
        const int month = i / plan.daysPerMonth + 1;
        const std::optional<QString> time = QString::fromLatin1(random.pick(kStartTimes));
        const QString slotId = QStringLiteral("%1-%2").arg(QLatin1String(prefix)).arg(i + 1);
        if (random.chance(4)) {
            // A moved lesson keeps its day from lessonDays as the present date and gets the day
            // before as its earlier one, so the marks written from lessonDays still match the
            // calendar.
            const QString was = lessonDateKey(plan.lessonDays[i].addDays(-1));
            lessons << LessonSlot(slotId, month, date, was, {was}, false, time);
        } else {
            lessons << LessonSlot(slotId, month, date, date, {}, false, time);
        }
        // A cancelled lesson is an extra slot beside the live one, so the live lessons still add
        // up to the plan's total. The day after is free, as lessons are at least three days apart.
        if (random.chance(3)) {
            const QString cancelled = lessonDateKey(plan.lessonDays[i].addDays(1));
            lessons << LessonSlot(slotId + QStringLiteral("x"), month, cancelled, cancelled, {}, true, time);
        }
    }
    return encodeLessonSchedule(lessons);
}

void writePhoto(const QString &folder, const QString &name, int n)
{
    QImage image(96, 96, QImage::Format_RGB32);
    // 37 and 360 share no factor, so 360 students in a row get different hues before the colours
    // repeat.
    image.fill(QColor::fromHsv(n * 37 % 360, 90, 220));
    QPainter painter(&image);
    painter.setBrush(QColor::fromHsv(n * 37 % 360, 120, 120));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(28, 14, 40, 40);
    painter.drawEllipse(14, 58, 68, 60);
    // The painter has to let go of the image before it is saved.
    painter.end();
    if (!image.save(QDir(folder).filePath(name), "JPEG", 80))
        throw std::runtime_error("cannot write a photo into " + folder.toStdString());
}

} // namespace

// Writes the centre through the given connection and returns the numbers of rows written, counted
// as they go in. Marks and payments are shared out among the plans, so with no plans none are
// written, whatever the options ask for.
LargeCentreCounts seedLargeCentre(db::Connection &c, const LargeCentreOptions &o)
{
    // At least one student is needed because plans are dealt out by a remainder of the student
    // count.
    if (o.students < 1 || o.plans < 0 || o.payments < 0 || o.marks < 0)
        throw std::invalid_argument("the centre needs at least one student and no negative counts");
    // Adding, removing or moving a draw changes everything drawn after it for the same seed.
    // Photos draw nothing, so turning them on or off leaves the other data alone.
    Random random(o.seed);
    LargeCentreCounts counts;
    sqlite3 *h = c.handle();
    const QByteArray branch(db::kCentralBranchId);
    const QByteArray policyDefault = EducationPolicy().encode().toUtf8();
    const QByteArray policyTwoHours = EducationPolicy(2, 8, 2, QStringLiteral("monthly")).encode().toUtf8();
    const QDate today = o.today;
    const QDate yearAgo = today.addDays(-365);
    const qint64 now = seconds(today, 8);
    if (o.photos)
        QDir().mkpath(o.photoFolder);

    // One transaction for all rows: without it each INSERT would be a commit of its own, far too
    // slow for this many rows.
    db::Transaction tx(c);

    // Reference data.
    std::vector<QByteArray> services, schools, professions;
    {
        Insert service(h, "INSERT INTO services(id, name, education_policy, created_at, updated_at) "
                          "VALUES (?, ?, ?, ?, ?)");
        for (std::size_t i = 0; i < kServices.size(); ++i) {
            services.push_back(uuid(0x5e000000, std::uint32_t(i)));
            service.text(services.back()).text(QByteArray(kServices[i])).text(policyDefault).integer(now).integer(now);
            service.run();
        }
        Insert school(h, "INSERT INTO schools(id, name, created_at, updated_at) VALUES (?, ?, ?, ?)");
        for (int i = 0; i < kSchools; ++i) {
            schools.push_back(uuid(0x5c000000, std::uint32_t(i)));
            school.text(schools.back())
                .text(QStringLiteral("%1 %2 Lisesi").arg(QString::fromUtf8(kLastNames[i % 16])).arg(i + 1))
                .integer(now)
                .integer(now);
            school.run();
        }
        Insert profession(h, "INSERT INTO professions(id, name, created_at, updated_at) VALUES (?, ?, ?, ?)");
        static const char *const names[] = {"Öğretmen", "Mühendis", "Doktor", "Hemşire", "Memur",
                                            "Esnaf",    "Avukat",   "Şoför",  "Çiftçi",  "Mimar"};
        // Twenty rows from ten names: the number is 1 for the first ten and 2 for the rest, which
        // keeps the names distinct.
        for (int i = 0; i < kProfessions; ++i) {
            professions.push_back(uuid(0x9f000000, std::uint32_t(i)));
            profession.text(professions.back())
                .text(QStringLiteral("%1 %2").arg(QString::fromUtf8(names[i % 10])).arg(i / 10 + 1))
                .integer(now)
                .integer(now);
            profession.run();
        }
    }

    // Plans first in memory: a student's registration is its first plan's start.
    std::vector<Plan> plans(std::size_t(o.plans));
    // Today stands for a student without plans. Each plan starts before today, so the first one
    // replaces it and later ones can only move it earlier.
    std::vector<QDate> firstStart(std::size_t(o.students), today);
    for (int p = 0; p < o.plans; ++p) {
        Plan &plan = plans[std::size_t(p)];
        // Plans go round the students in turn: with 20,000 students, plans 7 and 20,007 both
        // belong to student 7.
        const int student = p % o.students;
        plan.id = uuid(0xe0000000, std::uint32_t(p));
        plan.studentId = uuid(0x50000000, std::uint32_t(student));
        plan.serviceId = services[std::size_t(random.below(int(services.size())))];
        // One in ten open-ended; of the others, the asked share are lesson-day plans
        // with their lessons dated in a calendar, the rest have lesson days per month only.
        const bool open = random.chance(10);
        // The share is taken from the plans that are not open-ended: 50 percent here would give
        // about 45 percent of all plans a calendar.
        plan.dated = !open && random.chance(o.calendarPercent);
        plan.months = open         ? 0
                      : plan.dated ? 2 + random.below(3)
                                   : std::array<int, 6>{3, 4, 6, 8, 9, 12}[std::size_t(random.below(6))];
        const int perWeek = random.chance(70) ? 2 : 1;
        plan.daysPerMonth = perWeek * 4;
        plan.hoursPerDay = random.chance(80) ? 3 : 2;
        // At least four months before today, so most plans have their marks' lesson days behind them.
        plan.start = yearAgo.addDays(random.below(240));
        const int roll = random.below(100);
        // About 93 plans in a hundred are active, 4 completed and 3 cancelled. Deletion is drawn
        // separately, so a deleted plan can have any status.
        plan.status = roll < 93 ? "active" : roll < 97 ? "completed" : "cancelled";
        plan.deleted = random.chance(1);
        if (plan.months > 0) {
            plan.lessonDays = lessonDays(plan.start, perWeek, plan.months * plan.daysPerMonth);
            // The price is a whole number of monthly prices of 250,000 to 450,000 cents, so
            // dividing by the months later gives the monthly price back without a remainder.
            plan.priceCents = qint64(plan.months) * (250000 + 50000 * random.below(5));
            plan.depositCents = random.chance(70) ? 100000 : 0;
        } else {
            plan.priceCents = 40000 + 10000 * random.below(4); // one lesson day
        }
        firstStart[std::size_t(student)] = std::min(firstStart[std::size_t(student)], plan.start);
    }

    // Students and guardians.
    {
        Insert student(h, "INSERT INTO students(id, branch_id, first_name, last_name, tc, school_id, phone, email, "
                          "grade_level, photo_filename, address, is_active, registration_date, education_status, "
                          "created_at, updated_at, deleted_at, sync_state) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'synced')");
        Insert guardian(h, "INSERT INTO guardians(id, student_id, relation, status, first_name, last_name, "
                           "full_name, phone, email, occupation, tc, profession_id, created_at, updated_at) "
                           "VALUES (?, ?, ?, 'active', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (int s = 0; s < o.students; ++s) {
            const QByteArray id = uuid(0x50000000, std::uint32_t(s));
            const QString first = QString::fromUtf8(random.pick(kFirstNames));
            const QString last = QString::fromUtf8(random.pick(kLastNames));
            // Ten o'clock on the first plan's start day or up to nine days earlier. Plans are
            // created at eleven, so none is older than its student's registration.
            const qint64 registered = seconds(firstStart[std::size_t(s)], 10) - 86400 * random.below(10);
            const int grade = random.below(14);
            const QString gradeText = grade < 12    ? QStringLiteral("%1. Sınıf").arg(grade + 1)
                                      : grade == 12 ? QStringLiteral("Mezun")
                                                    : QStringLiteral("Yetişkin");
            // The parts made from s tell 81,000 students apart (900 times 90): s = 1805 gives 105
            // in the third part and 12 in the last. The other digits are random.
            const QString phone = QStringLiteral("5%1%2 %3 %4 %5")
                                      .arg(random.below(10))
                                      .arg(random.below(10))
                                      .arg(100 + s % 900)
                                      .arg(10 + random.below(90))
                                      .arg(10 + s / 900 % 90);
            const QString photo = QStringLiteral("%1.jpg").arg(QLatin1String(id));
            // The eleven-digit number steps by 7919 from one student to the next, so student 3
            // gets 10000023757.
            student.text(id)
                .text(branch)
                .text(first)
                .text(last)
                .text(QByteArray::number(10000000000LL + qint64(s) * 7919 % 89999999999LL))
                .text(schools[std::size_t(random.below(kSchools))])
                .text(phone)
                .text(QStringLiteral("ogrenci%1@example.com").arg(s));
            student.text(gradeText);
            if (o.photos)
                student.text(photo);
            else
                student.null();
            student.text(QStringLiteral("%1 Sokak No: %2, Çankaya").arg(last).arg(1 + s % 120))
                .integer(random.chance(97) ? 1 : 0)
                .integer(registered)
                .text(QByteArray(random.chance(5) ? "completed" : "continuing"))
                .integer(registered)
                .integer(registered);
            // One student in a hundred is marked deleted 30 days after registering; the guardians,
            // plans, marks and payments are still written.
            if (random.chance(1))
                student.integer(registered + 86400 * 30);
            else
                student.null();
            student.run();
            ++counts.students;
            if (o.photos) {
                writePhoto(o.photoFolder, photo, s);
                ++counts.photos;
            }
            // Every third student has a mother and a father, the others a mother only.
            const int guardianCount = s % 3 == 0 ? 2 : 1;
            for (int g = 0; g < guardianCount; ++g) {
                const bool mother = g == 0;
                // The offset of 5 varies the pairs: for s = 3 the mother is entry 3 and the father
                // entry (3 + 5) % 12 + 12 = 20.
                const QString gFirst =
                    QString::fromUtf8(kFirstNames[std::size_t((s + g * 5) % 12 + (mother ? 0 : 12))]);
                // The guardian's position is part of the id's kind, so both guardians of a student
                // can use s as their number.
                guardian.text(uuid(0x90000000 + std::uint32_t(g), std::uint32_t(s)))
                    .text(id)
                    .text(QByteArray(mother ? "mother" : "father"))
                    .text(gFirst)
                    .text(last)
                    .text(gFirst + QLatin1Char(' ') + last)
                    .text(QStringLiteral("5%1 %2 %3 %4").arg(30 + g).arg(200 + s % 800).arg(10 + s % 90).arg(10 + g))
                    .text(QStringLiteral("veli%1.%2@example.com").arg(s).arg(g))
                    .text(QStringLiteral("Çalışıyor"))
                    .text(QByteArray::number(20000000000LL + qint64(s) * 2 + g))
                    .text(professions[std::size_t(random.below(kProfessions))])
                    .integer(registered)
                    .integer(registered);
                guardian.run();
                ++counts.guardians;
            }
        }
    }

    // Plans, their marks and their payments.
    Insert plan(h, "INSERT INTO enrollments(id, branch_id, student_id, months, total_price_cents, deposit_cents, "
                   "service_id, start_date, total_hours, monthly_hours, monthly_days, lesson_schedule, "
                   "education_policy, status, created_at, updated_at, deleted_at) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    Insert mark(h, "INSERT INTO attendance(id, branch_id, student_id, enrollment_id, attendance_date, hours, "
                   "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    Insert payment(h, "INSERT INTO payments(id, receipt_no, student_id, enrollment_id, branch_id, amount_cents, "
                      "method, paid_at, note, receiver_name, created_at, updated_at) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const QByteArray depositNote = kDepositPaymentNote.toUtf8();
    // These run on across all plans, which keeps the ids unique in the whole table.
    std::uint32_t markNo = 0, paymentNo = 0;
    for (int p = 0; p < o.plans; ++p) {
        const Plan &pl = plans[std::size_t(p)];
        const qint64 created = seconds(pl.start, 11);
        const QString calendar = pl.dated ? calendarText(pl, random) : QStringLiteral("[]");
        plan.text(pl.id)
            .text(branch)
            .text(pl.studentId)
            .integer(pl.months)
            .integer(pl.priceCents)
            .integer(pl.depositCents);
        plan.text(pl.serviceId).integer(seconds(pl.start));
        if (pl.months > 0) {
            QStringList days;
            for (int m = 0; m < pl.months; ++m)
                days << QString::number(pl.daysPerMonth);
            // Three months of 8 days at 3 hours give 72 hours in total, 24 a month and the text
            // "8,8,8".
            plan.integer(qint64(pl.months) * pl.daysPerMonth * pl.hoursPerDay)
                .integer(qint64(pl.daysPerMonth) * pl.hoursPerDay)
                .text(days.join(QLatin1Char(',')));
            counts.calendars += pl.dated ? 1 : 0;
        } else {
            // An open-ended plan has no total and no days per month; its hours for one lesson day
            // stand in the monthly column.
            plan.integer(0).integer(pl.hoursPerDay).null();
        }
        plan.text(calendar)
            .text(pl.hoursPerDay == 3 ? policyDefault : policyTwoHours)
            .text(pl.status)
            .integer(created)
            .integer(created);
        if (pl.deleted)
            plan.integer(created + 86400);
        else
            plan.null();
        plan.run();
        ++counts.plans;

        // Marks: this plan's share, on its lesson days up to today (open-ended plans
        // on its weekday); one in eight absent.
        const int markShare = o.marks / std::max(o.plans, 1) + (p < o.marks % std::max(o.plans, 1) ? 1 : 0);
        QList<QDate> days = pl.months > 0 ? pl.lessonDays : lessonDays(pl.start, 2, markShare);
        // Marks are never dated ahead, so lesson days after today are dropped.
        days.erase(std::remove_if(days.begin(), days.end(), [&](const QDate &d) { return d > today; }), days.end());
        for (int k = 0; k < markShare; ++k) {
            // Beyond the plan's past lesson days: make-up days a week apart after the
            // last one, or before the start where those would lie ahead of today.
            const int extra = k - int(days.size()) + 1;
            const QDate after = (days.isEmpty() ? pl.start : days.last()).addDays(7 * extra);
            // The three cases cannot overlap, so a plan never has two marks on one day.
            const QDate day = extra <= 0 ? days[k] : after <= today ? after : pl.start.addDays(-7 * extra);
            const qint64 at = seconds(day);
            mark.text(uuid(0xa0000000, markNo++))
                .text(branch)
                .text(pl.studentId)
                .text(pl.id)
                .integer(at)
                .integer(random.chance(12) ? 0 : pl.hoursPerDay)
                .integer(at + 3600 * 20)
                .integer(at + 3600 * 20);
            mark.run();
            ++counts.marks;
        }

        // Payments: the deposit at the start, then monthly instalments within the year.
        const int paymentShare = o.payments / std::max(o.plans, 1) + (p < o.payments % std::max(o.plans, 1) ? 1 : 0);
        for (int k = 0; k < paymentShare; ++k) {
            const bool deposit = k == 0 && pl.depositCents > 0;
            // addMonths keeps to the end of a shorter month, so a start on the 31st still gives a
            // valid day.
            QDate day = pl.start.addMonths(deposit ? 0 : k);
            // An instalment that would be due after today is put on a random day of the past year,
            // which may lie before the plan's start.
            if (day > today)
                day = yearAgo.addDays(random.below(365));
            // A fixed-length plan pays its monthly price less 0, 5,000 or 10,000 cents; an
            // open-ended one pays for two to five lesson days.
            const qint64 amount = deposit         ? pl.depositCents
                                  : pl.months > 0 ? pl.priceCents / pl.months - random.below(3) * 5000
                                                  : pl.priceCents * (2 + random.below(4));
            // The id uses the number before the increment and the receipt the one after it, so the
            // first payment has id number 0 and receipt M-0000001.
            payment.text(uuid(0xb0000000, paymentNo++))
                .text(QStringLiteral("M-%1").arg(paymentNo, 7, 10, QLatin1Char('0')))
                .text(pl.studentId)
                .text(pl.id)
                .text(branch)
                .integer(amount)
                .text(QByteArray(random.pick(kMethods)));
            payment.integer(seconds(day, 9 + random.below(9), random.below(60)));
            if (deposit)
                payment.text(depositNote);
            else if (random.chance(30))
                payment.text(QStringLiteral("%1. taksit").arg(k + (pl.depositCents > 0 ? 0 : 1)));
            else
                payment.null();
            payment.text(QByteArray(random.pick(kReceivers))).integer(created).integer(created);
            payment.run();
            ++counts.payments;
        }
    }
    tx.commit();
    return counts;
}

// Creates the database file and its folder, seeds it and returns the counts. It blocks its caller
// while handling this thread's events, so other handlers of the thread can run meanwhile.
LargeCentreCounts writeLargeCentre(const QString &path, const LargeCentreOptions &options)
{
    // An existing file is refused, as its rows would mix with the new ones or clash with their
    // repeatable ids.
    if (QFileInfo::exists(path))
        throw std::runtime_error(path.toStdString() + " exists already");
    QDir().mkpath(QFileInfo(path).absolutePath());
    LargeCentreCounts counts;
    std::exception_ptr failure;
    {
        AppDatabase database(db::DatabaseExecutor::onFile(path));
        bool done = false;
        // The coroutine reaches its captures through this lambda object, so the lambda needs a
        // name and must outlive the task.
        auto job = [&]() -> QCoro::Task<> {
            try {
                counts = co_await database.executor().run(
                    [&options](db::Connection &c) { return seedLargeCentre(c, options); });
                co_await database.close();
            } catch (...) {
                // Nobody awaits the task, so the exception is kept here and thrown again below,
                // once the database object is gone.
                failure = std::current_exception();
            }
            // Set after success and failure alike; otherwise the loop below would never end.
            done = true;
        };
        auto task = job();
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    if (failure)
        std::rethrow_exception(failure);
    return counts;
}

} // namespace kav::bench
