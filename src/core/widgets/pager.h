#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QToolButton;

namespace kav {

// The paging bar of a long list: the range text ("51–73 / 73 kayıt"), previous and
// next buttons (disabled at the ends), "3 / 3" and the page-size choice 25, 50 or 100.
// Stateless: it shows what setState gives and only asks for another page.
class Pager : public QWidget {
    Q_OBJECT
public:
    explicit Pager(QWidget *parent = nullptr);

    // The last page (0-based) of a list of `total` records.
    static int lastPage(int total, int pageSize);
    // The requested page clamped to 0..lastPage.
    static int clampedPage(int total, int page, int pageSize);
    // "0 kayıt", or first–last / total kayıt of the clamped page.
    static QString rangeText(int total, int page, int pageSize);

    // A button that has the focus and is disabled by the new state hands it to the other
    // one, else to the size choice, so a keyboard user stays on the pager.
    void setState(int total, int page, int pageSize);
    // Where the pager stands for assistive tools when a list has two ("Üst" or "Alt"):
    // its controls are described by it, their shown texts stay as they are.
    void setPlacement(const QString &placement);
    int page() const { return m_page; }

    QLabel *rangeLabel() const { return m_range; }
    QLabel *pageLabel() const { return m_pageText; }
    QToolButton *previousButton() const { return m_previous; }
    QToolButton *nextButton() const { return m_next; }
    QComboBox *pageSizeBox() const { return m_sizes; }

Q_SIGNALS:
    // Another page (0-based) was asked for.
    void pageRequested(int page);
    // Another page size was chosen.
    void pageSizeRequested(int pageSize);

private:
    QLabel *m_range;
    QToolButton *m_previous;
    QLabel *m_pageText;
    QToolButton *m_next;
    QComboBox *m_sizes;
    void describe();

    QString m_placement;
    int m_page = 0;
    bool m_updating = false;
};

} // namespace kav
