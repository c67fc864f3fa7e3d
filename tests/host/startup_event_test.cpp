/*
 * Checks a named event from both ends: a creator that waits on it, and a setter that knows nothing
 * but the name. The two meet at a path derived from the name inside the runtime folder, and the
 * entry there lives as long as the creator's object. A set therefore needs a living creator, and a
 * failed one leaves nothing behind for a later creator to find.
 */
#include "host/startup_event.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <gtest/gtest.h>

using kav::host::StartupEvent;

namespace {

// A new UUID per call keeps tests, and suites running side by side in one runtime folder, from
// meeting on the same path.
QString freshName()
{
    return QStringLiteral("Local\\Kavrion.Startup.") + QUuid::createUuid().toString();
}

} // namespace

TEST(StartupEventTest, SetWakesTheWaiterAndStaysSet)
{
    const QString name = freshName();
    auto event = StartupEvent::create(name);
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(event->isSet());
    EXPECT_TRUE(StartupEvent::set(name));
    EXPECT_TRUE(event->wait(5000));
    EXPECT_TRUE(event->isSet());
    // Setting again is harmless.
    EXPECT_TRUE(StartupEvent::set(name));
    EXPECT_TRUE(event->isSet());
}

TEST(StartupEventTest, SettingAMissingEventFails)
{
    const QString name = freshName();
    EXPECT_FALSE(StartupEvent::set(name));
    EXPECT_FALSE(StartupEvent::set(QString()));
    EXPECT_EQ(StartupEvent::create(QString()), nullptr);
    // The waiter created afterwards did not see the earlier, failed set.
    auto event = StartupEvent::create(name);
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(event->isSet());
}

TEST(StartupEventTest, NamesNeverLeaveTheRuntimeFolder)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString names[] = {QStringLiteral("../../etc/passwd"), QStringLiteral("a/b"),
                             QStringLiteral("Local\\Kavrion.Startup.{00000000-0000-0000-0000-000000000000}"),
                             QStringLiteral("şüğ ı"), QStringLiteral("/tmp/x")};
    // Collected to show that different names get different paths: if two of the five shared one,
    // removing duplicates would leave fewer than five.
    QStringList paths;
    for (const QString &name : names) {
        const QString path = StartupEvent::pathFor(name);
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(runtime).absoluteFilePath()) << path.toStdString();
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("kavrion-startup-")));
        paths << path;
    }
    paths.removeDuplicates();
    EXPECT_EQ(paths.size(), int(std::size(names)));
}

TEST(StartupEventTest, AForeignFileAtThePathIsLeftAlone)
{
    const QString name = freshName();
    const QString path = StartupEvent::pathFor(name);
    {
        // An ordinary file takes the path first. Both set and create must refuse it, and neither
        // may truncate, overwrite or delete it.
        QFile planted(path);
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        planted.write("keep");
    }
    EXPECT_FALSE(StartupEvent::set(name));
    EXPECT_EQ(StartupEvent::create(name), nullptr);
    QFile planted(path);
    ASSERT_TRUE(planted.open(QIODevice::ReadOnly));
    EXPECT_EQ(planted.readAll(), QByteArray("keep"));
    planted.remove();
}

TEST(StartupEventTest, TheCreatorRemovesItsFifo)
{
    const QString name = freshName();
    QString path;
    {
        auto event = StartupEvent::create(name);
        ASSERT_NE(event, nullptr);
        path = event->path();
        // Checked inside the scope, as the event's destruction at its end is what removes the
        // entry.
        EXPECT_TRUE(QFileInfo::exists(path));
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}
