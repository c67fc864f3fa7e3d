#pragma once

// Changes of a plan's lesson calendar made from its workspace. Slots are never
// removed: a move keeps the slot's id and records the date it left, a cancellation
// keeps the slot (it counts for nothing), a restore brings it back. The plan is then
// saved through the store, whose validation checks the result against the previous calendar.

#include "core/education/lesson_schedule.h"

#include <QDate>

namespace kav {

// The calendar with the slot moved to the day; the day it left is added to its
// previous dates. Unchanged when the id is unknown or the day is its date already.
QList<LessonSlot> moveLessonSlot(const QList<LessonSlot> &schedule, const QString &id, const QDate &day);
// The calendar with the slot cancelled or restored; unchanged when the id is unknown.
QList<LessonSlot> setLessonSlotCancelled(const QList<LessonSlot> &schedule, const QString &id, bool cancelled);
// A saved cancellation is history the store keeps: the lesson comes back as a new slot
// `newId` of the same month on the cancelled slot's date. Unchanged when the id is unknown
// or the slot is not cancelled.
QList<LessonSlot> restoreLessonSlot(const QList<LessonSlot> &schedule, const QString &id, const QString &newId);

} // namespace kav
