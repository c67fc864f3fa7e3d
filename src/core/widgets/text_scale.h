#pragma once

namespace kav {

// The user's text scale: how much larger than designed the screens draw text. Layout
// thresholds that depend on text size read it. 1.0 unless set (tests set it).
double textScale();
void setTextScale(double factor);
// A size designed at scale 1.0, at the current text scale.
double scaledText(double size);

} // namespace kav
