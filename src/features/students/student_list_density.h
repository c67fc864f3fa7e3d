#pragma once

#include <QFont>
#include <QSize>

class QAbstractButton;
class QWidget;

namespace kav {

// How the student list's body is drawn. On a wide window it is compact: dense inputs, small
// tap targets and text of 11 to 12 px; else the inherited look. The toolbar, the alerts, the
// table and the cards all take their sizes from here.
struct StudentListDensity {
    // The compact height of inputs and buttons, and side of icon buttons.
    static constexpr int compactControl = 28;
    static constexpr QSize compactIcon{16, 16};

    bool compact = false;

    // The text of labels, inputs and buttons: 12 px, or the inherited font.
    QFont text() const;
    // Compact: `dense`; else `normal`.
    int pick(int normal, int dense) const { return compact ? dense : normal; }
    // An input or text button: the density's text, and the compact height or else `normalHeight`
    // (0: the control's natural height). A push button's own style sheet is the density's.
    void fitControl(QWidget *control, int normalHeight = 0) const;
    // A square icon button of side `normalSide`, with icons of `normalIcon`, when not compact.
    void fitIconButton(QAbstractButton *button, int normalSide, QSize normalIcon) const;
};

} // namespace kav
