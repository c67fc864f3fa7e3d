#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace kav {

// A titled section whose body opens and closes with a click on its header; the header
// also shows a one-line subtitle (a summary of what the body holds).
class CollapsibleSection : public QWidget {
    Q_OBJECT
public:
    CollapsibleSection(const QString &title, QWidget *body, bool expanded = true, QWidget *parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    void setSubtitle(const QString &subtitle);
    QString subtitle() const;
    QWidget *body() const { return m_body; }
    QToolButton *header() const { return m_header; }

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    void refreshHeader();

    QToolButton *m_header;
    QLabel *m_title;
    QLabel *m_subtitle;
    QLabel *m_chevron;
    QWidget *m_body;
    bool m_expanded;
};

} // namespace kav
