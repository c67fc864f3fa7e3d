/*
 * Stacks a flat tool button, which serves as the header, above a body widget. The title, subtitle
 * and chevron are labels laid out inside the button. A click flips m_expanded through
 * setExpanded(), and both setExpanded() and setSubtitle() end in refreshHeader(), which brings the
 * body's visibility, the chevron, the header's height and its accessible texts in line with the
 * current state. A helper object owned by the header measures that height again when the header is
 * resized or a font or style changes.
 */
#include "core/widgets/collapsible_section.h"

#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "core/widgets/wrap_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kav {

namespace {

// A button ignores the layout inside it when it sizes itself: the header takes the height
// its title and wrapped subtitle need at the width it has, measured again whenever that
// width, a font or the texts change (a hint taken before the style sheet's fonts applied
// made the header, and the card under it, change height from one rebuild to the next).
class HeaderHeight : public QObject {
public:
    // The header is the parent, so the helper lives exactly as long as the widget it measures.
    HeaderHeight(QWidget *header, QLabel *title, QLabel *subtitle, QLabel *chevron)
        : QObject(header)
        , m_header(header)
        , m_title(title)
        , m_subtitle(subtitle)
        , m_chevron(chevron)
    {
        // refreshHeader() finds the helper by this name and then casts it without a check, so the
        // two strings must stay the same and no other direct child of the header may use the name.
        setObjectName(QStringLiteral("collapsible-section-header-height"));
        for (QWidget *w : {header, static_cast<QWidget *>(title), static_cast<QWidget *>(subtitle)})
            w->installEventFilter(this);
    }

    void fit()
    {
        // The cast relies on the constructor having given the header a box layout before the
        // helper exists.
        auto *row = static_cast<QBoxLayout *>(m_header->layout());
        const QMargins m = row->contentsMargins();
        const int textWidth =
            std::max(1, m_header->width() - m.left() - m.right() - m_chevron->sizeHint().width() - row->spacing());
        // A negative answer means that the label has no height for a given width; its size hint
        // stands in.
        int text = m_title->heightForWidth(textWidth);
        if (text < 0)
            text = m_title->sizeHint().height();
        // isHidden() tells whether the subtitle was hidden on purpose, so a shown subtitle counts
        // even while the whole section is not yet on screen.
        if (!m_subtitle->isHidden())
            text += 2 + m_subtitle->heightForWidth(textWidth);
        // The taller of the texts and the chevron decides: texts of 40, a chevron of 24 and
        // margins of 8 above and below give 56.
        const int height = std::max(text, m_chevron->sizeHint().height()) + m.top() + m.bottom();
        if (height != m_header->minimumHeight())
            m_header->setMinimumHeight(height);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        // Only the header's width enters the measurement, so resizes of the labels are passed
        // over.
        case QEvent::Resize:
            if (watched != m_header)
                break;
            [[fallthrough]];
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::Polish:
            fit();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *m_header;
    QLabel *m_title;
    QLabel *m_subtitle;
    QLabel *m_chevron;
};

} // namespace

CollapsibleSection::CollapsibleSection(const QString &title, QWidget *body, bool expanded, QWidget *parent)
    : QWidget(parent)
    , m_header(new QToolButton(this))
    , m_title(new QLabel(title, m_header))
    , m_subtitle(new WrapLabel({}, m_header))
    , m_chevron(new QLabel(m_header))
    , m_body(body)
    , m_expanded(expanded)
{
    setObjectName(QStringLiteral("collapsible-section"));
    m_header->setObjectName(QStringLiteral("collapsible-section-header"));
    m_header->setCursor(Qt::PointingHandCursor);
    m_header->setAutoRaise(true);
    m_header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_header->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    m_title->setFont(Theme::font(typeSize::title, QFont::DemiBold));
    m_subtitle->setObjectName(QStringLiteral("collapsible-section-subtitle"));
    Theme::setTextRole(m_subtitle, TextRole::Muted);
    m_subtitle->hide();
    // The labels lie over the button; with this, presses and hovering reach the button beneath
    // them.
    for (QLabel *label : {m_title, m_subtitle, m_chevron})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2); // HeaderHeight adds the same
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(spacing::md, spacing::sm, spacing::md, spacing::sm);
    row->addLayout(texts, 1);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::xs);
    layout->addWidget(m_header);
    // A section may have no body; a given one becomes the section's child and is deleted with it.
    if (m_body) {
        m_body->setParent(this);
        layout->addWidget(m_body);
    }
    // Made after the row layout, which fit() reads, and before refreshHeader(), which looks the
    // helper up.
    new HeaderHeight(m_header, m_title, m_subtitle, m_chevron);
    connect(m_header, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
    refreshHeader();
}

void CollapsibleSection::setExpanded(bool expanded)
{
    // An unchanged state returns early, so expandedChanged is sent for real changes only.
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    refreshHeader();
    Q_EMIT expandedChanged(expanded);
}

void CollapsibleSection::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
    // Visibility is settled before refreshHeader(), because fit() leaves a hidden subtitle and its
    // gap out of the height.
    m_subtitle->setVisible(!subtitle.isEmpty());
    refreshHeader();
}

QString CollapsibleSection::subtitle() const
{
    return m_subtitle->text();
}

void CollapsibleSection::refreshHeader()
{
    if (m_body)
        m_body->setVisible(m_expanded);
    const QIcon icon =
        toolIcon(m_expanded ? ToolIcon::expandLess : ToolIcon::expandMore, Theme::scheme().onSurfaceVariant);
    m_chevron->setPixmap(icon.pixmap(QSize(density::icon, density::icon), devicePixelRatioF()));
    if (QObject *height = m_header->findChild<QObject *>(QStringLiteral("collapsible-section-header-height"),
                                                         Qt::FindDirectChildrenOnly))
        static_cast<HeaderHeight *>(height)->fit();
    // The chevron is only a picture, so the name carries the state: a section titled "Adres" reads
    // "Adres (açık)" when open and "Adres (kapalı)" when closed.
    m_header->setAccessibleName(m_title->text() +
                                (m_expanded ? QStringLiteral(" (açık)") : QStringLiteral(" (kapalı)")));
    m_header->setAccessibleDescription(m_subtitle->text());
}

} // namespace kav
