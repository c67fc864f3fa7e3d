#pragma once

// Branch codes as every device stores them, and how a branch whose code
// another branch holds is given one of its own. The back-end stand-in uses the
// same moved codes when it settles a clash at the push.

#include "core/database/connection.h"

#include <functional>

namespace kav::sync_store {

// A branch code as every device stores it.
QString branchCode(const QString &given);

// The codes a branch takes, in order, when another branch holds `code`: the
// code with a growing piece of the branch's id (4, 8, ... 28 characters), then
// the code with the id's first piece and a number (1, 2, ...). Each is at most
// the column's 30 characters, whatever the lengths of the code and the id, and
// only the id's first characters are read, so a code costs the same for any id.
class MovedBranchCodes {
public:
    static constexpr int kMaxLength = 30;

    MovedBranchCodes(const QString &code, const QString &branchId);

    // The n-th code (from 0). The numbered ones never repeat.
    QString at(int n) const;
    // The first code `taken` does not hold. It asks at most once per code
    // taken, plus once per piece of the id, plus one.
    QString firstFree(const std::function<bool(const QString &)> &taken) const;
    // Whether `stored` is one of these codes.
    bool contains(const QString &stored) const;

private:
    QString withSuffix(const QString &suffix) const;

    QString m_code;
    QString m_tag; // the id's first characters without dashes, in capitals
    int m_pieces = 0;
};

// The code a branch of the sync directory is stored with. The server's events
// settle which of two branches with one code holds it (see upsertBranch); the
// directory, read before them on every page, takes a code no other branch
// holds, and otherwise keeps (or takes) the form the events give the branch
// that does not hold it. So it never meets the code's unique key, and a page
// whose directory is stored as it stands writes nothing.
QString directoryBranchCode(db::Connection &c, const QString &given, const QString &branchId);

// Moves the branch other than `branchId` that holds `code` to its first free
// moved code, so that `branchId` can be written with it.
void freeBranchCode(db::Connection &c, const QString &code, const QString &branchId);

// Gives every branch the code its claims settle, the same on every device
// whatever order the directory, the events and the decisions arrived in: of
// the branches claiming one code, the one the server wrote last (or one with a
// change waiting here) holds it, and each other moves to its first free moved
// code, in id order. A claim is the code of the branch's last stored server
// event, or the code a waiting change saved.
void settleBranchCodes(db::Connection &c);

} // namespace kav::sync_store
