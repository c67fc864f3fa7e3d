/*
 * Draws one record as a rounded card with title, subtitle, amount and action buttons, stacked in a
 * column or, when wide enough, set in a row. The constructor builds the box once as a column; each
 * resize asks rowFor() which form fits and arrange() turns the same box round. Heights come from
 * the box, which caches them by width until it is invalidated, so a change of form has to
 * invalidate it. A left click released on the card runs the tap handler, if one was given.
 */
#include "core/widgets/record_card.h"

#include "core/formatters/shown_text.h"
#include "core/widgets/flow_layout.h"
#include "core/widgets/text_scale.h"
#include "core/widgets/theme.h"
#include "core/widgets/wrap_label.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>
#include <vector>

namespace kav {

namespace {
constexpr int kPadding = 14;

// The card's box, remembering its height for the last few widths it was asked. A list
// in a scroll area is measured at two widths (with and without the scroll bar) each time
// it changes, and a box remembers one, so every card measured its texts anew at every
// change of the list. Whatever changes inside the card invalidates the box, and this.
class CardBox : public QBoxLayout {
public:
    using QBoxLayout::QBoxLayout;

    int heightForWidth(int width) const override
    {
        for (const auto &[known, height] : m_heights) {
            if (known == width)
                return height;
        }
        const int height = QBoxLayout::heightForWidth(width);
        // The oldest entry goes first, and a hit does not renew one: after 300, 284, 500 and 484,
        // asking for 600 drops 300.
        if (m_heights.size() == kRemembered)
            m_heights.erase(m_heights.begin());
        m_heights.emplace_back(width, height);
        return height;
    }

    void invalidate() override
    {
        m_heights.clear();
        QBoxLayout::invalidate();
    }

private:
    static constexpr std::size_t kRemembered = 4;
    // Width and height pairs, oldest first; mutable because heightForWidth() is const.
    mutable std::vector<std::pair<int, int>> m_heights;
};
} // namespace

// Only onTap is moved out of the options, so the other fields can still be read in the body.
RecordCard::RecordCard(Options options, QWidget *parent)
    : QWidget(parent)
    , m_onTap(std::move(options.onTap))
    , m_title(new WrapLabel(options.title, this))
    , m_subtitle(new WrapLabel(options.subtitle, this))
    , m_amount(new QLabel(shownText(options.amount), this))
    , m_actions(new QWidget(this))
{
    setObjectName(QStringLiteral("record-card"));
    setAccessibleName(m_title->text());
    m_title->setObjectName(QStringLiteral("record-card-title"));
    m_subtitle->setObjectName(QStringLiteral("record-card-subtitle"));
    m_amount->setObjectName(QStringLiteral("record-card-amount"));
    m_title->setFont(Theme::font(typeSize::body, QFont::DemiBold));
    Theme::setTextRole(m_subtitle, TextRole::Muted);
    // Hidden only when empty: showing a child before the card has its layout would size it
    // on its own, measuring its text for nothing.
    if (options.subtitle.isEmpty())
        m_subtitle->hide();
    m_amount->setFont(Theme::font(typeSize::title, QFont::ExtraBold));
    m_amount->setAccessibleName(m_amount->text());
    // Clicks on the texts fall through to the card, so they count as taps on it.
    for (QLabel *label : {m_title, m_subtitle, m_amount})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *actions = new FlowLayout(m_actions, 6, 6);
    for (QWidget *action : options.actions)
        actions->addWidget(action);
    if (options.actions.isEmpty())
        m_actions->hide();
    // The card's buttons read under their record's title.
    m_actions->setAccessibleName(options.title);
    if (m_onTap)
        setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    // Kept as members because arrange() resizes them; the box owns them once they are added.
    m_gapBeforeAmount = new QSpacerItem(0, 0);
    m_gapBeforeActions = new QSpacerItem(0, 0);
    m_box = new CardBox(QBoxLayout::TopToBottom, this);
    m_box->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    // All gaps come from the two spacers, so a card without actions gets no stray space.
    m_box->setSpacing(0);
    m_box->addLayout(texts);
    m_box->addSpacerItem(m_gapBeforeAmount);
    m_box->addWidget(m_amount);
    m_box->addSpacerItem(m_gapBeforeActions);
    m_box->addWidget(m_actions);
    // Needs the box, the spacers and the hidden state of the actions settled above.
    arrange(false);
}

bool RecordCard::rowFor(int width) const
{
    // Larger text keeps the column at any width: a scale of 1.4 gives 19.6 and allows the row, 1.5
    // gives 21 and does not.
    return width >= rowMinWidth && 14.0 * widgetTextScale(this) <= 20.0;
}

void RecordCard::arrange(bool row)
{
    // m_arranged lets the first call through whatever m_row holds; later calls with the same form
    // cost nothing.
    if (m_arranged && row == m_row)
        return;
    m_arranged = true;
    m_row = row;
    m_box->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Item 0 is the texts' layout, so it must stay the first one added: in a row it takes the
    // spare width and pushes amount and actions to the end.
    m_box->setStretch(0, row ? 1 : 0);
    // isHidden() tells an explicit hide, so it is right even before the card is shown, when
    // isVisible() would be false.
    const bool actions = !m_actions->isHidden();
    if (row) {
        m_gapBeforeAmount->changeSize(20, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        m_gapBeforeActions->changeSize(actions ? 12 : 0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    } else {
        m_gapBeforeAmount->changeSize(0, 10, QSizePolicy::Minimum, QSizePolicy::Fixed);
        m_gapBeforeActions->changeSize(0, actions ? 6 : 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    }
    m_box->setAlignment(m_amount, row ? Qt::AlignVCenter : Qt::Alignment());
    m_box->setAlignment(m_actions, row ? Qt::AlignVCenter : Qt::Alignment());
    // A spacer's changeSize() does not tell its layout; this also drops the heights cached for the
    // other form.
    m_box->invalidate();
    updateGeometry();
}

int RecordCard::heightForWidth(int width) const
{
    return m_box->totalHeightForWidth(width);
}

QSize RecordCard::sizeHint() const
{
    const QSize hint = m_box->totalSizeHint();
    return {hint.width(), heightForWidth(hint.width())};
}

void RecordCard::resizeEvent(QResizeEvent *event)
{
    arrange(rowFor(width()));
    QWidget::resizeEvent(event);
}

void RecordCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::scheme().outlineVariant, 1));
    painter.setBrush(Theme::scheme().surfaceContainerLowest);
    // The one-pixel pen is centred on its path, so half a pixel inset keeps the outline inside: on
    // a width of 100 the path runs from 0.5 to 99.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius::large, radius::large);
}

void RecordCard::mouseReleaseEvent(QMouseEvent *event)
{
    // A press dragged off the card and released outside does not count as a tap.
    if (m_onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        m_onTap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace kav
