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

    struct Entry {
        const db::Student *student;
        QString subtitle;
        QString searchText;
    };
    // Every student of the lists, by folded name (ties in list order), with the texts the
    // rows and the search use.
    struct Prepared {
        std::shared_ptr<const std::vector<db::Student>> students;
        std::shared_ptr<const std::vector<db::School>> schools;
        std::vector<Entry> entries;
    };
    // Folds and orders the lists' students: tens of milliseconds for a large centre, so
    // callers on the UI thread run it elsewhere. Any thread.
    static Prepared prepare(std::shared_ptr<const std::vector<db::Student>> students,
                            std::shared_ptr<const std::vector<db::School>> schools);

    // Whether the rows are made from these lists.
    bool holds(const std::shared_ptr<const std::vector<db::Student>> &students,
               const std::shared_ptr<const std::vector<db::School>> &schools) const;
    // Takes the prepared lists and lists the students that match the search.
    void setPrepared(Prepared prepared, const QString &search);
    // Lists the students of the lists it holds that match the search; the same search keeps the rows.
    void setSearch(const QString &search);
    // Lists the students that match the search; the same lists and search keep the rows.
    void setSource(std::shared_ptr<const std::vector<db::Student>> students,
                   std::shared_ptr<const std::vector<db::School>> schools, const QString &search);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // The row of a student, or -1.
    int rowOf(const QString &studentId) const;

private:
    void filter(const QString &search);

    bool m_sourced = false;
    QString m_search;
    // Made once per lists.
    Prepared m_prepared;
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
