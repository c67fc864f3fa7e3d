/*
 * Paints a form section as a card with a header above its body, and builds the numbered heading of
 * a dialog pane. The card's constructor places the caller's own header or assembles a title row
 * with a trailing view, then arranges it for the present width. Each resize arranges it again, so
 * the title's cut, the icon badge and the trailing view's place follow the room there is. Layout
 * and painting must agree on the strip left free below the card.
 */
#include "core/widgets/form_section_card.h"

#include "core/widgets/theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

namespace kav {

namespace {

constexpr int kCardRadius = 12;
constexpr int kHeaderGap = 12;

// The 16-pixel icon starts at 6 because (28 - 16) / 2 = 6 centres it.
class BadgeBox : public QWidget {
public:
    explicit BadgeBox(const QIcon &icon, QWidget *parent)
        : QWidget(parent)
        , m_icon(icon)
    {
        setObjectName(QStringLiteral("form-icon-badge"));
        setFixedSize(28, 28);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(colors::indigo50));
        painter.drawRoundedRect(QRectF(rect()), radius::medium, radius::medium);
        m_icon.paint(&painter, QRect(6, 6, 16, 16));
    }

private:
    QIcon m_icon;
};

// The circle with the pane's number.
class NumberDisc : public QWidget {
public:
    NumberDisc(int number, QWidget *parent)
        : QWidget(parent)
        , m_text(QString::number(number))
    {
        setFixedSize(20, 20);
        setFont(Theme::font(typeSize::caption, QFont::Bold));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(colors::indigo600));
        painter.drawEllipse(QRectF(rect()));
        // Text is drawn with the pen, and the disc was filled with none: without this the number
        // would not appear.
        painter.setPen(QColor::fromRgba(colors::titleText));
        painter.setFont(font());
        painter.drawText(QRectF(rect()), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

} // namespace

FormSectionCard::FormSectionCard(Options options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("form-section-card"));
    auto *column = new QVBoxLayout(this);
    const QMargins p = m_options.padding;
    // Keeps the body out of the strip below the painted card: 16 + 12 = 28 with the default
    // padding. paintEvent leaves out the same spaceBelow.
    column->setContentsMargins(p.left(), p.top(), p.right(), p.bottom() + spaceBelow);
    column->setSpacing(kHeaderGap);

