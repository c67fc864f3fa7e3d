#pragma once

class QWidget;

namespace kav {

// The user's text scale: how much larger than designed the screens draw text. Layout
// thresholds that depend on text size read it. 1.0 unless set (tests set it).
double textScale();
void setTextScale(double factor);
// A size designed at scale 1.0, at the current text scale.
double scaledText(double size);
// The scale a widget's text is drawn at: its font's size over the 14-pixel body size
// (the platform's scaling), times textScale(). Thresholds of the screens read this.
double widgetTextScale(const QWidget *widget);

// Draws the theme's text inside `root` at `factor` of its designed size from now on: the
// fonts its widgets inherit, set themselves or take from the style sheet, and those of the
// widgets added to it later. Windows of their own (pop-ups, tool tips) keep their size. It
// lasts as long as the root; a second call with the same factor does nothing.
void scaleThemeText(QWidget *root, double factor);
// The factor the theme's text is drawn at in a widget: that of the nearest scaled root
// holding it, else 1.0.
double themeTextFactor(const QWidget *widget);

} // namespace kav
