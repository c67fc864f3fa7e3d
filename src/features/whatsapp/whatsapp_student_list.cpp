#include "features/whatsapp/whatsapp_student_list.h"

#include "core/formatters/shown_text.h"
#include "features/whatsapp/whatsapp_avatar.h"
#include "features/whatsapp/whatsapp_rules.h"

#include <QApplication>
#include <QHash>
#include <QIcon>
#include <QListView>
#include <QStringList>
#include <QtMath>

#include <algorithm>

namespace kav {

namespace {

constexpr int kAvatarSize = 36;

QString fullName(const db::Student &s)
{
    return shownText(s.firstName + QLatin1Char(' ') + s.lastName);
}

} // namespace

WhatsappStudentListModel::WhatsappStudentListModel(QObject *parent)
    : QAbstractListModel(parent)
    // Some screenfuls of rows: scrolling back and forth paints no avatar twice.
    , m_avatars(400)
{}

WhatsappStudentListModel::Prepared
WhatsappStudentListModel::prepare(std::shared_ptr<const std::vector<db::Student>> students,
                                  std::shared_ptr<const std::vector<db::School>> schools)
{
    Prepared prepared{std::move(students), std::move(schools), {}};
    QHash<QString, QString> schoolNames;
    if (prepared.schools)
        for (const auto &school : *prepared.schools)
            schoolNames.insert(school.id, shownText(school.name));
    // The fold goes code point by code point, so the search text is the folded name,
    // grade and school joined; grades and schools repeat and are folded once each.
    QHash<QString, QString> foldedParts;
    auto foldedPart = [&](const QString &text) -> const QString & {
        auto it = foldedParts.find(text);
        if (it == foldedParts.end())
            it = foldedParts.insert(text, whatsappSearchText(text));
        return *it;
    };
    std::vector<std::pair<QString, Entry>> folded;
    if (prepared.students) {
        folded.reserve(prepared.students->size());
        for (const db::Student &st : *prepared.students) {
            const QString school = st.schoolId ? schoolNames.value(*st.schoolId) : QString();
            const QString grade = shownText(st.gradeLevel.value_or(QString()));
            QString subtitle = grade;
            if (!school.isEmpty())
                subtitle += (subtitle.isEmpty() ? QString() : QStringLiteral(" • ")) + school;
            QString foldedName = whatsappSearchText(fullName(st));
            QString searchText =
                foldedName + QLatin1Char(' ') + foldedPart(grade) + QLatin1Char(' ') + foldedPart(school);
            folded.emplace_back(std::move(foldedName), Entry{&st, std::move(subtitle), std::move(searchText)});
        }
    }
    // Character codes, not the locale: the order the folded names give.
    std::stable_sort(folded.begin(), folded.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    prepared.entries.reserve(folded.size());
    for (auto &[key, entry] : folded)
        prepared.entries.push_back(std::move(entry));
    return prepared;
}

bool WhatsappStudentListModel::holds(const std::shared_ptr<const std::vector<db::Student>> &students,
                                     const std::shared_ptr<const std::vector<db::School>> &schools) const
{
    return m_sourced && students == m_prepared.students && schools == m_prepared.schools;
}

void WhatsappStudentListModel::setPrepared(Prepared prepared, const QString &search)
{
    beginResetModel();
    m_prepared = std::move(prepared);
    m_sourced = true;
    m_avatars.clear();
    filter(search);
    endResetModel();
}

void WhatsappStudentListModel::setSearch(const QString &search)
{
    if (search == m_search)
        return;
    beginResetModel();
    filter(search);
    endResetModel();
}

void WhatsappStudentListModel::setSource(std::shared_ptr<const std::vector<db::Student>> students,
                                         std::shared_ptr<const std::vector<db::School>> schools,
                                         const QString &search)
{
    if (holds(students, schools))
        setSearch(search);
    else
        setPrepared(prepare(std::move(students), std::move(schools)), search);
}

void WhatsappStudentListModel::filter(const QString &search)
{
    m_search = search;
    // Filtering the sorted list keeps the order that sorting the matches gives.
    const QString query = whatsappSearchText(search.trimmed());
    const auto &entries = m_prepared.entries;
    m_rows.clear();
    for (int i = 0; i < int(entries.size()); ++i)
        if (query.isEmpty() || entries[size_t(i)].searchText.contains(query))
            m_rows.push_back(i);
}

int WhatsappStudentListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant WhatsappStudentListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Entry &entry = m_prepared.entries[size_t(m_rows[size_t(index.row())])];
    const db::Student &st = *entry.student;
    switch (role) {
    case Qt::DisplayRole:
        return QString(fullName(st) + QLatin1Char('\n') + entry.subtitle);
    case Qt::DecorationRole: {
        if (QPixmap *kept = m_avatars.object(st.id))
            return QIcon(*kept);
        const QPixmap avatar = studentAvatar(st, kAvatarSize);
        m_avatars.insert(st.id, new QPixmap(avatar));
        return QIcon(avatar);
    }
    case StudentIdRole:
        return st.id;
    case Qt::AccessibleDescriptionRole:
        return QString(QStringLiteral("whatsapp-contact-") + st.id);
    case Qt::AccessibleTextRole:
        return fullName(st);
    default:
        return {};
    }
}

int WhatsappStudentListModel::rowOf(const QString &studentId) const
{
    for (int row = 0; row < int(m_rows.size()); ++row)
        if (m_prepared.entries[size_t(m_rows[size_t(row)])].student->id == studentId)
            return row;
    return -1;
}

QSize WhatsappStudentRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem wrapped(option);
    wrapped.features |= QStyleOptionViewItem::WrapText;
    const auto *view = qobject_cast<const QListView *>(option.widget);
    if (view)
        wrapped.rect = QRect(0, 0, view->viewport()->width() - 2 * view->spacing(), 1);
    if (!wrapped.rect.isValid())
        return QStyledItemDelegate::sizeHint(wrapped, index);
    const int width = wrapped.rect.width();
    auto styled = [&] {
        QSize size = QStyledItemDelegate::sizeHint(wrapped, index);
        size.setWidth(std::min(size.width(), width));
        return size;
    };

