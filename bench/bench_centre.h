#pragma once

// One branch of a centre as the benchmarks seed it: students with their plans (nine
// in ten with lesson days, the rest open-ended; one in fifty cancelled), payments
// over a year (each lesson-day plan's first one its deposit), attendance marks on
// lesson days and, for every lesson-day plan, a lesson calendar of its own (24
// lessons, one in five cancelled, about 4 KiB of text). The large centre is
// the default shape with 100,000 payments: 20,000 students, 40,000 plans, 600,000
// marks.

#include "core/database/connection.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTemporaryDir>

#include <string>

struct sqlite3;

namespace kav::bench {

struct CentreShape {
    enum class Calendars {
        // Every lesson-day plan has a calendar of its own.
        Distinct,
        // Two plans in ten have one and the same calendar text, the others none.
        Shared,
    };

    int students = 20000;
    int plansPerStudent = 2;
    // Spread over the plans in turn, so the first `plans` payments are the first of each plan.
    int payments = 80000;
    int marksPerPlan = 15;
    Calendars calendars = Calendars::Distinct;
    // The plans start here; payments fall on the `paymentDays` days from it, marks on lesson days.
    QDate firstDay = QDate(2025, 3, 1);
    int paymentDays = 365;

    int plans() const { return students * plansPerStudent; }
};

// The branch as the student pages see it on 1 March 2026: plans started two months
// before, `paymentsPerStudent` payments a student paid up to that day.
CentreShape recentCentreShape(int students, int paymentsPerStudent);
// The branch as the finance page sees it at the end of 2026: the large centre's students,
// plans and marks with `payments` over that year, and the evening of its last day.
CentreShape financeYearShape(int payments = 100000);
QDateTime financeYearEnd();

// The id of the n-th row of a kind ('s' student, 'e' plan, 'p' payment, 'a' mark).
QString centreId(char kind, int n);
// The calendar text of plan number `plan`: 24 lessons every third day from the start
// day (moved by plan % 7), eight per month, every `cancelledEvery`-th cancelled.
QString centreCalendar(int plan, const CentreShape &shape, int cancelledEvery = 5);
// Writes payment number `n` of the shape (any n: it wraps around the plans).
void insertCentrePayment(db::Connection &c, const CentreShape &shape, int n);
// Seeds the branch in one transaction and reports its tables changed.
void seedCentre(db::Connection &c, const CentreShape &shape);

// A database file of its own seeded with `shape`, through the store's open so that it
// holds every index an open creates.
struct CentreFile {
    QTemporaryDir dir;
    QString path;
    CentreShape shape;

    CentreFile(const QString &fileName, const CentreShape &centreShape);
};

// Reads every column of the branch's rows that the finance snapshot and the student
// overviews stand on, in one read transaction: students, plans, live payments newest
// first, live attendance marks. The sum of what was read keeps it from being optimised away.
qint64 readCentreRows(sqlite3 *handle, const std::string &branch);
// The same on a connection opened for it and closed after (SQLite's page cache empty).
qint64 readCentreRowsCold(const QString &path, const std::string &branch);

} // namespace kav::bench
