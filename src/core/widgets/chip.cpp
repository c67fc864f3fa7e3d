/*
 * Draws a checkable text button that widens for a check mark when selected, and describes it to
 * assistive tools through its own accessible object. The base button holds the checked state,
 * which the painting, the size hint and the accessible role and state all read. Measuring and
 * painting must use the same padding and check width, or the text would no longer fit. The
 * accessible factory has to be registered before a chip sets its name, since that can already
 * create the object.
 */
#include "core/widgets/chip.h"

#include "core/widgets/theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>

namespace kav {

namespace {
constexpr int kHeight = density::controlHeight;
constexpr int kPadding = 12;
constexpr int kCheckWidth = 18;

// A chip to assistive tools: Qt's toggle action of a checkable button only flips its state,
// and the chips act on a click (a view, a filter, a period is chosen): both the toggle and
// the press of the tools click.
class ChipAccessible : public QAccessibleWidget {
public:
    explicit ChipAccessible(Chip *chip)
        : QAccessibleWidget(chip, QAccessible::Button)
    {}

    // Made when the chip is (it names itself), before it turns checkable.
    QAccessible::Role role() const override
    {
        return chip()->isCheckable() ? QAccessible::CheckBox : QAccessible::Button;
    }
    QString text(QAccessible::Text t) const override
    {
        const QString text = QAccessibleWidget::text(t);
        // Falls back to the visible text when the accessible name has been cleared.
        return t == QAccessible::Name && text.isEmpty() ? chip()->text() : text;
    }
    QAccessible::State state() const override
    {
        // The base class knows nothing of checking, so both flags are added from the button.
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = chip()->isCheckable();
        state.checked = chip()->isChecked();
        return state;
    }
    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (chip()->isCheckable())
            names.prepend(toggleAction());
        // Prepended last, so press comes before toggle and the base class's own actions.
        names.prepend(pressAction());
        return names;
    }
    void doAction(const QString &name) override
    {
        if (name == pressAction() || name == toggleAction()) {
            if (chip()->isEnabled())
                chip()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    Chip *chip() const { return static_cast<Chip *>(widget()); }
};

// Qt calls this with class names from the object's inheritance chain; null for any other name
// leaves the object to other factories.
QAccessibleInterface *chipAccessible(const QString &key, QObject *object)
{
    if (key == QLatin1String(Chip::staticMetaObject.className()))
        if (auto *chip = qobject_cast<Chip *>(object))
            return new ChipAccessible(chip);
    return nullptr;
}
} // namespace

Chip::Chip(const QString &text, QWidget *parent)
    : QAbstractButton(parent)
{
    // A static initialiser runs once per process, so later chips don't register the factory again.
    static const bool accessible = [] {
        QAccessible::installFactory(chipAccessible);
        return true;
    }();
    (void)accessible;
    setText(text);
    setAccessibleName(text);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(Theme::font(typeSize::small + 1, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The size hint depends on the checked state, so the layout must ask for it again after each
    // toggle.
    connect(this, &QAbstractButton::toggled, this, [this] { updateGeometry(); });
}

QSize Chip::sizeHint() const
{
    // A text 40 pixels wide gives a chip of 64, or 82 when checked.
    const int textWidth = fontMetrics().horizontalAdvance(text());
    return {textWidth + 2 * kPadding + (isChecked() ? kCheckWidth : 0), kHeight};
}

void Chip::paintEvent(QPaintEvent *)
{
    const ColorScheme &scheme = Theme::scheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, the one-pixel outline falls on whole pixels and isn't clipped at the edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool selected = isChecked();
    QColor fill = selected ? scheme.secondaryContainer : scheme.surfaceContainerLowest;
    if (m_hovered && isEnabled())
        fill = fill.darker(104);
    painter.setPen(QPen(selected ? scheme.secondaryContainer : scheme.outlineVariant, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius::medium, radius::medium);
    if (hasFocus()) {
        painter.setPen(QPen(scheme.primary, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius::medium - 1, radius::medium - 1);
    }

    const QColor ink = !isEnabled() ? scheme.outline : selected ? scheme.onSecondaryContainer : scheme.onSurfaceVariant;
    int x = kPadding;
    if (selected) {
        QPainterPath check;
        const double cy = height() / 2.0;
        check.moveTo(x, cy);
        check.lineTo(x + 4, cy + 4);
        check.lineTo(x + 11, cy - 4);
        painter.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(check);
        x += kCheckWidth;
    }
    painter.setPen(ink);
    painter.setFont(font());
    // At the hinted width this leaves the measured text width plus one spare pixel, checked or
    // not.
    painter.drawText(QRect(x, 0, width() - x - kPadding + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

void Chip::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void Chip::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace kav