    // With a caller's header, the title row, title and header box stay null, so titleRow() and
    // titleLabel() return null.
    if (m_options.header) {
        column->addWidget(m_options.header);
    } else {
        m_titleRow = new QWidget(this);
        m_titleRow->setObjectName(QStringLiteral("form-section-title-row"));
        auto *row = new QHBoxLayout(m_titleRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        if (m_options.icon) {
            m_iconBadge = iconBadge(*m_options.icon, m_titleRow);
            row->addWidget(m_iconBadge);
        }
        m_title = new QLabel(m_options.title.value_or(QString()), m_titleRow);
        m_title->setObjectName(QStringLiteral("form-section-title"));
        m_title->setFont(Theme::font(typeSize::title, QFont::Bold));
        // Taken while the label still holds the full title, before arrangeHeader cuts the shown
        // text.
        m_title->setAccessibleName(m_title->text());
        // With this minimum and its size hint ignored, a long title cannot force the card wider.
        m_title->setMinimumWidth(1);
        m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(m_title, 1);
        if (m_options.count)
            row->addWidget(countBadge(*m_options.count, m_titleRow), 0);

        m_headerBox = new QWidget(this);
        m_headerBox->setObjectName(QStringLiteral("form-section-header"));
        m_headerLayout = new QBoxLayout(QBoxLayout::LeftToRight, m_headerBox);
        m_headerLayout->setContentsMargins(0, 0, 0, 0);
        m_headerLayout->setSpacing(8);
        m_headerLayout->addWidget(m_titleRow, 1);
        if (m_options.trailing) {
            m_options.trailing->setParent(m_headerBox);
            m_headerLayout->addWidget(m_options.trailing, 0);
        }
        column->addWidget(m_headerBox);
    }
    if (m_options.child)
        column->addWidget(m_options.child);
    // No layout has sized the card yet, so this first arrangement uses the widget's initial width;
    // resizeEvent corrects it.
    arrangeHeader(std::max(0, width() - p.left() - p.right()));
}

QWidget *FormSectionCard::iconBadge(const QIcon &icon, QWidget *parent)
{
    return new BadgeBox(icon, parent);
}

QWidget *FormSectionCard::countBadge(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("form-count-badge"));
    QFont font = Theme::font(typeSize::caption, QFont::DemiBold);
    label->setFont(font);
    label->setAccessibleName(text);
    // It may shrink (its text then cut) when the title row is narrow.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // An explicit minimum overrides the label's minimum size hint, which would stop it from
    // shrinking.
    label->setMinimumWidth(1);
    const QColor fill = QColor::fromRgba(colors::indigo50);
    const QColor ink = QColor::fromRgba(colors::indigo600);
    // The selector must match the object name set above. Both uses of %2 get the ink colour, for
    // text and border.
    label->setStyleSheet(QStringLiteral("QLabel#form-count-badge { background-color: %1; color: %2;"
                                        " border: 1px solid %2; border-radius: 9px; padding: 1px 8px; }")
                             .arg(fill.name(), ink.name()));
    return label;
}

bool FormSectionCard::showsIconBadge() const
{
    // Asked relative to the card, so it also answers before the window is shown, when isVisible()
    // would be false.
    return m_iconBadge && m_iconBadge->isVisibleTo(this);
}

// Fits the header to the card's width less its side padding. The layout is rebuilt only when the
// trailing view changes place.
void FormSectionCard::arrangeHeader(int headerWidth)
{
    if (!m_headerBox)
        return;
    if (m_iconBadge)
        m_iconBadge->setVisible(headerWidth >= iconBadgeMinWidth);
    // Cut from the stored title, not from the label's text, so a wider card gets its letters back.
    // A 300-pixel header leaves the title 220, one under 80 leaves it 0.
    if (m_title)
        m_title->setText(m_title->fontMetrics().elidedText(m_options.title.value_or(QString()), Qt::ElideRight,
                                                           std::max(0, headerWidth - 80)));
    if (!m_options.trailing)
        return;
    // With side padding of 16, a card 472 wide has a header of 440 and the view goes beside the
    // title; at 471 it goes under.
    const bool beside = headerWidth >= trailingBesideMinWidth;
    // In the same place as before, only the width limit needs updating. m_arranged lets the first
    // call through, as m_trailingBeside starts out true before anything is arranged.
    if (m_arranged && beside == m_trailingBeside) {
        m_options.trailing->setMaximumWidth(beside ? QWIDGETSIZE_MAX : std::max(1, headerWidth));
        return;
    }
    m_arranged = true;
    m_trailingBeside = beside;
    // Both are taken out and added again so that stretch and alignment suit the new direction.
    // removeWidget does not delete them.
    m_headerLayout->removeWidget(m_options.trailing);
    m_headerLayout->removeWidget(m_titleRow);
    if (beside) {
        m_headerLayout->setDirection(QBoxLayout::LeftToRight);
        m_headerLayout->addWidget(m_titleRow, 1);
        m_headerLayout->addWidget(m_options.trailing, 0);
        // Lifts the limits of the stacked arrangement, which would keep the view at the old header
        // width.
        m_options.trailing->setMinimumWidth(0);
        m_options.trailing->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        // Under the title row, no wider than the header, aligned left.
        m_headerLayout->setDirection(QBoxLayout::TopToBottom);
        m_headerLayout->addWidget(m_titleRow);
        m_headerLayout->addWidget(m_options.trailing, 0, Qt::AlignLeft);
        // Never wider than the header: what does not fit is cut.
        m_options.trailing->setMinimumWidth(1);
        m_options.trailing->setMaximumWidth(std::max(1, headerWidth));
    }
}

void FormSectionCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QMargins p = m_options.padding;
    arrangeHeader(std::max(0, event->size().width() - p.left() - p.right()));
}

void FormSectionCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(colors::slate200), 1));
    painter.setBrush(Theme::scheme().surfaceContainerLowest);
    // Half coordinates let the one-pixel outline cover whole pixels inside the widget. At a height
    // of 100 it runs from 0.5 to 87.5, with the gap below.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - spaceBelow);
    painter.drawRoundedRect(card, kCardRadius, kCardRadius);
}

// ---- FormPaneHeading ----

FormPaneHeading::FormPaneHeading(int number, const QString &label, const Trailing &trailing, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("form-pane-heading"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new NumberDisc(number, this));
    auto *text = new QLabel(label, this);
    text->setObjectName(QStringLiteral("form-pane-label"));
    QFont font = Theme::font(typeSize::caption, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    text->setFont(font);
    QPalette p = text->palette();
    p.setColor(QPalette::WindowText, QColor::fromRgba(colors::slate500));
    text->setPalette(p);
    text->setAccessibleName(label);
    row->addWidget(text);
    // The maker may be empty or return null; the stretch then takes the spare width and keeps the
    // label at the left.
    if (QWidget *end = trailing ? trailing(this) : nullptr)
        row->addWidget(end, 1);
    else
        row->addStretch(1);
}

} // namespace kav
