#pragma once

// The lesson calendar of a plan: its planned lessons (LessonSlot), their JSON
// form (stored in `enrollments`.`lesson_schedule`, nested in sync payloads), the
// validation every plan save runs, and the spread of attended hours over the
// education months.

#include "core/support/json.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kav {

// One planned lesson. Its id stays when the lesson is moved; moves and
// cancellations keep the history, so saved slots are never removed.
class LessonSlot {
public:
    LessonSlot(QString id, int month, QString date, QString originalDate, QStringList previousDates = {},
               bool cancelled = false, std::optional<QString> startTime = std::nullopt);

    const QString &id() const { return m_id; }
    // Education month the lesson belongs to, from 1.
    int month() const { return m_month; }
    // Current lesson date as a date key.
    const QString &date() const { return m_date; }
    // Date the lesson was first planned on; never changes.
    const QString &originalDate() const { return m_originalDate; }
    // Dates the lesson was moved away from, oldest first.
    const QStringList &previousDates() const { return m_previousDates; }
    bool cancelled() const { return m_cancelled; }
    // "HH:mm" on a 24-hour clock, or none.
    const std::optional<QString> &startTime() const { return m_startTime; }

    // {"id","month","date","original_date","previous_dates","cancelled","start_time"}
    Json toJson() const;
    // Throws FormatError when a required key is missing or a value has the wrong type.
    static LessonSlot fromJson(const Json &json);

    friend bool operator==(const LessonSlot &, const LessonSlot &) = default;

private:
    QString m_id;
    int m_month;
    QString m_date;
    QString m_originalDate;
    QStringList m_previousDates;
    bool m_cancelled;
    std::optional<QString> m_startTime;
};

// The calendar as a JSON array of slot objects, for payloads.
Json lessonScheduleToJson(const QList<LessonSlot> &schedule);
// Compact JSON text of the calendar, as the column stores it ("[]" when empty).
QString encodeLessonSchedule(const QList<LessonSlot> &schedule);
// Slots of a JSON array of slot objects, in array order (FormatError otherwise).
QList<LessonSlot> lessonScheduleFromJson(const Json &json);
// None or empty text gives no slots; otherwise the text must be a JSON array of
// slot objects (FormatError otherwise).
QList<LessonSlot> parseLessonSchedule(const std::optional<QString> &text);
// The same from the stored UTF-8 bytes, without a detour through QString; bytes
// that are not UTF-8 decode as their text form does.
QList<LessonSlot> parseLessonScheduleUtf8(QByteArrayView text);

// One lesson that takes place: its date (yyyy-MM-dd) and education month.
struct LiveLessonDate {
    QString date;
    int month = 0;
    friend bool operator==(const LiveLessonDate &, const LiveLessonDate &) = default;
};
// The calendar's lessons that are not cancelled, in order: what parseLessonScheduleUtf8
// gives less the cancelled slots, read without building the slots (a branch's calendars
// are read at every first load). Any text that path would not take as it stands goes
// through it, so the result and the error are its own.
QList<LiveLessonDate> liveLessonDatesUtf8(QByteArrayView text);
// The direct reading alone: none for a text it does not take as it stands.
std::optional<QList<LiveLessonDate>> readLiveLessonDatesUtf8(QByteArrayView text);
// Its quickest part: calendars in the plain form this program writes (ASCII strings
// without escapes, integer months, no nested values under unknown keys); none otherwise.
std::optional<QList<LiveLessonDate>> scanLiveLessonDatesUtf8(QByteArrayView text);

// Throws ArgumentError with the user's sentence for the first rule the calendar
// breaks. monthlyDays holds the lesson days of each education month (empty for an
// open-ended plan); previous is the calendar stored before this change.
void validateLessonSchedule(const QList<LessonSlot> &schedule, const QList<int> &monthlyDays,
                            const QList<LessonSlot> &previous = {});

// One attended day given to lessonMonthHours.
struct AttendedHours {
    QString date; // date key
    int hours = 0;
};

// Attended hours per education month: hours on a live lesson date count for that
// lesson's month, other hours fill months with room left, in month order; each
// month holds at most hoursPerDay × its lesson days. None without live lessons or
// without monthly days.
std::optional<QList<int>> lessonMonthHours(const QList<AttendedHours> &attended, const QList<int> &monthlyDays,
                                           int hoursPerDay, const QList<LessonSlot> &schedule);
// The same over the calendar's live lessons alone.
std::optional<QList<int>> liveLessonMonthHours(const QList<AttendedHours> &attended, const QList<int> &monthlyDays,
                                               int hoursPerDay, const QList<LiveLessonDate> &liveLessons);

// Distinct dates among the entries with hours above 0: the lesson days attended.
int attendedLessonDays(const QList<AttendedHours> &attended);

} // namespace kav
