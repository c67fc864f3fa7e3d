/*
 * Checks the theme on two levels: colour arithmetic on schemes built from seed colours, and the
 * look the running application ends up with. The arithmetic tests need no theme in place, whereas
 * the others call test::ensureTheme() first and then read application-wide state such as the
 * palette, font and style sheet. Painted results are checked on pixels of a grabbed window or
 * icon, not only on properties. The last test switches the process's default locale and does not
 * switch it back.
 */
#include "core/widgets/theme.h"

#include "core/widgets/field_parts.h"

#include "widget_test_util.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <memory>

#include <gtest/gtest.h>

#include <cmath>

using namespace kav;

namespace {

double hueDegrees(const QColor &c)
{
    // Hue in CIE Lab, computed the long way so the test does not share the theme's code.
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    // The channels are made linear first, because the matrix below only holds for linear light.
    const double r = lin(c.redF()), g = lin(c.greenF()), b = lin(c.blueF());
    // Each row is divided by the sum of its coefficients (0.4124564 + 0.3575761 + 0.1804375 =
    // 0.95047), so white gives x = y = z = 1 and has no hue; the row for y already sums to 1.
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    // The cube root and the straight line meet at the threshold: there the line gives (8 + 16) /
    // 116 = 6 / 29, which is also the cube root of 216 / 24389, so dark colours cause no jump.
    auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
    const double a = 500.0 * (f(x) - f(y)), bb = 200.0 * (f(y) - f(z));
    // atan2 gives -180 to 180; adding 360 and taking the remainder brings it into 0 to 360, so -90
    // becomes 270.
    return std::fmod(std::atan2(bb, a) * 180.0 / M_PI + 360.0, 360.0);
}

double hueDistance(double a, double b)
{
    // Takes the shorter way around the circle: 350 and 10 differ by 340 as numbers but by 20 as
    // hues.
    const double d = std::fabs(a - b);
    return std::min(d, 360.0 - d);
}

} // namespace

TEST(ThemeTest, SchemeFromSeedKeepsHueAndLegibleContrasts)
{
    const QRgb seeds[] = {colors::seed, 0xFF15803D, 0xFFD97706, 0xFF0369A1};
    for (QRgb seedRgb : seeds) {
        const QColor seed = QColor::fromRgba(seedRgb);
        // Names the seed in a failure message, as the same checks run for each one.
        SCOPED_TRACE(seed.name().toStdString());
        const ColorScheme s = ColorScheme::fromSeed(seed);
        // The tones are the same for every seed: a seed decides the hue, not how light a role is.
        EXPECT_NEAR(toneOf(s.primary), 40.0, 1.0);
        EXPECT_NEAR(toneOf(s.primaryContainer), 90.0, 1.0);
        EXPECT_NEAR(toneOf(s.surface), 98.0, 1.0);
        // Some drift is allowed, since the fixed tone can force a colour away from the exact seed
        // hue.
        EXPECT_LT(hueDistance(hueDegrees(s.primary), hueDegrees(seed)), 8.0);
        struct Pair {
            const char *what;
            QColor fg, bg;
            double minimum;
        };
        // Each foreground is paired with the background it is meant to sit on. Containers, the
        // surface and its inverse are held to 7, the stronger fills and the variant text to 4.5.
        const Pair pairs[] = {
            {"onPrimary/primary", s.onPrimary, s.primary, 4.5},
            {"onPrimaryContainer/primaryContainer", s.onPrimaryContainer, s.primaryContainer, 7.0},
            {"onSecondaryContainer/secondaryContainer", s.onSecondaryContainer, s.secondaryContainer, 7.0},
            {"onError/error", s.onError, s.error, 4.5},
            {"onSurface/surface", s.onSurface, s.surface, 7.0},
            {"onSurfaceVariant/surface", s.onSurfaceVariant, s.surface, 4.5},
            {"onInverseSurface/inverseSurface", s.onInverseSurface, s.inverseSurface, 7.0},
        };
        for (const Pair &p : pairs)
            EXPECT_GE(contrastRatio(p.fg, p.bg), p.minimum) << p.what;
    }
}

TEST(ThemeTest, ContrastRatioMatchesKnownValues)
{
    // Black has luminance 0 and white 1, so the ratio is (1 + 0.05) / (0 + 0.05) = 21. The darker
    // colour comes first here, so the order of the arguments must not turn the ratio upside down.
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::white), 1.0, 0.001);
    EXPECT_NEAR(toneOf(Qt::white), 100.0, 0.01);
    EXPECT_NEAR(toneOf(Qt::black), 0.0, 0.01);
}

