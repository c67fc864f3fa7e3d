/*
 * Runs the GoogleTest cases while one QApplication is alive for widgets and the event loop.
 */
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("KavrionTests"));
    QApplication::setApplicationName(QStringLiteral("kavrion-tests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
