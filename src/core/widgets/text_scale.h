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

} // namespace kav
