#pragma once

#include "core/widgets/form_text_field.h"

#include <QList>
#include <QPair>

class QCompleter;
class QStandardItemModel;

namespace kav {

// A text field whose typing filters a list of entries shown below it (at most 260 high);
// the arrow at its right end, or a click into the empty field, opens the whole list.
// Choosing an entry puts its label into the field and reports its id.
class SearchableDropdown : public FormTextField {
    Q_OBJECT
public:
    // Entry id and label, in the order shown.
    using Entries = QList<QPair<QString, QString>>;

    static constexpr int menuHeight = 260;

    explicit SearchableDropdown(const QString &label, QWidget *parent = nullptr);

    void setEntries(const Entries &entries);
    const Entries &entries() const { return m_entries; }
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
    QStandardItemModel *m_model;
    QCompleter *m_completer;
};

} // namespace kav
