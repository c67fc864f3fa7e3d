/*
 * Builds changed copies of a lesson calendar and leaves the list passed in as it was. A changed
 * slot is put together anew from its fields and keeps its place in the list, while a restored
 * lesson is appended at the end as another slot.
 */
#include "features/students/enrollment_workspace_lessons.h"

#include "core/education/lesson_date_key.h"

namespace kav {

QList<LessonSlot> moveLessonSlot(const QList<LessonSlot> &schedule, const QString &id, const QDate &day)
{
    QList<LessonSlot> result = schedule;
    const QString key = lessonDateKey(day);
    for (LessonSlot &slot : result) {
        // An empty key skips every slot, so such a day changes nothing.
        if (slot.id() != id || key.isEmpty() || slot.date() == key)
            continue;
        QStringList previous = slot.previousDates();
        previous.append(slot.date());
        slot =
            LessonSlot(slot.id(), slot.month(), key, slot.originalDate(), previous, slot.cancelled(), slot.startTime());
    }
    return result;
}

QList<LessonSlot> setLessonSlotCancelled(const QList<LessonSlot> &schedule, const QString &id, bool cancelled)
{
    QList<LessonSlot> result = schedule;
    for (LessonSlot &slot : result) {
        if (slot.id() == id)
            slot = LessonSlot(slot.id(), slot.month(), slot.date(), slot.originalDate(), slot.previousDates(),
                              cancelled, slot.startTime());
    }
    return result;
}

QList<LessonSlot> restoreLessonSlot(const QList<LessonSlot> &schedule, const QString &id, const QString &newId)
{
    QList<LessonSlot> result = schedule;
    // Walks the source list rather than the copy, because append can reallocate the copy during
    // the loop.
    for (const LessonSlot &slot : schedule)
        if (slot.id() == id && slot.cancelled()) {
            result.append(LessonSlot(newId, slot.month(), slot.date(), slot.date(), {}, false, slot.startTime()));
            break;
        }
    return result;
}

} // namespace kav
