#pragma once

#include "features/shell/app_section.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace kav {

class Clock;
class ClockTimer;
class Sidebar;

// The narrow layout's drawer: a scrim over the shell and the sidebar in a
// 240-pixel panel at the left. A tap on the scrim or Escape closes it.
class ShellDrawer : public QWidget {
    Q_OBJECT
public:
    explicit ShellDrawer(int panelWidth, QWidget *parent = nullptr);

    Sidebar *sidebar() const { return m_sidebar; }
    void open();
    void close();
    bool isOpen() const { return isVisible(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int m_panelWidth;
    Sidebar *m_sidebar;
};

// A short message at the bottom of the shell that hides itself after a while
// (timed on the shell's clock).
class ShellSnackBar : public QWidget {
    Q_OBJECT
public:
    ShellSnackBar(Clock &clock, QWidget *parent = nullptr);

    void showMessage(const QString &text, qint64 durationMs);
    QString text() const;
    // Places itself at the bottom centre of its parent.
    void place();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_label;
    ClockTimer *m_timer;
};

// A section whose page is not part of the application yet: its title above an empty page.
class SectionPage : public QWidget {
    Q_OBJECT
public:
    explicit SectionPage(AppSection section, QWidget *parent = nullptr);
    AppSection section() const { return m_section; }

private:
    AppSection m_section;
};

} // namespace kav
