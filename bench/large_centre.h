#pragma once

// A large centre in one branch, written through the application's own schema: students
// with guardians, plans (lesson-day plans with a calendar of dated lessons, plans with
// lesson days per month, open-ended ones; a few completed, cancelled or deleted),
// attendance marks on the plans' lesson days, and payments (deposits and instalments)
// over the year before `today`. The same options give the same rows.

#include "core/database/connection.h"

#include <QDate>
#include <QString>

#include <cstdint>

namespace kav::bench {

struct LargeCentreOptions {
    int students = 20000;
    int plans = 40000;
    int payments = 100000;
    int marks = 600000;
    // Of the plans that are not open-ended (nine in ten), the share in percent whose
    // lessons are dated in a calendar (two to four months of one or two days a week).
    int calendarPercent = 20;
    // Writes a small JPEG per student into `photoFolder` and names it on the student.
    bool photos = false;
    QString photoFolder;
    // Payments fall in the year up to this day; marks on lesson days up to it.
    QDate today = QDate::currentDate();
    std::uint64_t seed = 53;
};

struct LargeCentreCounts {
    int students = 0;
    int guardians = 0;
    int plans = 0;
    int calendars = 0;
    int payments = 0;
    int marks = 0;
    int photos = 0;
};

// Fills a migrated, empty database (its central branch) in one transaction.
LargeCentreCounts seedLargeCentre(db::Connection &c, const LargeCentreOptions &options);

// Creates the database file at `path` (which must not exist yet) with the
// application's migration and fills it.
LargeCentreCounts writeLargeCentre(const QString &path, const LargeCentreOptions &options);

} // namespace kav::bench
