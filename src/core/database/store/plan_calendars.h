#pragma once

#include "core/database/tracked_view.h"
#include "core/education/lesson_schedule.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kav::store {

// What the overviews' month hours need of a plan's lesson calendar: its lessons
// that are not cancelled, as (date id, education month) in calendar order.
struct LiveLessons {
    std::vector<std::pair<qint32, qint32>> lessons;
};

// The plans' calendars as the overviews use them, by the plan's rowid, kept by the
// update hook: a change to one plan re-reads only that plan's calendar, not every
// calendar of the branch. Entries are made on first use and dropped when their row
// is written; dates are numbered once per connection, so the entries stay small.
class PlanCalendars : public db::TrackedView {
public:
    PlanCalendars();

    // The kept calendar of the plan; null when it is not known (yet).
    std::shared_ptr<const LiveLessons> find(qint64 rowid) const;
    void keep(qint64 rowid, std::shared_ptr<const LiveLessons> lessons);

    std::shared_ptr<const LiveLessons> liveLessons(const QList<LiveLessonDate> &calendar);
    // lessonMonthHours over the compact form: the same months, caps and spread.
    std::optional<QList<int>> monthHours(const QList<AttendedHours> &attended, const QList<int> &monthlyDays,
                                         int hoursPerDay, const LiveLessons &calendar) const;

protected:
    void rebuild(db::Connection &c) override;
    void reread(db::Connection &c, size_t table, const std::vector<qint64> &rowids) override;

private:
    QHash<qint64, std::shared_ptr<const LiveLessons>> m_plans;
    QHash<QString, qint32> m_dates;
};

} // namespace kav::store
