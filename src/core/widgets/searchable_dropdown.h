#pragma once

#include "core/widgets/form_text_field.h"

#include <QList>
#include <QPair>

#include <memory>
#include <vector>

class QCompleter;

namespace kav {

// One entry of a drop-down: what it reports, what it shows and what typing is matched
// against (folded as the searches fold, see search_fold.h).
struct DropdownEntry {
    QString id;
    QString label;
    QString searchKey;
};
// A finished list, shared as it is: a long one is made off the UI thread.
using DropdownEntryList = std::shared_ptr<const std::vector<DropdownEntry>>;

class DropdownEntryModel;

// A text field whose typing filters a list of entries shown below it (at most 260 high);
// the arrow at its right end, or a click into the empty field, opens the whole list.
// Choosing an entry puts its label into the field and reports its id. The list is a
// model over the entries (no item per entry), so thousands of them show at once.
class SearchableDropdown : public FormTextField {
    Q_OBJECT
public:
    // Entry id and label, in the order shown.
    using Entries = QList<QPair<QString, QString>>;

    static constexpr int menuHeight = 260;

    explicit SearchableDropdown(const QString &label, QWidget *parent = nullptr);

    // Each label is matched as its folded text.
    void setEntries(const Entries &entries);
    const Entries &entries() const { return m_entries; }
    // Entries with search keys of their own; no `entries()` pairs are kept for them.
    void setEntryList(DropdownEntryList list);
    const DropdownEntryList &entryList() const;
    // Opens the list, filtered by the field's text when `filtered`.
    void openMenu(bool filtered = false);
    bool isMenuOpen() const;
    QCompleter *completer() const { return m_completer; }

Q_SIGNALS:
    // An entry was chosen from the list.
    void entryChosen(const QString &id);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Entries m_entries;
    DropdownEntryModel *m_model;
    QCompleter *m_completer;
};

// Entries with the labels' folded texts as their search keys.
DropdownEntryList dropdownEntriesOf(const SearchableDropdown::Entries &entries);

} // namespace kav
