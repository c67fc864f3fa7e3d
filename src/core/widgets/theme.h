#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QString>

#include <array>

class QApplication;
class QCoreApplication;
class QLabel;
class QPushButton;
class QWidget;

namespace kav {

// Every colour the screens use, by name; screens take colours from here or from the scheme.
namespace colors {
// The seed of the colour scheme and the host window's background.
inline constexpr QRgb seed = 0xFF4F46E5;
inline constexpr QRgb windowBackground = 0xFF0F172A;

// Title bar.
inline constexpr QRgb titleBarEnd = 0xFF1E293B;
inline constexpr QRgb titleBarLine = 0xFF6366F1;
inline constexpr QRgb titleText = 0xFFFFFFFF;
inline constexpr QRgb titleTextInactive = 0xFFCBD5E1;
inline constexpr QRgb titleSubtitle = 0xFF94A3B8;
inline constexpr QRgb captionIcon = 0xFFCBD5E1;
inline constexpr QRgb captionHover = 0x2E6366F1; // faint indigo
inline constexpr QRgb captionCloseHover = 0xFFE5484D;

// Slate greys.
inline constexpr QRgb slate50 = 0xFFF8FAFC;
inline constexpr QRgb slate100 = 0xFFF1F5F9;
inline constexpr QRgb slate200 = 0xFFE2E8F0;
inline constexpr QRgb slate300 = 0xFFCBD5E1;
inline constexpr QRgb slate400 = 0xFF94A3B8;
inline constexpr QRgb slate500 = 0xFF64748B;
inline constexpr QRgb slate600 = 0xFF475569;
inline constexpr QRgb slate700 = 0xFF334155;
inline constexpr QRgb slate800 = 0xFF1E293B;
inline constexpr QRgb slate900 = 0xFF0F172A;
inline constexpr QRgb neutralLine = 0xFFE9EDF2;

// Indigo accents.
inline constexpr QRgb indigo50 = 0xFFEEF2FF;
inline constexpr QRgb indigo500 = 0xFF6366F1;
inline constexpr QRgb indigo600 = 0xFF4F46E5;
inline constexpr QRgb materialIndigo = 0xFF3F51B5;
inline constexpr QRgb materialIndigo50 = 0xFFE8EAF6;

// Greens.
inline constexpr QRgb green50 = 0xFFF0FDF4;
inline constexpr QRgb green100 = 0xFFDCFCE7;
inline constexpr QRgb green600 = 0xFF16A34A;
inline constexpr QRgb green700 = 0xFF15803D;
inline constexpr QRgb green800 = 0xFF166534;
inline constexpr QRgb emerald50 = 0xFFECFDF5;
inline constexpr QRgb emerald500 = 0xFF10B981;
inline constexpr QRgb emerald700 = 0xFF047857;

// Reds.
inline constexpr QRgb red25 = 0xFFFFF5F5;
inline constexpr QRgb red50 = 0xFFFEF2F2;
inline constexpr QRgb red100 = 0xFFFEE2E2;
inline constexpr QRgb red500 = 0xFFEF4444;
inline constexpr QRgb red600 = 0xFFDC2626;
inline constexpr QRgb red700 = 0xFFB91C1C;
inline constexpr QRgb red800 = 0xFF991B1B;

// Ambers and oranges.
inline constexpr QRgb yellow50 = 0xFFFEFCE8;
inline constexpr QRgb amber50 = 0xFFFFFBEB;
inline constexpr QRgb amber100 = 0xFFFEF3C7;
inline constexpr QRgb amber500 = 0xFFF59E0B;
inline constexpr QRgb amber600 = 0xFFD97706;
inline constexpr QRgb amber700 = 0xFFB45309;
inline constexpr QRgb orange700 = 0xFFC2410C;

// Blues.
inline constexpr QRgb blue100 = 0xFFDBEAFE;
inline constexpr QRgb blue600 = 0xFF2563EB;
inline constexpr QRgb blue800 = 0xFF1E40AF;
inline constexpr QRgb sky700 = 0xFF0369A1;

// Chart series, used in turn by position.
inline constexpr std::array<QRgb, 15> chartPalette = {
    0xFF6366F1, 0xFF10B981, 0xFFF59E0B, 0xFFEC4899, 0xFF3B82F6, 0xFF8B5CF6, 0xFFEF4444, 0xFF06B6D4,
    0xFF14B8A6, 0xFFF97316, 0xFF84CC16, 0xFFE879F9, 0xFF22D3EE, 0xFFFB923C, 0xFFA78BFA,
};
} // namespace colors

// Corner radii, in logical pixels.
namespace radius {
inline constexpr int small = 6;
inline constexpr int medium = 8;
inline constexpr int large = 12;
inline constexpr int extraLarge = 16;
inline constexpr int caption = 9;
} // namespace radius

// Spacing steps, in logical pixels.
namespace spacing {
inline constexpr int xs = 4;
inline constexpr int sm = 8;
inline constexpr int md = 12;
inline constexpr int lg = 16;
inline constexpr int xl = 24;
inline constexpr int xxl = 32;
} // namespace spacing

// Compact density: controls are a step smaller than the comfortable Material sizes.
namespace density {
inline constexpr int controlHeight = 32;
inline constexpr int inputHeight = 36;
inline constexpr int iconButton = 32;
inline constexpr int icon = 18;
} // namespace density

// Type sizes, in logical pixels.
namespace typeSize {
inline constexpr int caption = 11;
inline constexpr int small = 12;
inline constexpr int body = 14;
inline constexpr int title = 16;
inline constexpr int headline = 22;
inline constexpr int display = 28;
} // namespace typeSize

// Material roles of one colour scheme, derived from a single seed colour.
struct ColorScheme {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, onSurfaceVariant;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
    QColor outline, outlineVariant, inverseSurface, onInverseSurface, scrim;

