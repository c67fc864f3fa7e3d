#include "core/widgets/pager.h"

#include "core/widgets/flow_layout.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "core/widgets/wrapped_accessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QToolButton>

#include <algorithm>

namespace kav {

namespace {

const QString kSizesName = QStringLiteral("Sayfa başına kayıt");

// On Linux Qt names a drop-down by its value, for tools to name it by the caption tied to
// it; the size choice shows none, so it reads its own name, and its value ("25 / sayfa") as
// its text, which Qt's drop-down gives tools no other way.
class SizeBoxAccessible : public WrappedAccessible, public QAccessibleTextInterface {
public:
    using WrappedAccessible::WrappedAccessible;

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget())
            return widget()->accessibleName();
        return WrappedAccessible::text(t);
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::TextInterface ? static_cast<QAccessibleTextInterface *>(this)
                                                  : WrappedAccessible::interface_cast(type);
    }

    // Read only: no caret, no selection.
    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        const QString value = current();
        startOffset = std::clamp(startOffset, 0, int(value.size()));
        endOffset = endOffset < 0 ? int(value.size()) : std::clamp(endOffset, startOffset, int(value.size()));
        return value.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(current().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    QString current() const
    {
        auto *box = qobject_cast<QComboBox *>(widget());
        return box ? box->currentText() : QString();
    }
};

QAccessibleInterface *sizeBoxAccessible(const QString &key, QObject *object)
{
    if (key != QLatin1String("QComboBox") || makingQtAccessible(object))
        return nullptr;
    auto *box = qobject_cast<QComboBox *>(object);
    // The pager's only drop-down; asked while the pager is made, so not by its member.
    if (!box || !qobject_cast<Pager *>(box->parentWidget()))
        return nullptr;
    QAccessibleInterface *qt = qtAccessibleOf(box);
    return qt ? new SizeBoxAccessible(box, qt) : nullptr;
}

// Before the size choice is named, so that it reads its own name.
void installAccessible()
{
    static const bool installed = [] {
        QAccessible::installFactory(sizeBoxAccessible);
        return true;
    }();
    (void)installed;
}

} // namespace

Pager::Pager(QWidget *parent)
    : QWidget(parent)
    , m_range(new QLabel(this))
    , m_previous(
          toolIconButton(ToolIcon::chevronLeft, QStringLiteral("Önceki sayfa"), QStringLiteral("pager-previous"), this))
    , m_pageText(new QLabel(this))
    , m_next(
          toolIconButton(ToolIcon::chevronRight, QStringLiteral("Sonraki sayfa"), QStringLiteral("pager-next"), this))
    , m_sizes(new QComboBox(this))
{
    installAccessible();
    setObjectName(QStringLiteral("pager"));
    m_range->setObjectName(QStringLiteral("pager-range"));
    m_pageText->setObjectName(QStringLiteral("pager-page"));
    for (QLabel *label : {m_range, m_pageText})
        label->setMinimumHeight(density::iconButton);
    m_range->setFont(Theme::font(typeSize::body, QFont::DemiBold));
    m_sizes->setObjectName(QStringLiteral("pager-size"));
    m_sizes->setAccessibleName(kSizesName);
    m_sizes->setFixedWidth(200);
    for (int size : {25, 50, 100})
        m_sizes->addItem(QString::number(size) + QStringLiteral(" / sayfa"), size);

    auto *layout = new FlowLayout(this, spacing::sm, spacing::sm);
    for (QWidget *w : std::initializer_list<QWidget *>{m_range, m_previous, m_pageText, m_next, m_sizes})
        layout->addWidget(w);

    connect(m_previous, &QToolButton::clicked, this, [this] { Q_EMIT pageRequested(m_page - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { Q_EMIT pageRequested(m_page + 1); });
    connect(m_sizes, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_updating && index >= 0)
            Q_EMIT pageSizeRequested(m_sizes->itemData(index).toInt());
    });
    setState(0, 0, 25);
}

int Pager::lastPage(int total, int pageSize)
{
    return total <= 0 || pageSize <= 0 ? 0 : (total - 1) / pageSize;
}

int Pager::clampedPage(int total, int page, int pageSize)
{
    return std::clamp(page, 0, lastPage(total, pageSize));
}

QString Pager::rangeText(int total, int page, int pageSize)
{
    if (total <= 0)
        return QStringLiteral("0 kayıt");
    const int shown = clampedPage(total, page, pageSize);
    const qint64 first = qint64(pageSize) * shown + 1;
    const qint64 last = std::min<qint64>(qint64(pageSize) * (shown + 1), total);
    return QStringLiteral("%1–%2 / %3 kayıt").arg(first).arg(last).arg(total);
}

void Pager::setState(int total, int page, int pageSize)
{
    const int last = lastPage(total, pageSize);
    m_page = clampedPage(total, page, pageSize);
    m_range->setText(rangeText(total, page, pageSize));
    m_range->setAccessibleName(m_range->text());
    m_pageText->setText(QStringLiteral("%1 / %2").arg(m_page + 1).arg(last + 1));
    m_pageText->setAccessibleName(m_pageText->text());
    const bool previous = m_page > 0;
    const bool next = m_page < last;
    // The buttons that come on do so first (a disabled widget takes no focus), then the
    // focus moves on inside the pager, then the focused button goes off.
    if (previous)
        m_previous->setEnabled(true);
    if (next)
        m_next->setEnabled(true);
    if (m_previous->hasFocus() && !previous)
        (next ? static_cast<QWidget *>(m_next) : m_sizes)->setFocus(Qt::TabFocusReason);
    else if (m_next->hasFocus() && !next)
        (previous ? static_cast<QWidget *>(m_previous) : m_sizes)->setFocus(Qt::TabFocusReason);
    m_previous->setEnabled(previous);
    m_next->setEnabled(next);
    m_updating = true;
    const int index = m_sizes->findData(pageSize);
    m_sizes->setCurrentIndex(index);
    m_updating = false;
    // Its list reads the chosen item as selected while closed too; the list's current item
    // is left alone (read as focused, it would stand for the focus).
    if (QItemSelectionModel *chosen = m_sizes->view()->selectionModel())
        chosen->select(m_sizes->model()->index(index, 0), QItemSelectionModel::ClearAndSelect);
    describe();
}

void Pager::setPlacement(const QString &placement)
{
    m_placement = placement;
    setAccessibleName(placement.isEmpty() ? QString() : placement + QStringLiteral(" sayfalama"));
    describe();
}

void Pager::describe()
{
    // Its name says what it sets; the description, which of a list's two pagers it is in.
    m_sizes->setAccessibleDescription(accessibleName());
    const QString where = m_placement.isEmpty() ? QString() : m_placement + QStringLiteral(" sayfalama, ");
    for (QToolButton *button : {m_previous, m_next})
        button->setAccessibleDescription(m_placement.isEmpty() ? QString() : where + m_pageText->text());
}

} // namespace kav
