/*
 * Keeps compact lesson calendars per plan row and spreads attended hours over education months
 * with them. A caller looks a plan up with find, and on a miss builds the calendar with
 * liveLessons and hands it to keep. Writes to enrollments drop the affected entries.
 */
#include "core/database/store/plan_calendars.h"

#include "core/education/month_hours.h"

namespace kav::store {

PlanCalendars::PlanCalendars()
    : TrackedView({"enrollments"})
{}

std::shared_ptr<const LiveLessons> PlanCalendars::find(qint64 rowid) const
{
    return m_plans.value(rowid);
}

void PlanCalendars::keep(qint64 rowid, std::shared_ptr<const LiveLessons> lessons)
{
    m_plans.insert(rowid, std::move(lessons));
}

std::shared_ptr<const LiveLessons> PlanCalendars::liveLessons(const QList<LiveLessonDate> &calendar)
{
    auto live = std::make_shared<LiveLessons>();
    live->lessons.reserve(std::size_t(calendar.size()));
    for (const LiveLessonDate &lesson : calendar) {
        auto date = m_dates.constFind(lesson.date);
        // The next number is the map's current size, so numbers run from 0 without gaps.
        if (date == m_dates.constEnd())
            date = m_dates.insert(lesson.date, qint32(m_dates.size()));
        live->lessons.emplace_back(*date, lesson.month);
    }
    return live;
}

std::optional<QList<int>> PlanCalendars::monthHours(const QList<AttendedHours> &attended, const QList<int> &monthlyDays,
                                                    int hoursPerDay, const LiveLessons &calendar) const
{
    // Months in the calendar count from 1, the result from 0: month 3 gives index 2. In a plan of
    // 10 months a lesson in month 11 is passed over for an earlier one on the same date.
    const qsizetype monthCount = monthlyDays.size();
    return attendedMonthHours(attended, monthlyDays, hoursPerDay, !calendar.lessons.empty(),
                              [&](const QString &date) -> qsizetype {
                                  // The last lesson on the date within the plan's months decides, as the
                                  // date's entry in lessonMonthHours' map does.
                                  const auto id = m_dates.constFind(date);
                                  if (id == m_dates.constEnd())
                                      return -1;
                                  for (auto it = calendar.lessons.rbegin(); it != calendar.lessons.rend(); ++it)
                                      if (it->first == *id && it->second >= 1 && it->second <= monthCount)
                                          return it->second - 1;
                                  return -1;
                              });
}

// The date numbers stay, because calendars already handed out still refer to them.
void PlanCalendars::rebuild(db::Connection &)
{
    // Entries are made on demand.
    m_plans.clear();
}

void PlanCalendars::reread(db::Connection &, size_t, const std::vector<qint64> &rowids)
{
    for (const qint64 rowid : rowids)
        m_plans.remove(rowid);
}

} // namespace kav::store
