#include "features/home/home_widgets.h"

#include "support/test_util.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

// Pixels of the mark that differ from its corner (the banner's gradient there).
int markedPixels(const QImage &image)
{
    const QRgb corner = image.pixel(0, 0);
    int marked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            marked += image.pixel(x, y) != corner ? 1 : 0;
    return marked;
}

} // namespace

// The waving hand is made once, off the paint: every banner painted after that shows it, the
// same picture in each.
TEST(WelcomeBannerTest, EveryBannerShowsTheWavingHandMadeOnce)
{
    WelcomeBanner::lookUpWaveAhead();
    ASSERT_TRUE(waitUntil([] { return WelcomeBanner::wavePictureReady(); }));
    QImage first;
    for (int i = 0; i < 2; ++i) {
        WelcomeBanner banner;
        banner.setTexts(QStringLiteral("Hoş Geldiniz, Ayşe!"), QStringLiteral("Bugün"));
        banner.resize(640, 140);
        banner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&banner));
        auto *wave = banner.findChild<QWidget *>(QStringLiteral("home-welcome-wave"));
        ASSERT_TRUE(wave);
        EXPECT_EQ(wave->accessibleName(), QStringLiteral("👋"));
        const QImage shot = banner.grab(wave->geometry()).toImage();
        // A hand, not an empty place: a good part of the mark is drawn.
        EXPECT_GT(markedPixels(shot), shot.width() * shot.height() / 10);
        if (i == 0)
            first = shot;
        else
            EXPECT_EQ(shot, first);
    }
}
