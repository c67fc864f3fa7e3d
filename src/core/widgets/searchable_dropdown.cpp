/*
 * Connects a line edit to a completer over a shared, read-only entry list. Typed text is folded
 * and searched for inside each entry's search key, while the popup and the field show the label. A
 * choice writes the label into the field and then emits the entry's id. Replacing the entries
 * swaps the list pointer in the model under a reset, so no widgets or items are made per entry.
 */
#include "core/widgets/searchable_dropdown.h"

#include "core/formatters/search_fold.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QAction>
#include <QCompleter>
#include <QEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>

namespace kav {

namespace {

constexpr int kIdRole = Qt::UserRole + 1;
// What the typing is matched against.
constexpr int kFoldedRole = Qt::UserRole + 2;

// Matches the typing, trimmed and folded as the lists' searches fold it, inside the
// entries' search keys, and writes the label itself back.
class FoldingCompleter : public QCompleter {
public:
    using QCompleter::QCompleter;

    // Returns the whole text as one part, folded in the same way as the keys made by
    // dropdownEntriesOf(), so that the two can be compared directly.
    QStringList splitPath(const QString &path) const override { return {foldSearchText(path.trimmed())}; }
    // The completion role holds the folded key, so without this override the key would be written
    // into the field instead of the label.
    QString pathFromIndex(const QModelIndex &index) const override { return index.data(Qt::DisplayRole).toString(); }
};

const DropdownEntryList &noEntries()
{
    static const DropdownEntryList none = std::make_shared<const std::vector<DropdownEntry>>();
    return none;
}

} // namespace

// The entries as rows; nothing is made per row until a view asks for it.
class DropdownEntryModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    void setList(DropdownEntryList list)
    {
        beginResetModel();
        // A null list is replaced by the shared empty one, so m_list can be dereferenced
        // everywhere without a check.
        m_list = list ? std::move(list) : noEntries();
        endResetModel();
    }
    const DropdownEntryList &list() const { return m_list; }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_list->size()); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= int(m_list->size()))
            return {};
        const DropdownEntry &entry = (*m_list)[std::size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
        case Qt::AccessibleTextRole:
            return entry.label;
        case kIdRole:
            return entry.id;
        case kFoldedRole:
            return entry.searchKey;
        default:
            return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
    }

private:
    DropdownEntryList m_list = noEntries();
};

// Folding is done once per entry here, so a keystroke has only the typed text to fold.
DropdownEntryList dropdownEntriesOf(const SearchableDropdown::Entries &entries)
{
    auto list = std::make_shared<std::vector<DropdownEntry>>();
    list->reserve(std::size_t(entries.size()));
    for (const auto &[id, label] : entries)
        list->push_back({id, label, foldSearchText(label)});
    return list;
}

SearchableDropdown::SearchableDropdown(const QString &label, QWidget *parent)
    : FormTextField(label, parent)
    , m_model(new DropdownEntryModel(this))
    , m_completer(new FoldingCompleter(m_model, this))
{
    m_completer->setCompletionRole(kFoldedRole);
    // Case is already settled by the folding, so an exact comparison is enough.
    m_completer->setCaseSensitivity(Qt::CaseSensitive);
    m_completer->setFilterMode(Qt::MatchContains);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    // Whole-number division: 260 / 32 gives 8 rows, and the maximum height below still limits the
    // popup.
    m_completer->setMaxVisibleItems(std::max(1, menuHeight / 32));
    m_completer->setWidget(lineEdit());
    QAbstractItemView *popup = m_completer->popup();
    // Rows of one height: a list of thousands is laid out without measuring each row.
    if (auto *list = qobject_cast<QListView *>(popup))
        list->setUniformItemSizes(true);
    popup->setMaximumHeight(menuHeight);
    popup->setFont(Theme::font(typeSize::body));
    popup->setAccessibleName(label);
    lineEdit()->setCompleter(m_completer);

    QAction *arrow = lineEdit()->addAction(toolIcon(ToolIcon::expandMore, Theme::scheme().onSurfaceVariant),
                                           QLineEdit::TrailingPosition);
    arrow->setObjectName(QStringLiteral("dropdown-arrow"));
    // The text names its button for assistive tools.
    arrow->setText(QStringLiteral("Listeyi aç"));
    arrow->setToolTip(QStringLiteral("Listeyi aç"));
    connect(arrow, &QAction::triggered, this, [this] { openMenu(false); });

    // The text is set before the signal, so listeners to entryChosen find the label already in the
    // field.
    connect(m_completer, qOverload<const QModelIndex &>(&QCompleter::activated), this,
            [this](const QModelIndex &index) {
                const QString chosenLabel = index.data(Qt::DisplayRole).toString();
                setText(chosenLabel);
                Q_EMIT entryChosen(index.data(kIdRole).toString());
            });
    lineEdit()->installEventFilter(this);
}

// An equal list is skipped, which saves folding it again and resetting the model. An empty one
// always goes through: setEntryList() clears m_entries, so an empty list would look unchanged
// while the model still held the other entries.
void SearchableDropdown::setEntries(const Entries &entries)
{
    if (entries == m_entries && !m_entries.isEmpty())
        return;
    m_entries = entries;
    m_model->setList(dropdownEntriesOf(entries));
}

void SearchableDropdown::setEntryList(DropdownEntryList list)
{
    m_entries.clear();
    m_model->setList(std::move(list));
}

const DropdownEntryList &SearchableDropdown::entryList() const
{
    return m_model->list();
}

void SearchableDropdown::openMenu(bool filtered)
{
    lineEdit()->setFocus(Qt::OtherFocusReason);
    // An empty prefix is contained in every key, so the whole list is shown.
    m_completer->setCompletionPrefix(filtered ? text() : QString());
    m_completer->complete();
}

bool SearchableDropdown::isMenuOpen() const
{
    return m_completer->popup()->isVisible();
}

// The menu is opened through the event queue, after the line edit has handled the mouse release.
// The event itself is not consumed and goes on to the base class.
bool SearchableDropdown::eventFilter(QObject *watched, QEvent *event)
{
    // A click into the empty field shows every entry.
    if (watched == lineEdit() && event->type() == QEvent::MouseButtonRelease && text().isEmpty() &&
        lineEdit()->isEnabled() && !isMenuOpen())
        QMetaObject::invokeMethod(
            this, [this] { openMenu(false); }, Qt::QueuedConnection);
    return FormTextField::eventFilter(watched, event);
}

} // namespace kav