    // A light scheme: the seed's hue at fixed perceptual tones.
    static ColorScheme fromSeed(const QColor &seed);
};

// Perceptual lightness (CIE L*, 0..100) of a colour; the "tone" of the scheme's roles.
double toneOf(const QColor &color);
// Contrast ratio of two colours (1..21), as used for legibility checks.
double contrastRatio(const QColor &a, const QColor &b);

enum class ButtonVariant { Filled, Tonal, Outlined, Text, Danger };
enum class TextRole { Body, Headline, Title, Muted, Caption, Error };

// The application's look: scheme, fonts, palette and one style sheet.
class Theme {
public:
    static const ColorScheme &scheme();

    // Loads Inter from the system's font folders; gives the family the theme uses.
    static QString loadFonts();
    static QString fontFamily();
    static QFont font(int pixelSize = typeSize::body, QFont::Weight weight = QFont::Normal);

    static QPalette palette();
    static QString styleSheet();

    // Fonts, style, palette, style sheet and window icon for the whole application.
    static void apply(QApplication &app);
    // The part of apply() the first frame shows: fonts, style, palette and style sheet.
    static void applyLook(QApplication &app);
    // The application's window icon, which the first frame does not need.
    static void applyIcon();
    // Starts reading the logo and the window icon's sizes, and loading the image format
    // plugins, on a pool thread: their first use on the UI thread finds them ready.
    static void readImagesAhead();
    // Looks the search fields' clear icon up now (the icon theme's files the first time),
    // so that the first page with a search field finds it kept.
    static void lookUpClearIconAhead();

    // Decoded once, at its first use.
    static QPixmap logo();
    // A 64 x 64 rendition, for places that show the logo no larger (cheap to decode).
    static QPixmap smallLogo();
    // The logo in the sizes a window icon is shown at.
    static QIcon appIcon();

    // Style hooks read by the style sheet.
    static void setVariant(QPushButton *button, ButtonVariant variant);
    static void setTextRole(QLabel *label, TextRole role);
    static void setCard(QWidget *widget);
};

// Turkish (Turkey) as the only locale, with Qt's own Turkish texts for its standard
// dialogs and controls. False when those texts could not be loaded (the locale is set anyway).
bool installTurkishLocale(QCoreApplication &app);

} // namespace kav
