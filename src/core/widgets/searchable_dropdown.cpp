#include "core/widgets/searchable_dropdown.h"

#include "core/formatters/search_fold.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCompleter>
#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStandardItemModel>

namespace kav {

namespace {

constexpr int kIdRole = Qt::UserRole + 1;
// The label folded as the searches fold it; what the typing is matched against.
constexpr int kFoldedRole = Qt::UserRole + 2;

// Matches the folded typing against the folded labels and writes the label itself back.
class FoldingCompleter : public QCompleter {
public:
    using QCompleter::QCompleter;

    QStringList splitPath(const QString &path) const override { return {foldSearchText(path)}; }
    QString pathFromIndex(const QModelIndex &index) const override { return index.data(Qt::DisplayRole).toString(); }
};

} // namespace

SearchableDropdown::SearchableDropdown(const QString &label, QWidget *parent)
    : FormTextField(label, parent)
    , m_model(new QStandardItemModel(this))
    , m_completer(new FoldingCompleter(m_model, this))
{
    m_completer->setCompletionRole(kFoldedRole);
    m_completer->setCaseSensitivity(Qt::CaseSensitive);
    m_completer->setFilterMode(Qt::MatchContains);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    m_completer->setMaxVisibleItems(std::max(1, menuHeight / 32));
    m_completer->setWidget(lineEdit());
    QAbstractItemView *popup = m_completer->popup();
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

    connect(m_completer, qOverload<const QModelIndex &>(&QCompleter::activated), this,
            [this](const QModelIndex &index) {
                const QString chosenLabel = index.data(Qt::DisplayRole).toString();
                setText(chosenLabel);
                Q_EMIT entryChosen(index.data(kIdRole).toString());
            });
    lineEdit()->installEventFilter(this);
}

void SearchableDropdown::setEntries(const Entries &entries)
{
    if (entries == m_entries)
        return;
    m_entries = entries;
    m_model->clear();
    for (const auto &[id, label] : entries) {
        auto *item = new QStandardItem(label);
        item->setData(id, kIdRole);
        item->setData(foldSearchText(label), kFoldedRole);
        item->setEditable(false);
        m_model->appendRow(item);
    }
}

void SearchableDropdown::openMenu(bool filtered)
{
    lineEdit()->setFocus(Qt::OtherFocusReason);
    m_completer->setCompletionPrefix(filtered ? text() : QString());
    m_completer->complete();
}

bool SearchableDropdown::isMenuOpen() const
{
    return m_completer->popup()->isVisible();
}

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
