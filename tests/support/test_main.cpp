/*
 * Runs the GoogleTest cases inside one Qt application.
 */
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // Must outlive the tests, because await() needs it to process events.
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("KavrionTests"));
    QCoreApplication::setApplicationName(QStringLiteral("kavrion-tests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