TEST(ThemeTest, FontIsInterWhenInstalled)
{
    test::ensureTheme();
    // Looks for the font's files so the test also passes on machines without them, where the
    // family only has to be non-empty and really in use.
    const bool installed = QFileInfo::exists(QStringLiteral("/usr/share/fonts/opentype/inter/Inter-Regular.otf")) ||
                           QFileInfo::exists(QStringLiteral("/usr/share/fonts/truetype/inter/Inter-Regular.ttf"));
    if (installed)
        EXPECT_EQ(Theme::fontFamily(), QStringLiteral("Inter"));
    EXPECT_FALSE(Theme::fontFamily().isEmpty());
    // QFontInfo tells the family that was matched, not the one asked for, so a silent substitution
    // fails here.
    EXPECT_EQ(QFontInfo(QApplication::font()).family(), Theme::fontFamily());
    const QFont bold = Theme::font(14, QFont::Bold);
    EXPECT_EQ(bold.pixelSize(), 14);
    EXPECT_EQ(bold.weight(), QFont::Bold);
}

TEST(ThemeTest, ApplySetsPaletteStyleSheetAndIcon)
{
    test::ensureTheme();
    const ColorScheme &s = Theme::scheme();
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), s.surface);
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), s.primary);
    // Compares the whole sheet, so anything that replaces or extends it on the application breaks
    // this.
    EXPECT_EQ(qApp->styleSheet(), Theme::styleSheet());
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_FALSE(Theme::logo().isNull());
    // The sheet is built from the scheme, not from fixed greys.
    EXPECT_TRUE(Theme::styleSheet().contains(s.primary.name()));
}

TEST(ThemeTest, SearchFieldsShowFusionsClearIconLookedUpOnce)
{
    test::ensureTheme();
    // Finds the action by the object name Qt gives it internally; if there is none, the null icon
    // makes the assertion below fail.
    const auto clearIcon = [](QLineEdit &field) {
        enableClearButton(&field);
        const auto *clear = field.findChild<QAction *>(QStringLiteral("_q_qlineeditclearaction"));
        return clear ? clear->icon() : QIcon();
    };
    QLineEdit first, second;
    const QIcon shown = clearIcon(first);
    // Must stop the test: two null icons would have equal cache keys and pass the next check for
    // nothing.
    ASSERT_FALSE(shown.isNull());
    // Equal keys mean both fields share one icon instead of each loading its own.
    EXPECT_EQ(clearIcon(second).cacheKey(), shown.cacheKey());

    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QStyleOptionFrame option;
    option.initFrom(&first);
    const QIcon own = fusion->standardIcon(QStyle::SP_LineEditClearButton, &option, &first);
    // Compared as images, because an icon from a separately created style has another cache key
    // even when it looks the same.
    EXPECT_EQ(shown.pixmap(16).toImage(), own.pixmap(16).toImage());
}

TEST(ThemeTest, VariantsAndRolesChangeTheLook)
{
    test::ensureTheme();
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    // Given no variant, so it shows that filled is the default look.
    auto *filled = new QPushButton(QStringLiteral("Kaydet"));
    auto *text = new QPushButton(QStringLiteral("Vazgeç"));
    Theme::setVariant(text, ButtonVariant::Text);
    auto *error = new QLabel(QStringLiteral("Hata"));
    Theme::setTextRole(error, TextRole::Error);
    layout->addWidget(filled);
    layout->addWidget(text);
    layout->addWidget(error);
    host.resize(300, 160);
    host.show();
    // Lets the layout and the styles settle, as the geometry and the grab below depend on them.
    test::drainEvents();
    EXPECT_EQ(text->property("variant").toString(), QStringLiteral("text"));
    // Filled buttons paint the primary colour; text buttons leave the surface showing.
    // Sampled beside the label, inside the rounded shape.
    const QImage shot = host.grab().toImage();
    // Geometry is in the host's coordinates, which match the pixels of the grabbed image at a
    // device pixel ratio of 1.
    const QPoint filledEdge(filled->geometry().left() + 6, filled->geometry().center().y());
    const QPoint textEdge(text->geometry().left() + 6, text->geometry().center().y());
    EXPECT_EQ(shot.pixelColor(filledEdge).rgb(), Theme::scheme().primary.rgb());
    EXPECT_EQ(shot.pixelColor(textEdge).rgb(), Theme::scheme().surface.rgb());
    EXPECT_EQ(error->palette().color(QPalette::WindowText).rgb(), Theme::scheme().error.rgb());
}

TEST(ThemeTest, TurkishLocaleAndQtTranslations)
{
    test::ensureTheme();
    EXPECT_TRUE(installTurkishLocale(*qApp));
    // A default-constructed QLocale takes the process default, so this shows that the call changed
    // it and did not merely load translations.
    EXPECT_EQ(QLocale().name(), QStringLiteral("tr_TR"));
    EXPECT_EQ(QLocale().toString(1234.5, 'f', 2), QStringLiteral("1.234,50"));
    // Built after the call above, because the standard buttons take their texts from the
    // translations in place when they are made.
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("Tamam"));
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("İptal"));
}
