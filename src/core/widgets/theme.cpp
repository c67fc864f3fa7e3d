/*
 * Builds the application's look from one seed colour and installs it. The seed goes through CIE
 * L*a*b* to tonal palettes and a colour scheme; the palette and the style sheet both read that
 * scheme, so a colour changed there changes in both. The style sheet picks its rules by dynamic
 * properties that the setters near the end put on widgets, so names on the two sides must match.
 * Scheme, font family, images and clear icon are worked out at first use and then kept for the
 * run. The images can be read ahead on a pool thread, while fonts, style, widgets and pixmaps
 * belong to the UI thread.
 */
#include "core/widgets/theme.h"

#include "core/support/work_pool.h"
#include "core/widgets/button_keys.h"
#include "core/widgets/combo_wheel_guard.h"
#include "core/widgets/control_descriptions.h"
#include "core/widgets/current_item_focus.h"
#include "core/widgets/field_parts.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImageReader>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QThreadPool>
#include <QTranslator>

#include <algorithm>
#include <cmath>
#include <numbers>

// Resources of a static library are registered by hand: nothing references them otherwise.
static void initAssetResources()
{
    // The macro declares a function with external linkage, so it has to be expanded outside any
    // namespace; inside kav it would name a function that does not exist. applyLook() and
    // readPng() both come here, as either may be the first to need a resource; registering the
    // same data again adds nothing.
    Q_INIT_RESOURCE(assets);
}

