#pragma once

#include "features/students/student_list_density.h"
#include "features/students/student_list_rules.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <functional>

class QMenu;

namespace kav {

// The filtered students as card rows.
class StudentCardsModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setStudents(StudentRowList students);
    const StudentOverview &student(int row) const { return (*m_students)[std::size_t(row)]; }

    // The card's lines below the name, as shown.
    static QString detailLine(const StudentOverview &student);
    static QString moneyLine(const StudentOverview &student);
    static QString attendanceLine(const StudentOverview &student);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    StudentRowList m_students;
};

// Paints one card: avatar, name link, status badge, menu button and three lines.
class StudentCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int cardHeight = 136;
    static constexpr int compactCardHeight = 110;
    static constexpr int gap = 8;

    // The sizes of a card at one density.
    struct Metrics {
        int height, padding, avatar, menu, pill, linesGap;
        QFont initial, name, badge, line;
    };
    static Metrics metrics(bool compact);

    using QStyledItemDelegate::QStyledItemDelegate;
    void setCompact(bool compact) { m_compact = compact; }
    // Where the name link and the menu button lie in a card drawn in `rect`.
    static QRect nameRect(const QRect &rect, const StudentOverview &student, bool compact = false);
    static QRect menuRect(const QRect &rect, bool compact = false);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    bool m_compact = false;
};

// The row-action menu of one student (the table's has a divider before "Öğrenciyi Sil").
QMenu *createStudentActionMenu(QWidget *parent, const StudentOverview &student, bool dividerBeforeDelete,
                               std::function<void(const StudentOverview &, const QString &)> onAction);

struct StudentCardsCallbacks {
    std::function<void(const QString &studentId)> onOpen;
    std::function<void(const StudentOverview &student, const QString &action)> onAction;
};

// The narrow form of the list: one card per student, in the list's order.
class StudentCards : public QListView {
    Q_OBJECT
public:
    explicit StudentCards(StudentCardsCallbacks callbacks, QWidget *parent = nullptr);

    void setStudents(StudentRowList students);
    // The list's density: smaller cards with 11-12 px text when compact.
    void setDensity(const StudentListDensity &density);
    bool isCompact() const { return m_compact; }
    // Where the name link and the menu button of a row's card lie, in the viewport.
    QRect nameRect(int row) const;
    QRect menuRect(int row) const;
    StudentCardsModel *cardsModel() const { return m_model; }
    // The row-action menu of a card, as its button opens it.
    QMenu *openActionMenu(int row);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    StudentCardsCallbacks m_callbacks;
    StudentCardsModel *m_model;
    StudentCardDelegate *m_delegate;
    bool m_compact = false;
};

} // namespace kav