    // A title and a subtitle: the shape of almost every row. Whether its lines fit is a
    // matter of the longer line's width alone, so the style lays out only rows whose
    // width no earlier row has settled.
    const QString text = index.data(Qt::DisplayRole).toString();
    const qsizetype split = text.indexOf(QLatin1Char('\n'));
    if (split < 0 || split == text.size() - 1 || text.indexOf(QLatin1Char('\n'), split + 1) >= 0)
        return styled();
    if (width != m_width || option.font != m_font) {
        m_width = width;
        m_font = option.font;
        m_fits = -1;
        // Two short lines give the height of every row whose lines fit.
        QStyleOptionViewItem probe(wrapped);
        initStyleOption(&probe, index);
        probe.text = QStringLiteral("A\nA");
        const QWidget *widget = option.widget;
        m_fitHeight = (widget ? widget->style() : QApplication::style())
                          ->sizeFromContents(QStyle::CT_ItemViewItem, &probe, QSize(), widget)
                          .height();
    }
    // The style's width is the longer line's advance, rounded up, and fixed margins (its
    // layout may round the advance a pixel otherwise; the width only widens the rows to the
    // widest one).
    const QFontMetricsF metrics(option.font);
    const qreal advance = std::max(metrics.horizontalAdvance(text.left(split)),
                                   metrics.horizontalAdvance(text.mid(split + 1)));
    if (m_fits >= 0 && advance <= m_fits)
        return QSize(std::min(m_fitWidth - qCeil(m_fits) + qCeil(advance), width), m_fitHeight);
    const QSize size = styled();
    if (size.height() == m_fitHeight && advance > m_fits) {
        m_fits = advance;
        m_fitWidth = size.width();
    }
    return size;
}

} // namespace kav
