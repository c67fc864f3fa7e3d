/*
 * Wraps text and answers repeated height questions from a four-entry cache. The entries hold for
 * one set of inputs, and a change in those or a style, font or frame event empties them.
 */
#include "core/widgets/wrap_label.h"

#include "core/formatters/shown_text.h"

#include <QEvent>

namespace kav {

WrapLabel::WrapLabel(const QString &text, QWidget *parent)
    : QLabel(shownText(text), parent)
{
    setWordWrap(true);
}

void WrapLabel::setText(const QString &text)
{
    QLabel::setText(shownText(text));
}

WrapLabel::Input WrapLabel::input() const
{
    return {text(), font(), contentsMargins(), indent(), margin(), frameWidth(), wordWrap(), textFormat()};
}

bool WrapLabel::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::Polish:
    case QEvent::ContentsRectChange:
    case QEvent::LayoutDirectionChange:
        m_kept.fill({});
        break;
    default:
        break;
    }
    return QLabel::event(event);
}

// Compares the inputs first, so a text set through QLabel also drops old heights.
int WrapLabel::heightForWidth(int width) const
{
    Input now = input();
    if (!(now == m_keptFor)) {
        m_kept.fill({});
        m_keptFor = std::move(now);
    }
    for (const Kept &kept : m_kept)
        if (kept.width == width)
            return kept.height;
    const int height = QLabel::heightForWidth(width);
    m_kept[std::size_t(m_next)] = {width, height};
    // Slots are reused in turn: a fifth new width replaces the first.
    m_next = (m_next + 1) % int(m_kept.size());
    return height;
}

} // namespace kav