namespace kav {

namespace {

// --- Colour science: sRGB <-> CIE L*a*b* (D65), enough to build tonal palettes. ---

struct Lab {
    double l, a, b;
};

// The white point the conversions divide and multiply by. It matches the row sums of the matrix in
// toLab(), so white comes out as L* 100 with a and b practically 0; changing one without the other
// would tint the greys.
constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;

// Undoes the sRGB transfer curve for a channel in 0..1: a straight line near black, a power curve
// above. Mid grey 0.5 becomes about 0.214, which is why luminance can't be summed from the stored
// channel values.
double toLinear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double fromLinear(double c)
{
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}
// Cube root with a straight piece below 216/24389 (about 0.0089), where the root would become
// infinitely steep. At t = 0 it gives 16/116, which the "- 16" in toLab() turns into L* 0.
double labF(double t)
{
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
}
// Inverse of labF(). The argument is already a root, so its cube is what gets compared with the
// same threshold; both functions must switch branches at the same point for a round trip to hold.
double labFInv(double t)
{
    return t * t * t > 216.0 / 24389.0 ? t * t * t : (116.0 * t - 16.0) / (24389.0 / 27.0);
}

// Weighted sum of the linear channels; the weights add up to 1, so black gives 0 and white 1.
// Alpha is ignored, so a translucent colour counts as if it were opaque.
double relativeLuminance(const QColor &c)
{
    return 0.2126 * toLinear(c.redF()) + 0.7152 * toLinear(c.greenF()) + 0.0722 * toLinear(c.blueF());
}

Lab toLab(const QColor &c)
{
    // Three steps: linear RGB, then XYZ by the sRGB matrix, then Lab relative to the white point.
    // l depends on y alone, which lets a tone fix the contrast whatever the hue.
    const double r = toLinear(c.redF()), g = toLinear(c.greenF()), b = toLinear(c.blueF());
    const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    const double fx = labF(x / kXn), fy = labF(y / kYn), fz = labF(z / kZn);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// Linear RGB of a Lab colour; components may fall outside 0..1 (out of gamut).
std::array<double, 3> labToLinearRgb(const Lab &lab)
{
    // Runs toLab() backwards: fy comes from the lightness, and a and b shift fx and fz away from
    // it. With a = b = 0 the three are equal and the result is a grey.
    const double fy = (lab.l + 16.0) / 116.0;
    const double fx = fy + lab.a / 500.0, fz = fy - lab.b / 200.0;
    const double x = kXn * labFInv(fx), y = kYn * labFInv(fy), z = kZn * labFInv(fz);
    return {3.2404542 * x - 1.5371385 * y - 0.4985314 * z, -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
            0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
}

// The small tolerance keeps floating-point rounding from rejecting a colour that lies right on the
// gamut's edge.
bool inGamut(const std::array<double, 3> &rgb)
{
    return std::all_of(rgb.begin(), rgb.end(), [](double v) { return v >= -1e-9 && v <= 1.0 + 1e-9; });
}

// Clamps before applying the curve, because the search in tone() can hand over a value a hair
// outside 0..1; 1.0000001 still becomes 255.
QColor fromLinearRgb(const std::array<double, 3> &rgb)
{
    // Whole 8-bit channels, so the style sheet's colours are exactly the scheme's.
    auto channel = [](double v) { return qRound(255.0 * std::clamp(fromLinear(std::clamp(v, 0.0, 1.0)), 0.0, 1.0)); };
    return QColor(channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
}

// A palette of one hue and chroma; tone(t) keeps the lightness exact and gives up chroma
// where the colour would leave the sRGB gamut.
struct TonalPalette {
    // Angle in the a/b plane. It may exceed pi, as the tertiary palette's can, since it is read
    // through cos and sin.
    double hueRadians;
    double chroma;

    QColor tone(double t) const
    {
        // Turns the polar pair of chroma and hue into a and b at lightness t; the gamut search
        // varies c alone, so hue and lightness stay put.
        auto at = [&](double c) { return labToLinearRgb({t, c * std::cos(hueRadians), c * std::sin(hueRadians)}); };
        if (inGamut(at(chroma)))
            return fromLinearRgb(at(chroma));
        // Bisects for the largest chroma that fits. lo starts at 0 without being tested, so a grey
        // is the fallback: at tone 100 no visible chroma fits and the result is white. After 24
        // halvings a range of 48 is down to about 0.000003, far below one 8-bit step.
        double lo = 0.0, hi = chroma;
        for (int i = 0; i < 24; ++i) {
            const double mid = (lo + hi) / 2.0;
            (inGamut(at(mid)) ? lo : hi) = mid;
        }
        return fromLinearRgb(at(lo));
    }
};

// Writes a colour as the style sheet syntax reads it: #rrggbb when opaque, else rgba() with alpha
// in 0..255. Black at 0.38 becomes rgba(0, 0, 0, 97), and Qt::transparent becomes rgba(0, 0, 0,
// 0). The hex form carries no alpha, hence the two cases.
QString css(const QColor &c)
{
    if (c.alpha() == 255)
        return c.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Returns a changed copy. Unlike overlay() the result stays translucent, so it suits places where
// the background beneath is not known in advance.
QColor withAlpha(const QColor &c, double alpha)
{
    QColor r = c;
    r.setAlphaF(float(alpha));
    return r;
}

// The state layer of Material: the content colour laid over the container at a low opacity.
QColor overlay(const QColor &container, const QColor &content, double opacity)
{
    // Blends each channel and drops alpha, so the result is opaque and the container must be an
    // opaque colour too. A channel of 0 under content of 255 at 0.08 gives 20.4, rounded to 20.
    auto mix = [&](int a, int b) { return qRound(a * (1.0 - opacity) + b * opacity); };
    return QColor(mix(container.red(), content.red()), mix(container.green(), content.green()),
                  mix(container.blue(), content.blue()));
}

// Tried in combination by loadFonts(): 2 folders, 8 styles and 2 suffixes make 32 possible paths.
const QStringList kInterFolders = {QStringLiteral("/usr/share/fonts/opentype/inter"),
                                   QStringLiteral("/usr/share/fonts/truetype/inter")};
const QStringList kInterStyles = {QStringLiteral("Regular"),   QStringLiteral("Italic"), QStringLiteral("Medium"),
                                  QStringLiteral("SemiBold"),  QStringLiteral("Bold"),   QStringLiteral("BoldItalic"),
                                  QStringLiteral("ExtraBold"), QStringLiteral("Black")};

} // namespace

double toneOf(const QColor &color)
{
    return toLab(color.toRgb()).l;
}

// The lighter colour goes on top, so the order of the arguments doesn't matter. The 0.05 keeps
// black from dividing by zero and bounds the result: white on black is 1.05 / 0.05 = 21, equal
// colours give 1.
double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a.toRgb()), lb = relativeLuminance(b.toRgb());
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

ColorScheme ColorScheme::fromSeed(const QColor &seed)
{
    const Lab lab = toLab(seed.toRgb());
    // Polar form of a and b. For a grey seed both are close to 0, so the hue rests on rounding
    // noise, yet the primary palette still gets its minimum chroma and comes out coloured.
    const double hue = std::atan2(lab.b, lab.a);
    const double chroma = std::hypot(lab.a, lab.b);
    // The seed's own chroma is kept when it is above 48, so a vivid seed stays vivid and a dull
    // one is strengthened. The other palettes have fixed chroma and follow the seed through its
    // hue alone.
    const TonalPalette p{hue, std::max(chroma, 48.0)};
    const TonalPalette s{hue, 16.0};
    // A third of pi turns the hue by 60 degrees, far enough to tell the tertiary accents from the
    // primary ones.
    const TonalPalette t{hue + std::numbers::pi / 3.0, 24.0};
    const TonalPalette n{hue, 4.0};
    const TonalPalette nv{hue, 8.0};
    // Errors take their hue from a fixed red instead of the seed, so they look like errors under
    // any seed.
    const Lab red = toLab(QColor(colors::red600));
    const TonalPalette e{std::atan2(red.b, red.a), 70.0};

    ColorScheme c;
    // Tones decide legibility: 40 under 100 contrasts at about 6.5 to 1, and 90 under 10 at about
    // 13 to 1, whatever the hue. When a tone is changed, its "on" partner has to be checked with
    // it.
    c.primary = p.tone(40);
    c.onPrimary = p.tone(100);
    c.primaryContainer = p.tone(90);
    c.onPrimaryContainer = p.tone(10);
    c.secondary = s.tone(40);
    c.onSecondary = s.tone(100);
    c.secondaryContainer = s.tone(90);
    c.onSecondaryContainer = s.tone(10);
    c.tertiary = t.tone(40);
    c.onTertiary = t.tone(100);
    c.tertiaryContainer = t.tone(90);
    c.onTertiaryContainer = t.tone(10);
    c.error = e.tone(40);
    c.onError = e.tone(100);
    c.errorContainer = e.tone(90);
    c.onErrorContainer = e.tone(10);
    // Surfaces differ by a few tones, and a higher container is darker here: lowest is 100,
    // highest 90. The plain surface at 98 lies between lowest and low.
    c.surface = n.tone(98);
    c.onSurface = n.tone(10);
    c.onSurfaceVariant = nv.tone(30);
    c.surfaceContainerLowest = n.tone(100);
    c.surfaceContainerLow = n.tone(96);
    c.surfaceContainer = n.tone(94);
    c.surfaceContainerHigh = n.tone(92);
    c.surfaceContainerHighest = n.tone(90);
    c.outline = nv.tone(50);
    c.outlineVariant = nv.tone(80);
    c.inverseSurface = n.tone(20);
    c.onInverseSurface = n.tone(95);
    c.scrim = QColor(colors::slate900);
    return c;
}

const ColorScheme &Theme::scheme()
{
    // Built once at first use. The reference stays valid until the program ends, so callers may
    // hold on to it.
    static const ColorScheme scheme = ColorScheme::fromSeed(QColor(colors::seed));
    return scheme;
}

// The static runs the lookup at the first call and keeps the answer, so a font installed later is
// not noticed. QFontDatabase needs the GUI application object, so the first call has to come after
// that is created.
QString Theme::loadFonts()
{
    static const QString family = [] {
        const QString wanted = QStringLiteral("Inter");
        // Usually known to the system already: reading the files again would only cost time.
        if (QFontDatabase::hasFamily(wanted))
            return wanted;
        // Results of the loading are not looked at one by one; the family check after the loops
        // decides whether enough was found.
        for (const QString &folder : kInterFolders) {
            for (const QString &style : kInterStyles) {
                for (const char *suffix : {".otf", ".ttf"}) {
                    const QString path = folder + QStringLiteral("/Inter-") + style + QLatin1String(suffix);
                    if (QFileInfo::exists(path))
                        QFontDatabase::addApplicationFont(path);
                }
            }
        }
        if (QFontDatabase::hasFamily(wanted))
            return wanted;
        // Without Inter the system's own interface font keeps the look readable.
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

QString Theme::fontFamily()
{
    return loadFonts();
}

// Sized in pixels instead of points, so the result doesn't depend on the screen's DPI setting and
// agrees with the font sizes in the style sheet. pixelSize must be above 0, as Qt rejects other
// values.
QFont Theme::font(int pixelSize, QFont::Weight weight)
{
    QFont f(fontFamily());
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

QPalette Theme::palette()
{
    const ColorScheme &s = scheme();
    QPalette p;
    p.setColor(QPalette::Window, s.surface);
    p.setColor(QPalette::WindowText, s.onSurface);
    p.setColor(QPalette::Base, s.surfaceContainerLowest);
    p.setColor(QPalette::AlternateBase, s.surfaceContainerLow);
    p.setColor(QPalette::Text, s.onSurface);
    p.setColor(QPalette::Button, s.surfaceContainerLow);
    p.setColor(QPalette::ButtonText, s.onSurface);
    p.setColor(QPalette::BrightText, s.onError);
    p.setColor(QPalette::Highlight, s.primary);
    p.setColor(QPalette::HighlightedText, s.onPrimary);
    p.setColor(QPalette::ToolTipBase, s.inverseSurface);
    p.setColor(QPalette::ToolTipText, s.onInverseSurface);
    p.setColor(QPalette::PlaceholderText, s.onSurfaceVariant);
    p.setColor(QPalette::Link, s.primary);
    p.setColor(QPalette::LinkVisited, s.tertiary);
    // The shades styles draw bevels and frames with, from light to dark: tones 100, 92, 80 and 50,
    // then the scrim.
    p.setColor(QPalette::Light, s.surfaceContainerLowest);
    p.setColor(QPalette::Midlight, s.surfaceContainerHigh);
    p.setColor(QPalette::Mid, s.outlineVariant);
    p.setColor(QPalette::Dark, s.outline);
    p.setColor(QPalette::Shadow, s.scrim);
    // Setting a role without a group fills the active, inactive and disabled groups alike, so the
    // disabled colours have to be set after the general ones or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, withAlpha(s.onSurface, 0.38));
    }
    p.setColor(QPalette::Disabled, QPalette::Base, s.surfaceContainerLow);
    return p;
}

// Joins the rules in order, and the order matters: where two matching selectors are equally
// specific, the later one wins. An attribute and a state such as :hover weigh the same, so moving
// a rule can change the look. Each arg() call fills the lowest numbered markers still left, so
// chained calls must follow the numbering.
QString Theme::styleSheet()
{
    const ColorScheme &s = scheme();
    const QString onSurfaceFaint = css(withAlpha(s.onSurface, 0.38));
    const QString disabledFill = css(withAlpha(s.onSurface, 0.12));
    QStringList rules;

    rules << QStringLiteral("QToolTip { color: %1; background-color: %2; border: none; padding: 5px 9px;"
                            " border-radius: %3px; }")
                 .arg(css(s.onInverseSurface), css(s.inverseSurface))
                 .arg(radius::small);

    // Buttons: filled by default, variants by the "variant" property.
    rules << QStringLiteral("QPushButton { min-height: 20px; padding: 5px 16px; border-radius: %1px;"
                            " border: 1px solid transparent; background-color: %2; color: %3;"
                            " font-weight: 600; }")
                 .arg(density::controlHeight / 2)
                 .arg(css(s.primary), css(s.onPrimary));
    // Hover and press mix 8 and 16 percent of the text colour into the fill. They leave the box
    // alone, so a button keeps its height: 20 of content, 2 x 5 of padding and 2 x 1 of border
    // make the 32 of density::controlHeight.
    rules << QStringLiteral("QPushButton:hover { background-color: %1; }")
                 .arg(css(overlay(s.primary, s.onPrimary, 0.08)));
    // A pressed button is usually hovered as well, so this has to follow the hover rule to win.
    rules << QStringLiteral("QPushButton:pressed { background-color: %1; }")
                 .arg(css(overlay(s.primary, s.onPrimary, 0.16)));
    // Recolours the border that is transparent otherwise, so taking focus doesn't resize the
    // button.
    rules << QStringLiteral("QPushButton:focus { border: 1px solid %1; }").arg(css(s.onPrimaryContainer));
    struct Variant {
        const char *name;
        QColor fill, text, border;
    };
    // The names must equal those in setVariant(). Filled has no entry: it carries no property and
    // takes the plain QPushButton rules.
    const Variant variants[] = {
        {"tonal", s.secondaryContainer, s.onSecondaryContainer, Qt::transparent},
        {"outlined", Qt::transparent, s.primary, s.outline},
        {"text", Qt::transparent, s.primary, Qt::transparent},
        {"danger", s.error, s.onError, Qt::transparent},
    };
    for (const Variant &v : variants) {
        // A variant's base rule is as specific as the plain QPushButton:hover and comes later, so
        // it hides that one. That is why each variant needs hover, pressed and focus rules of its
        // own.
        const QString sel = QStringLiteral("QPushButton[variant=\"%1\"]").arg(QLatin1String(v.name));
        // A transparent fill is black with alpha 0, and overlay() ignores alpha, so blending on it
        // would give almost black. The surface colour stands for what shows through.
        const QColor base = v.fill.alpha() == 0 ? s.surface : v.fill;
        rules << QStringLiteral("%1 { background-color: %2; color: %3; border: 1px solid %4; }")
                     .arg(sel, css(v.fill), css(v.text), css(v.border));
        rules << QStringLiteral("%1:hover { background-color: %2; }").arg(sel, css(overlay(base, v.text, 0.08)));
        rules << QStringLiteral("%1:pressed { background-color: %2; }").arg(sel, css(overlay(base, v.text, 0.16)));
        rules << QStringLiteral("%1:focus { border: 1px solid %2; }").arg(sel, css(v.text));
    }
    rules << QStringLiteral("QPushButton[variant=\"text\"] { padding: 5px 12px; }");
    // A text button shows keyboard focus as a tint: a border would read as an outlined one.
    rules << QStringLiteral("QPushButton[variant=\"text\"]:focus { border-color: transparent; background-color: %1; }")
                 .arg(css(overlay(s.surface, s.primary, 0.12)));
    // Both selectors are needed: the first reaches filled buttons, which have no property, and the
    // second is specific enough to match the variants' hover and focus rules. Coming after them,
    // it wins, so a disabled button doesn't react.
    rules << QStringLiteral("QPushButton:disabled, QPushButton[variant]:disabled { background-color: %1;"
                            " color: %2; border-color: transparent; }")
                 .arg(disabledFill, onSurfaceFaint);
    // Takes back the grey fill for text buttons; their faint text colour still comes from the rule
    // before.
    rules << QStringLiteral("QPushButton[variant=\"text\"]:disabled { background-color: transparent; }");

    // Keyboard focus shows as a ring, in a border kept transparent otherwise so the icon never moves.
    rules << QStringLiteral("QToolButton { border: 2px solid transparent; border-radius: %1px; padding: 4px;"
                            " background-color: transparent; color: %2; }"
                            " QToolButton:hover { background-color: %3; }"
                            " QToolButton:pressed { background-color: %4; }"
                            " QToolButton:focus { border-color: %5; }")
                 .arg(density::iconButton / 2)
                 .arg(css(s.onSurfaceVariant), css(withAlpha(s.onSurface, 0.08)), css(withAlpha(s.onSurface, 0.14)),
                      css(s.primary));

    // Outlined text fields.
    const QString fields = QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit, QAbstractSpinBox, QComboBox");
    // The first arg() call fills %1 to %4, the radius %5 and the last call %6 and %7.
    rules << QStringLiteral("%1 { background-color: %2; color: %3; border: 1px solid %4; border-radius: %5px;"
                            " padding: 6px 10px; selection-background-color: %6; selection-color: %7; }")
                 .arg(fields, css(s.surfaceContainerLowest), css(s.onSurface), css(s.outline))
                 .arg(radius::medium)
                 .arg(css(s.primaryContainer), css(s.onPrimaryContainer));
    // Left to the single-line fields. With padding 2 x 6 and border 2 x 1 they come to 34 pixels.
    rules << QStringLiteral("QLineEdit, QAbstractSpinBox, QComboBox { min-height: 20px; }");
    rules << QStringLiteral("QLineEdit:hover, QPlainTextEdit:hover, QTextEdit:hover, QAbstractSpinBox:hover,"
                            " QComboBox:hover { border-color: %1; }")
                 .arg(css(s.onSurface));
    // The border grows by one pixel and the padding shrinks by one, 1 + 6 = 2 + 5 and 1 + 10 = 2 +
    // 9, so the text doesn't jump. It follows the hover rule so that a focused field keeps its
    // colour under the pointer.
    rules << QStringLiteral("QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QAbstractSpinBox:focus,"
                            " QComboBox:focus { border: 2px solid %1; padding: 5px 9px; }")
                 .arg(css(s.primary));
    // A field whose form check failed (the "invalid" property).
    rules << QStringLiteral("QLineEdit[invalid=\"true\"] { border-color: %1; }").arg(css(s.error));
    // Comes after the invalid rule, which is equally specific, so a disabled field loses its error
    // border.
    rules << QStringLiteral("QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled,"
                            " QAbstractSpinBox:disabled, QComboBox:disabled { color: %1; border-color: %2;"
                            " background-color: %3; }")
                 .arg(onSurfaceFaint, disabledFill, css(s.surfaceContainerLow));
    // A list that drops below the box (or above it, near the screen's bottom) with up to ten
    // rows: the menu-like pop-up of the style left all rows but one behind a scroll arrow.
    rules << QStringLiteral("QComboBox { combobox-popup: 0; }");
    // Two type names make this more specific than the QListView rule further down, so the pop-up
    // list keeps these colours although that rule comes later.
    rules << QStringLiteral("QComboBox QAbstractItemView { background-color: %1; border: 1px solid %2;"
                            " selection-background-color: %3; selection-color: %4; outline: 0; padding: 4px; }")
                 .arg(css(s.surfaceContainerLowest), css(s.outlineVariant), css(s.secondaryContainer),
                      css(s.onSecondaryContainer));
    // Reserves 28 pixels on the right for the arrow, and 27 with focus, where the border is one
    // wider. It must follow the field rules, whose padding sets all four sides.
    rules << QStringLiteral(
        "QComboBox { padding-right: 28px; } QComboBox:focus { padding-right: 27px; }"
        " QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right;"
        " width: 28px; border: none; background: transparent; }"
        " QComboBox::down-arrow { image: url(:/icons/chevron-down.png); width: 16px; height: 16px; }");
    rules << QStringLiteral("QCheckBox, QRadioButton { spacing: 8px; color: %1; }").arg(css(s.onSurface));
    // The box is 14 plus 2 x 2 of border, 18 in all, so a radius of 9 makes the radio button
    // round. Its dot is a gradient, solid to 0.55 of the radius and clear from 0.6, which leaves a
    // gap inside the ring. The disabled rules come last to override the checked colours.
    rules << QStringLiteral("QCheckBox::indicator, QRadioButton::indicator { width: 14px; height: 14px;"
                            " border: 2px solid %1; background-color: transparent; }"
                            " QCheckBox::indicator { border-radius: 4px; }"
                            " QRadioButton::indicator { border-radius: 9px; }"
                            " QCheckBox::indicator:hover, QRadioButton::indicator:hover { border-color: %2; }"
                            " QCheckBox::indicator:checked { background-color: %3; border-color: %3;"
                            " image: url(:/icons/check.png); }"
                            " QRadioButton::indicator:checked { border-color: %3; background-color: qradialgradient("
                            "cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5, stop:0 %3, stop:0.55 %3, stop:0.6 transparent,"
                            " stop:1 transparent); }"
                            " QCheckBox::indicator:disabled, QRadioButton::indicator:disabled { border-color: %4; }"
                            " QCheckBox::indicator:checked:disabled { background-color: %4; }")
                 .arg(css(s.onSurfaceVariant), css(s.onSurface), css(s.primary), onSurfaceFaint);

    rules << QStringLiteral("QMenu { background-color: %1; border: 1px solid %2; padding: 6px 0px; }"
                            " QMenu::item { padding: 7px 32px 7px 16px; color: %3; background-color: transparent; }"
                            " QMenu::item:selected { background-color: %4; }"
                            " QMenu::item:disabled { color: %5; }"
                            " QMenu::separator { height: 1px; background-color: %2; margin: 6px 0px; }")
                 .arg(css(s.surfaceContainer), css(s.outlineVariant), css(s.onSurface),
                      css(withAlpha(s.onSurface, 0.08)), onSurfaceFaint);

    // Slim scroll bars.
    rules << QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
                            " QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }"
                            " QScrollBar::handle { background-color: %1; border-radius: 3px; }"
                            " QScrollBar::handle:vertical { min-height: 32px; }"
                            " QScrollBar::handle:horizontal { min-width: 32px; }"
                            " QScrollBar::handle:hover { background-color: %2; }"
                            " QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }"
                            " QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
                 .arg(css(withAlpha(s.onSurface, 0.22)), css(withAlpha(s.onSurface, 0.40)));

    // An unselected tab already has a 2-pixel transparent underline, so selecting it recolours the
    // line without changing the height. "border: none" has to precede border-bottom, or it would
    // erase it.
    rules << QStringLiteral("QTabWidget::pane { border: none; border-top: 1px solid %1; }"
                            " QTabBar::tab { background: transparent; color: %2; padding: 8px 16px; border: none;"
                            " border-bottom: 2px solid transparent; }"
                            " QTabBar::tab:selected { color: %3; border-bottom: 2px solid %3; font-weight: 600; }"
                            " QTabBar::tab:hover { background-color: %4; }")
                 .arg(css(s.outlineVariant), css(s.onSurfaceVariant), css(s.primary),
                      css(withAlpha(s.onSurface, 0.06)));

    // Markers may repeat: %1 colours both the headers and the alternate rows, and %3 serves as
    // border and grid line.
    rules << QStringLiteral("QHeaderView::section { background-color: %1; color: %2; border: none;"
                            " border-bottom: 1px solid %3; padding: 6px 8px; font-weight: 600; }"
                            " QTableView, QTreeView, QListView { background-color: %4; border: 1px solid %3;"
                            " border-radius: %5px; gridline-color: %3; alternate-background-color: %1;"
                            " selection-background-color: %6; selection-color: %7; }")
                 .arg(css(s.surfaceContainerLow), css(s.onSurfaceVariant), css(s.outlineVariant),
                      css(s.surfaceContainerLowest))
                 .arg(radius::medium)
                 .arg(css(s.secondaryContainer), css(s.onSecondaryContainer));

    rules << QStringLiteral("QProgressBar { background-color: %1; border: none; border-radius: 2px;"
                            " max-height: 4px; text-align: center; }"
                            " QProgressBar::chunk { background-color: %2; border-radius: 2px; }")
                 .arg(css(s.secondaryContainer), css(s.primary));

    // Text roles and cards.
    rules << QStringLiteral("QLabel[textRole=\"headline\"] { font-size: %1px; font-weight: 700; color: %2; }"
                            " QLabel[textRole=\"title\"] { font-size: %3px; font-weight: 600; color: %2; }"
                            " QLabel[textRole=\"muted\"] { color: %4; }"
                            " QLabel[textRole=\"caption\"] { font-size: %5px; color: %4; }"
                            " QLabel[textRole=\"error\"] { color: %6; }")
                 .arg(typeSize::headline)
                 .arg(css(s.onSurface))
                 .arg(typeSize::title)
                 .arg(css(s.onSurfaceVariant))
                 .arg(typeSize::small)
                 .arg(css(s.error));
    // Matches a widget of any class that setCard() has marked. The attribute outranks plain type
    // rules, so a list view made a card gets the radius 12 instead of 8.
    rules << QStringLiteral("*[card=\"true\"] { background-color: %1; border: 1px solid %2; border-radius: %3px; }")
                 .arg(css(s.surfaceContainerLowest), css(s.outlineVariant))
                 .arg(radius::large);
    return rules.join(QLatin1Char('\n'));
}

namespace {
// Fusion, with the line edit's clear icon looked up once per direction: Qt searches the icon
// theme's folders and files for it at every field that enables the button, some milliseconds
// of each page that shows a search field, and the answer does not change while we run.
class LookStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    // Other icons pass straight through. The clear icon is kept from the first request, whose
    // widget and option then decide it for later fields of the same direction.
    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const override
    {
        if (icon != SP_LineEditClearButton)
            return QProxyStyle::standardIcon(icon, option, widget);
        // Callers may pass no option; the application's direction then picks the slot.
        const bool rightToLeft = option ? option->direction == Qt::RightToLeft : QGuiApplication::isRightToLeft();
        QIcon &kept = rightToLeft ? m_clearRightToLeft : m_clearLeftToRight;
        // A lookup that found nothing is not remembered, so the next request tries again.
        if (kept.isNull())
            kept = QProxyStyle::standardIcon(icon, option, widget);
        return kept;
    }

private:
    // Mutable because standardIcon() is const and fills them on demand. There is no lock, so the
    // style must be asked from the UI thread.
    mutable QIcon m_clearLeftToRight;
    mutable QIcon m_clearRightToLeft;
};
} // namespace

void Theme::apply(QApplication &app)
{
    applyLook(app);
    applyIcon();
}

void Theme::applyLook(QApplication &app)
{
    // Comes first because the style sheet names images by their resource paths.
    initAssetResources();
    // The proxy takes ownership of the Fusion style, and the application of the proxy. If Fusion
    // can't be created, the current style stays and the clear icon is looked up anew each time.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(new LookStyle(fusion));
    QApplication::setFont(font());
    // Follows setStyle(), since a style brings a standard palette of its own. The style sheet
    // comes after both, so widgets are polished with the final style, font and palette.
    QApplication::setPalette(palette());
    app.setStyleSheet(styleSheet());
    installComboWheelGuard(app);
    installButtonKeys(app);
    installControlDescriptions(app);
    installTextFieldAccessibility(app);
    installCurrentTabFocus(app);
}

// Has to run after applyLook(): the icon is kept inside the style installed there, and an earlier
// lookup would go to another style and be lost.
void Theme::lookUpClearIconAhead()
{
    QStyleOptionFrame option;
    // Selects which of the two kept icons is filled. If the layout direction changes later, the
    // other one is looked up at its first use.
    option.direction = QGuiApplication::layoutDirection();
    QApplication::style()->standardIcon(QStyle::SP_LineEditClearButton, &option);
}

void Theme::applyIcon()
{
    QApplication::setWindowIcon(appIcon());
}

namespace {
// Uses QImage, which may be made off the UI thread, unlike QPixmap. A failed read gives a null
// image, and callers that keep the result in a static then hold that null image for the rest of
// the run.
QImage readPng(const QString &path)
{
    initAssetResources();
    // Named as PNG: no image-format plugin is loaded to guess what the file is.
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}
} // namespace

namespace {
const QImage &logoImage()
{
    // Read once by whichever thread asks first; another asking meanwhile waits for that read.
    static const QImage image = readPng(QStringLiteral(":/brand/logo.png"));
    return image;
}

// The window icon in the sizes window managers and task bars ask for: sent whole to the
// window system, the 512-pixel logo alone would cost a frame's time.
const std::vector<QImage> &windowIconImages()
{
    static const std::vector<QImage> images = [] {
        std::vector<QImage> result;
        // Keeping the aspect ratio means the size is a bound: a logo that isn't square comes out
        // shorter on one side.
        for (int size : {16, 24, 32, 48, 64, 128})
            result.push_back(logoImage().scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        return result;
    }();
    return images;
}
} // namespace

void Theme::readImagesAhead()
{
    // The job captures nothing and leaves its results in the statics, and scaling the icons reads
    // the full logo on the way. If the UI thread asks before the job is done, it waits or does the
    // work itself, so calling this is optional.
    workPool()->start([] {
        windowIconImages();
        // Loads the image format plugins: the first read that guesses its format (the style's
        // clear icon of the search fields) would load them on the UI thread.
        QImageReader::supportedImageFormats();
    });
}

// The decoded image is kept, but each call converts it to a new pixmap, so code that draws it
// often should hold on to the result. Needs the UI thread.
QPixmap Theme::logo()
{
    return QPixmap::fromImage(logoImage());
}

// Reads its own file, which readImagesAhead() does not cover, so the first call decodes on the
// calling thread.
QPixmap Theme::smallLogo()
{
    static const QImage image = readPng(QStringLiteral(":/brand/logo-64.png"));
    return QPixmap::fromImage(image);
}

QIcon Theme::appIcon()
{
    QIcon icon;
    for (const QImage &image : windowIconImages())
        icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

void Theme::setVariant(QPushButton *button, ButtonVariant variant)
{
    // Indexed by the enum's value, so the order must follow ButtonVariant: Danger is 4 and gives
    // "danger". A new variant needs an entry here and one in styleSheet(); without the first, the
    // index would run past the end.
    static const char *const names[] = {"", "tonal", "outlined", "text", "danger"};
    const char *name = names[int(variant)];
    // An invalid QVariant removes the dynamic property. Filled needs that, because an empty string
    // would still match the [variant] selector.
    button->setProperty("variant", *name ? QVariant(QString::fromLatin1(name)) : QVariant());
    // Property selectors are evaluated when a widget is polished, so without this pair a button
    // already shown would keep its old look. The property must be set before it.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

void Theme::setTextRole(QLabel *label, TextRole role)
{
    // In the order of TextRole and with the names styleSheet() uses: Caption is 4, gives "caption"
    // and so draws at 12 pixels. Body removes the property, and the label returns to the inherited
    // font and colour.
    static const char *const names[] = {"", "headline", "title", "muted", "caption", "error"};
    const char *name = names[int(role)];
    label->setProperty("textRole", *name ? QVariant(QString::fromLatin1(name)) : QVariant());
    label->style()->unpolish(label);
    label->style()->polish(label);
}

void Theme::setCard(QWidget *widget)
{
    // A plain QWidget subclass doesn't paint a style sheet background without this attribute, so
    // the card's fill and border would be absent.
    widget->setAttribute(Qt::WA_StyledBackground, true);
    widget->setProperty("card", true);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

bool installTurkishLocale(QCoreApplication &app)
{
    // Set before the early returns, so the locale holds even when the texts can't be loaded. It
    // affects QLocale objects made by default from now on, not those that exist already.
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    static const QString name = QStringLiteral("kav-qtbase-tr");
    // The translator's object name marks the work as done, so a repeated call neither loads nor
    // installs it twice.
    if (app.findChild<QTranslator *>(name, Qt::FindDirectChildrenOnly))
        return true;
    // Owned by the application, because installTranslator() takes no ownership and the translator
    // must live as long as its texts are in use.
    auto *translator = new QTranslator(&app);
    translator->setObjectName(name);
    if (!translator->load(QLocale(QLocale::Turkish, QLocale::Turkey), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Without this the named child would remain, and the next call would find it and report
        // success with no texts loaded.
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

} // namespace kav
