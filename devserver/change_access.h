#pragma once

// Who may make which change of the sync feed, and where a kept change belongs
// (change_access.cpp). Every route that takes a change judges it here, so the
// push and the photo routes refuse the same changes.

#include "devserver/store.h"

#include <optional>
#include <string>

namespace kav::devserver {

inline constexpr const char *kNoRightReason = "Bu işlem için yetkiniz yok.";
inline constexpr const char *kNoBranchReason = "Bu şube için yetkiniz yok.";
inline constexpr const char *kMovedReason = "Kayıt başka bir şubeye taşınamaz.";

// The tables of the branches of records and kept events and of who pushed each event.
void createChangeAccessTables(SqliteDb &db);
// Files the kept events of reference data under no branch and a branch's under that
// branch, as they are filed now: an older data file filed them under the branch
// their change named.
void fileEarlierSharedEvents(SqliteDb &db);

// Whether the feed holds the record: a change of it was kept, or a registration wrote it
// (deleted records too: the devices keep their rows).
bool holdsRecord(SqliteDb &db, const std::string &aggregateType, const std::string &aggregateId);

// The branch a record was kept in, if the feed knows one.
std::optional<std::string> recordedBranch(SqliteDb &db, const std::string &aggregateType,
                                          const std::string &aggregateId);

// Why the user may not make this (well-formed) pushed change, or none: the right the
// client's own check asks for (a create of a record the feed holds, its edit right; an
// update of a deleted student, the right to restore it too), every branch the change
// touches among the user's, the users it names being the one it is made for, and a
// record that lives in a branch staying in it (for a superadmin too).
std::optional<std::string> changeRefusal(SqliteDb &db, const User &user, const Json &event);

// Why the user may not upload (or remove) the photo of the student, or none. A user
// who registered the student with "student_create" alone may attach its first photo.
// The caller answers an unknown student apart, before asking.
std::optional<std::string> photoRefusal(SqliteDb &db, const User &user, const std::string &studentId,
                                        const std::string &eventId, bool upload);

// Whether the user reads the data of the branch (none: data of every branch).
bool readsBranch(const User &user, const std::optional<std::string> &branch);

// Notes a kept event's branch for the pulls and the branches of the records it keeps
// (those nested in a registration too) for later changes.
void noteKeptEvent(SqliteDb &db, const Json &event);
// Who a change is made for: the user who pushes it, or whose change a superadmin took over.
std::string changeAuthor(const User &pusher, const Json *recovery);
// Notes who made a kept change (changeAuthor).
void noteChangeAuthor(SqliteDb &db, const std::string &eventId, const User &pusher, const Json *recovery);
// Whether the event id was kept as this change of the record (its event type), made for
// the author: the same change sent again.
bool keptAsOwnChange(SqliteDb &db, const std::string &eventId, const std::string &aggregateId,
                     const std::string &eventType, const std::string &author);

} // namespace kav::devserver
