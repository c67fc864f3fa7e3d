#pragma once

// Stand-in server set-up shared by the auth and sync tests.

#include "core/auth/auth_session.h"
#include "devserver/crypto.h"
#include "devserver/server.h"

#include "support/test_util.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kav::test {

// A stand-in server, not yet started, with the cheapest password hashing.
inline std::unique_ptr<devserver::DevServer> makeTestServer()
{
    devserver::DevServer::Options options;
    options.passwordCost = devserver::PasswordCost::TestOnlyMinimum;
    // Stopping waits for idle kept-alive connections.
    options.keepAliveTimeoutSeconds = 1;
    return std::make_unique<devserver::DevServer>(options);
}

// Stores the user as a staff member with a fresh id and the given password;
// returns the id.
inline QString insertStaffUser(devserver::DevServer &server, devserver::User user, const std::string &password)
{
    user.id = devserver::newUuid();
    user.role = "staff";
    user.passwordHash = devserver::hashPassword(password, devserver::PasswordCost::TestOnlyMinimum);
    server.store().insertUser(user, server.nowMs());
    return QString::fromStdString(user.id);
}

// Detached session work (a late sign-in step) ends before the databases go: a
// holder of the process-wide write lock must never be left behind.
inline void expectSessionWriteLockReleased()
{
    try {
        await(SessionWriteLock::instance().acquire(), 10000);
    } catch (const std::exception &) {
        ADD_FAILURE() << "the session write lock was not released";
    }
}

} // namespace kav::test
