#pragma once

#include "features/shell/app_section.h"
#include "features/shell/sidebar.h"

#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;

namespace kav {

// The narrow layout's drawer: a scrim over the shell and the sidebar in a
// 240-pixel panel at the left. A tap on the scrim or Escape closes it. The sidebar is
// built when it is first opened or asked for: a closed drawer shows nothing.
class ShellDrawer : public QWidget {
    Q_OBJECT
public:
    explicit ShellDrawer(int panelWidth, QWidget *parent = nullptr);

    Sidebar *sidebar();
    // Kept until the sidebar exists, then handed to it.
    void setInputs(Sidebar::Inputs inputs);
    // Opens with the focus on the drawer's first control.
    void open();
    void close();
    bool isOpen() const { return isVisible(); }

Q_SIGNALS:
    // The drawer closed while the focus was in it.
    void closedWithFocus();

protected:
    // Tab and Shift+Tab stay in the open drawer.
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int m_panelWidth;
    Sidebar *m_sidebar = nullptr;
    std::optional<Sidebar::Inputs> m_inputs;
};

// A section whose page is not part of the application yet: its title above an empty page.
class SectionPage : public QWidget {
    Q_OBJECT
public:
    explicit SectionPage(AppSection section, QWidget *parent = nullptr);
    AppSection section() const { return m_section; }
    // A button at the right end of the title's line.
    void addTitleAction(QWidget *action);

private:
    AppSection m_section;
    QHBoxLayout *m_titleRow;
};

} // namespace kav
