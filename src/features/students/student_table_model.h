#pragma once

#include "features/students/student_list_density.h"
#include "features/students/student_list_rules.h"

#include <QAbstractTableModel>
#include <QCache>
#include <QGlyphRun>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QToolButton;

namespace kav {

// One page of the filtered students, one column per shown column key and an empty
// filler column at the end.
class StudentTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role { StudentIdRole = Qt::UserRole + 1, ColumnKeyRole, BadgeBackgroundRole };

    using QAbstractTableModel::QAbstractTableModel;

    void setPage(StudentRowList students, int firstRow, int rowCount, QStringList columns, QString sortKey,
                 bool ascending);
    const StudentOverview &student(int row) const;
    const QStringList &columns() const { return m_columns; }
    // The column of a key; -1 when it is not shown.
    int columnOf(const QString &key) const { return int(m_columns.indexOf(key)); }
    // The cell's text as shown (the name, the badge text, "İşlemler" or the column's text).
    static QString cellText(const QString &key, const StudentOverview &student);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    StudentRowList m_students;
    int m_first = 0;
    int m_count = 0;
    QStringList m_columns;
    QString m_sortKey;
    bool m_ascending = false;
};

// Draws the name as a link, the status as a pill and the actions cell as a menu button.
class StudentTableDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The status pill's text: 11 px when compact, else 10 px.
    static QFont badgeFont(bool compact);
    void setCompact(bool compact) { m_compact = compact; }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // A plain cell whose text fits, drawn as the style draws it but laid out once (the style
    // lays the text out for its size, for the elision and again to draw). False when the
    // cell needs the style's whole path: selected, focused, hovered, decorated or cut.
    bool paintFittingText(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;

    // A cell's text shaped once, on one line at its natural width: the table is painted
    // again on each scroll, hover, page and resize, and shaping was most of a paint.
    struct ShapedText {
        QList<QGlyphRun> runs;
        qreal naturalWidth = 0;
        qreal advance = 0;
        qreal height = 0;
    };
    struct ShapeKey {
        QString text;
        int font = 0;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        friend bool operator==(const ShapeKey &, const ShapeKey &) = default;
        friend size_t qHash(const ShapeKey &key, size_t seed = 0)
        {
            return qHashMulti(seed, key.text, key.font, int(key.direction));
        }
    };
    const ShapedText *shaped(const QString &text, const QFont &font, Qt::LayoutDirection direction) const;

    bool m_compact = false;
    // A page's cells a few times over; the fonts seen, by index (a table uses two or three).
    mutable QCache<ShapeKey, ShapedText> m_shaped{1024};
    mutable QList<QFont> m_shapedFonts;
};

struct StudentTableCallbacks {
    std::function<void(const QString &key, bool ascending)> onSort;
    std::function<void(const QString &studentId)> onOpen;
    std::function<void(const StudentOverview &student, const QString &action)> onAction;
    std::function<void(const QString &key, double width)> onResize;
    std::function<void()> onResizeEnd;
};

// The wide form of the list: 25 students per page with resizable columns and paging
// buttons. Widths come from the layout it is given; a drag or a double click on a
// column line is reported through the callbacks and stored by the owner.
class StudentTable : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowsPerPage = 25;

    explicit StudentTable(StudentTableCallbacks callbacks, QWidget *parent = nullptr);

    // Keeps the index of the first row shown (clamped to the last page).
    void setData(StudentRowList students, const StudentColumnLayout &layout, const QString &sortKey, bool ascending);
    void setPage(int page);
    // The list's density: the range's text, the paging buttons and the status pills.
    void setDensity(const StudentListDensity &density);
    bool isCompact() const { return m_compact; }
    int page() const;
    int pageCount() const;

    QTableView *view() const { return m_view; }
    StudentTableModel *model() const { return m_model; }
    QLabel *rangeLabel() const { return m_range; }
    QToolButton *firstButton() const { return m_firstButton; }
    QToolButton *previousButton() const { return m_previous; }
    QToolButton *nextButton() const { return m_next; }
    QToolButton *lastButton() const { return m_lastButton; }
    // The row-action menu of a row of the page, as a click on its button opens it.
    QMenu *openActionMenu(int row);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showPage();
    void onClicked(const QModelIndex &index);

    StudentTableCallbacks m_callbacks;
    StudentRowList m_students;
    StudentColumnLayout m_layout;
    QString m_sortKey;
    bool m_ascending = false;
    int m_firstRow = 0;
    bool m_applying = false;
    bool m_dragging = false;
    bool m_resized = false;
    bool m_panning = false;
    QPoint m_pressAt;
    QPoint m_scrollAt;
    StudentTableModel *m_model;
    QTableView *m_view;
    QLabel *m_range;
    QToolButton *m_firstButton;
    QToolButton *m_previous;
    QToolButton *m_next;
    QToolButton *m_lastButton;
    StudentTableDelegate *m_delegate;
    bool m_compact = false;
};

} // namespace kav
