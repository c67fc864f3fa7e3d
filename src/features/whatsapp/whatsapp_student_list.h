#pragma once

#include "core/database/schema/reference_tables.h"
#include "core/database/schema/student_tables.h"

#include <QAbstractListModel>
#include <QCache>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <memory>
#include <vector>

namespace kav {

// The WhatsApp dialog's student list: the branch's students in the order of their folded
// names, filtered by the search. A row's text and avatar are made only when the view asks
// for them (a large centre has tens of thousands of students, of which a screenful shows).
class WhatsappStudentListModel : public QAbstractListModel {
public:
    static constexpr int StudentIdRole = Qt::UserRole + 1;

    explicit WhatsappStudentListModel(QObject *parent = nullptr);

    // Lists the students that match the search; the same lists and search keep the rows.
    void setSource(std::shared_ptr<const std::vector<db::Student>> students,
                   std::shared_ptr<const std::vector<db::School>> schools, const QString &search);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // The row of a student, or -1.
    int rowOf(const QString &studentId) const;

private:
    struct Entry {
        const db::Student *student;
        QString subtitle;
        QString searchText;
    };

    std::shared_ptr<const std::vector<db::Student>> m_students;
    std::shared_ptr<const std::vector<db::School>> m_schools;
    bool m_sourced = false;
    QString m_search;
    // Every student of the lists, by folded name (ties in list order); made once per lists.
    std::vector<Entry> m_entries;
    // Positions in m_entries of the students that match the search.
    std::vector<int> m_rows;
    mutable QCache<QString, QPixmap> m_avatars;
};

// The list's rows as wide as the list: a subtitle too long for it wraps onto another line
// instead of being cut or widening the list past its edge. Rows whose lines fit share one
// height, so only the longer ones are laid out as the style does.
class WhatsappStudentRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    mutable int m_width = -1;
    mutable QFont m_font;
    // Rows whose longer line is at most m_fits wide fit: m_fitHeight high, and as wide as
    // the row measured at m_fits (m_fitWidth) but for the difference of their lines.
    mutable int m_fitHeight = 0;
    mutable qreal m_fits = -1;
    mutable int m_fitWidth = 0;
};

} // namespace kav
