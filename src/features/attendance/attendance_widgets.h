#pragma once

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QWidget>

class QVariantAnimation;

namespace kav {

// Line icons of the attendance screens that the shell's set lacks, from our own outlines.
enum class AttendanceIcon { arrowBack, arrowForward, refresh, search, today, update, undo, personCheck, busy };

QIcon attendanceIcon(AttendanceIcon icon, const QColor &color);

// A small rounded label in a text colour on a background colour.
class PillLabel : public QLabel {
public:
    PillLabel(const QString &text, QColor foreground, QColor background, QWidget *parent = nullptr);
    void setColors(QColor foreground, QColor background);
    void setIcon(const QIcon &icon);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_foreground;
    QColor m_background;
    QIcon m_icon;
};

// A thin bar of a plan's progress that grows to its value over 300 ms (at once when
// the platform asks for no animations).
class AttendanceProgressBar : public QWidget {
public:
    explicit AttendanceProgressBar(QWidget *parent = nullptr);
    // Animates from 0 when `fromStart`, else from where it stands.
    void setProgress(double progress, bool fromStart);
    void setColor(QColor color);
    double progress() const { return m_target; }
    double shownProgress() const { return m_shown; }

    QSize sizeHint() const override { return {120, 6}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVariantAnimation *m_animation;
    QColor m_color;
    double m_target = 0;
    double m_shown = 0;
};

// A centred busy indicator.
QWidget *attendanceProgressIndicator(const QString &objectName, QWidget *parent = nullptr);

bool attendanceAnimationsDisabled();

} // namespace kav
