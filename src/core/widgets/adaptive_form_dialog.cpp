/*
 * Shows a form on a card or a full-screen page, picked from the options and the window size. A
 * resize or a new bottom inset goes to build(), which makes a new surface when the picked layout
 * changes and otherwise just calls place() to compute the geometry. The caller's content, actions
 * and title widgets are moved out of the old surface before it is deleted, so they keep their
 * state across layouts. open() puts the dialog on a Navigator route and waits for its result,
 * which dismiss() supplies. The locked and dismissible flags decide which user actions may close
 * it.
 */
#include "core/widgets/adaptive_form_dialog.h"

#include "core/support/later_pass.h"
#include "core/widgets/accessible_role.h"
#include "core/widgets/card_shadow.h"
#include "core/widgets/grid_icon.h"
#include "core/widgets/navigator.h"
#include "core/widgets/show_with_parent.h"
#include "core/widgets/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kav {

namespace {

constexpr int kCardRadius = radius::extraLarge;
// The least distance of an alert card from the window's edges: a window 1000 wide leaves 1000 - 2
// * 40 = 920 for the card.
constexpr int kAlertHorizontalInset = 40;
constexpr int kAlertVerticalInset = 24;
constexpr int kTopBarHeight = 56;

// A scroll area as tall as its content wants, so the dialog takes the least height;
// it scrolls once the dialog is given less.
class FittingScrollArea : public QScrollArea {
public:
    explicit FittingScrollArea(QWidget *parent = nullptr)
        : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        // The body shows the surface it sits on.
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Tab goes to the form's fields; the view follows the focus.
        setFocusPolicy(Qt::NoFocus);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // The height is what the content needs at its own preferred width; for another width a layout
    // asks heightForWidth().
    QSize sizeHint() const override
    {
        if (!widget())
            return {};
        const QSize hint = widget()->sizeHint();
        return {hint.width(), heightForWidth(hint.width())};
    }
    // A zero minimum lets the layout make the area smaller than its content, and that is when it
    // scrolls. With the content's minimum here, a low window would push the actions out of the
    // card instead.
    QSize minimumSizeHint() const override { return {0, 0}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        if (!widget())
            return 0;
        QWidget *w = widget();
        // Wrapped text gets taller as the width shrinks; content without that dependence keeps its
        // preferred height at any width.
        return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    }
};

// The actions of the full-screen page: right-aligned, wrapping onto more lines.
class ActionFlowLayout : public QLayout {
public:
    explicit ActionFlowLayout(QWidget *parent)
        : QLayout(parent)
    {
        setContentsMargins(0, 0, 0, 0);
    }
    ~ActionFlowLayout() override
    {
        // QLayout leaves its items to the subclass. Deleting an item does not delete the widget in
        // it, which belongs to its parent widget.
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem *item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int i) const override { return m_items.value(i); }
    // Null outside the range is what Qt's layout code expects, and it also ends the loop in the
    // destructor.
    QLayoutItem *takeAt(int i) override { return i >= 0 && i < m_items.size() ? m_items.takeAt(i) : nullptr; }
    // The preferred size is one single line: two actions 80 and 100 wide ask for 80 + 8 + 100 =
    // 188.
    QSize sizeHint() const override
    {
        int w = 0, h = 0;
        for (QLayoutItem *item : m_items) {
            w += item->sizeHint().width() + (w ? kGap : 0);
            h = std::max(h, item->sizeHint().height());
        }
        return {w, h};
    }
    // The narrowest useful width is that of the widest action, with the height that the wrapping
    // at this width gives.
    QSize minimumSize() const override
    {
        int w = 0;
        for (QLayoutItem *item : m_items)
            w = std::max(w, item->minimumSize().width());
        return {w, heightForWidth(w)};
    }
    bool hasHeightForWidth() const override { return true; }
    // Measuring and placing share arrange(), so the height promised to the parent layout matches
    // the lines that are drawn.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    static constexpr int kGap = 8;

    // Breaks the items into lines, then places them if asked, and returns the height used. At
    // width 200, items 80, 90 and 100 wide give 80 + 8 + 90 = 178 on the first line; 178 + 8 + 100
    // = 286 is too wide, so the third wraps. The lines start at x = 22 and x = 100. With items 36
    // high the result is 36 + 8 + 36 = 80.
    int arrange(const QRect &rect, bool apply) const
    {
        // Lines from the left in order, each pushed to the right edge.
        QList<QList<QLayoutItem *>> lines{{}};
        int used = 0;
        for (QLayoutItem *item : m_items) {
            const int w = item->sizeHint().width();
            // An empty line takes its item even if it is wider than the rectangle, so a wide
            // action does not leave a blank line above it.
            if (!lines.last().isEmpty() && used + kGap + w > rect.width()) {
                lines.append(QList<QLayoutItem *>());
                used = 0;
            }
            used += (lines.last().isEmpty() ? 0 : kGap) + w;
            lines.last().append(item);
        }
        int y = rect.y();
        for (const auto &line : lines) {
            int lineWidth = 0, lineHeight = 0;
            for (QLayoutItem *item : line) {
                lineWidth += item->sizeHint().width() + (lineWidth ? kGap : 0);
                lineHeight = std::max(lineHeight, item->sizeHint().height());
            }
            // QRect::right() is the last column inside the rectangle, one less than x plus width.
            int x = rect.right() + 1 - lineWidth;
            for (QLayoutItem *item : line) {
                if (apply)
                    item->setGeometry(QRect(QPoint(x, y), QSize(item->sizeHint().width(), lineHeight)));
                x += item->sizeHint().width() + kGap;
            }
            y += lineHeight + (line.isEmpty() ? 0 : kGap);
        }
        // The loop adds a gap after the last line too, which is taken off here. Without items that
        // would give -8, hence the lower bound.
        return std::max(0, y - rect.y() - kGap);
    }

    QList<QLayoutItem *> m_items;
};

// The card of the dialog layouts: rounded, on the theme's brightest surface.
class DialogSurface : public QWidget {
public:
    explicit DialogSurface(std::optional<QColor> fill, QWidget *parent)
        : QWidget(parent)
        , m_fill(fill.value_or(Theme::scheme().surfaceContainerLowest))
    {
        setObjectName(QStringLiteral("adaptive-dialog-card"));
        repaintShadowWithCard(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kCardRadius, kCardRadius);
        painter.fillPath(shape, m_fill);
    }

private:
    QColor m_fill;
};

// The full-screen page and its bars.
class PageSurface : public QWidget {
public:
    explicit PageSurface(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("adaptive-dialog-page"));
        // The fill uses the palette's Window colour, so the two settings work only together.
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Theme::scheme().surface);
        setPalette(p);
    }
};

// A bar at the top or bottom of the full-screen page. Its one-pixel line is on the side facing the
// form: the lower edge of the top bar, the upper edge of the bottom bar.
class BarSurface : public QWidget {
public:
    BarSurface(bool top, QWidget *parent)
        : QWidget(parent)
        , m_top(top)
    {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::scheme().surfaceContainerLowest);
        painter.fillRect(QRect(0, m_top ? height() - 1 : 0, width(), 1), Theme::scheme().outlineVariant);
    }

private:
    bool m_top;
};

QWidget *divider(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, Theme::scheme().outlineVariant);
    line->setPalette(p);
    return line;
}

// The close and back icons, drawn so they stay sharp.
QIcon lineIcon(bool back)
{
    return gridIcon(
        [back, color = Theme::scheme().onSurfaceVariant](QPainter &painter) {
            painter.setPen(outlinePen(color, 2.0));
            if (back) {
                painter.drawLine(QPointF(19, 12), QPointF(5, 12));
                painter.drawPolyline(QPolygonF({QPointF(11, 6), QPointF(5, 12), QPointF(11, 18)}));
            } else {
                painter.drawLine(QPointF(6, 6), QPointF(18, 18));
                painter.drawLine(QPointF(18, 6), QPointF(6, 18));
            }
        },
        {20, 24});
}

QToolButton *iconButton(bool back, const QString &tooltip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(lineIcon(back));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(tooltip);
    // The button shows just an icon, so the tooltip's text also serves as the name a screen reader
    // speaks.
    button->setAccessibleName(tooltip);
    button->setFixedSize(36, 36);
    button->setCursor(Qt::PointingHandCursor);
    Navigator::keepFromFirst(button);
    return button;
}

} // namespace

AdaptiveFormDialog::AdaptiveFormDialog(Options options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("adaptive-form-dialog"));
    // A click on the card or the scrim can focus the dialog itself, so Escape still reaches
    // keyPressEvent(), while Tab does not stop on it.
    setFocusPolicy(Qt::ClickFocus);
    // Read by its title when the focus enters it; a dialog that asks a question gives its
    // text as the description.
    readAsDialog(this, m_options.title);
    // From here on the content is never null, which build(), open() and the event filter rely on.
    if (!m_options.content)
        m_options.content = new QWidget;
    // The dialog takes ownership: until a surface exists these widgets are its direct children and
    // are deleted with it. The actions are used without a null check; the footer and title widgets
    // are optional.
    for (QWidget *action : m_options.actions)
        action->setParent(this);
    if (m_options.footerLeading)
        m_options.footerLeading->setParent(this);
    for (QWidget *w : {m_options.titleLeading, m_options.titleBelow})
        if (w)
            w->setParent(this);
    // Whether this button exists also decides the full-screen bar: with it there is a close button
    // on the right, without it a back button on the left.
    if (m_options.onClose)
        m_close = _closeButton();
    // A form that grows (error lines after a failed save) makes the card taller while there is room.
    m_options.content->installEventFilter(this);
    // Built once it has its route's size (resizeEvent): built here, at a window's default size,
    // it took another layout and was built again, and every move of a laid-out form to a new
    // parent polishes each of its widgets again.
}

bool AdaptiveFormDialog::eventFilter(QObject *watched, QEvent *event)
{
    // A layout request means the content's wanted size may have changed. The flag merges the
    // requests of one burst into a single placement, and nothing is queued before the first build.
    if (watched == m_options.content && event->type() == QEvent::LayoutRequest && m_built && !m_placeQueued) {
        m_placeQueued = true;
        // Queued so that the content finishes its own layout before it is measured. With the
        // dialog as context, the call is dropped if the dialog is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before place(), so a change that the placement itself causes can queue
                // another round.
                m_placeQueued = false;
                // The scroll area does not pass its content's growth on: drop the cached heights.
                if (m_scroll)
                    m_scroll->updateGeometry();
                place();
            },
            Qt::QueuedConnection);
    }
    // The event is watched, not consumed, so the content still handles it.
    return QWidget::eventFilter(watched, event);
}

AdaptiveFormDialog::~AdaptiveFormDialog() = default;

AdaptiveFormDialog::Layout AdaptiveFormDialog::chooseLayout(bool alwaysDialog, bool sectioned, QSize window,
                                                            int bottomInset)
{
    // With alwaysDialog the window size does not matter, and a content colour selects the
    // sectioned card. Without it, a content colour has no influence on the layout.
    if (alwaysDialog)
        return sectioned ? Layout::Sectioned : Layout::Dialog;
    // Both limits are inclusive and both must hold. The inset counts against the height: a window
    // 800 high with an inset of 300 is judged as 500, so it can turn into the full-screen page.
    if (window.width() >= compactMaxWidth && window.height() - bottomInset >= compactMaxHeight)
        return Layout::Alert;
    return Layout::FullScreen;
}

QToolButton *AdaptiveFormDialog::_closeButton()
{
    QToolButton *button = iconButton(false, QStringLiteral("Formu kapat"), this);
    button->setObjectName(QStringLiteral("form-close-button"));
    // The button just calls the callback and does not pop the route; closing is left to the
    // callback.
    connect(button, &QToolButton::clicked, this, [this] {
        if (m_options.onClose)
            m_options.onClose();
    });
    return button;
}

void AdaptiveFormDialog::setBottomInset(int inset)
{
    // A negative inset counts as 0. The change goes through build() and not just place(), because
    // less height can select another layout.
    m_bottomInset = std::max(0, inset);
    build();
}

QWidget *AdaptiveFormDialog::titleRow(int rightInset)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("adaptive-dialog-title-row"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, rightInset, 0);
    layout->setSpacing(spacing::sm);
    if (m_options.titleLeading) {
        m_options.titleLeading->setParent(row);
        layout->addWidget(m_options.titleLeading, 0, Qt::AlignTop);
    }
    auto *title = new QLabel(m_options.title, row);
    // setTitle() finds the label by this object name, as it does in the full-screen bar, so the
    // two must stay the same.
    title->setObjectName(QStringLiteral("adaptive-dialog-title"));
    title->setAccessibleName(m_options.title);
    title->setWordWrap(true);
    Theme::setTextRole(title, TextRole::Headline);
    if (m_options.titleBelow) {
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(title);
        m_options.titleBelow->setParent(row);
        texts->addWidget(m_options.titleBelow);
        layout->addLayout(texts, 1);
    } else {
        layout->addWidget(title, 1);
    }
    // The one close button moves from surface to surface and is not made anew.
    if (m_close) {
        m_close->setParent(row);
        layout->addWidget(m_close, 0, Qt::AlignTop);
    }
    return row;
}

void AdaptiveFormDialog::build()
{
    const Layout layout =
        chooseLayout(m_options.alwaysDialog, m_options.contentColor.has_value(), size(), m_bottomInset);
    // Most resizes end here: the layout stays, so no widget is moved or polished again and the
    // focus stays where it is.
    if (m_built && layout == m_layout) {
        place();
        return;
    }
    // The caller's widgets move to the new surface; the old one goes.
    QWidget *previous = m_surface;
    // Deleting a surface deletes its children, so everything that must survive goes back to the
    // dialog first. A new caller-supplied widget in the options has to be added to these moves.
    for (QWidget *w : m_options.actions)
        w->setParent(this);
    // The content moves once, straight into its place in the surface (added after the scroll
    // area is placed): each move walks its whole tree and polishes again what was polished.
    if (previous)
        m_options.content->setParent(this);
    if (m_options.footerLeading)
        m_options.footerLeading->setParent(this);
    for (QWidget *w : {m_options.titleLeading, m_options.titleBelow})
        if (w)
            w->setParent(this);
    if (m_close)
        m_close->setParent(this);
    // Takes the old scroll area, bars, labels and back button with it. On the first build the
    // pointer is null and this does nothing.
    delete previous;
    m_built = true;
    m_layout = layout;

    const bool compact = width() < compactMaxWidth;
    // Made without a parent; adding it to the surface's column below gives it one.
    m_scroll = new FittingScrollArea;
    m_scroll->setObjectName(QStringLiteral("adaptive-dialog-body"));

    switch (layout) {
    case Layout::FullScreen: {
        m_surface = new PageSurface(this);
        auto *column = new QVBoxLayout(m_surface);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *bar = new BarSurface(true, m_surface);
        bar->setObjectName(QStringLiteral("adaptive-dialog-top-bar"));
        bar->setFixedHeight(kTopBarHeight);
        auto *barRow = new QHBoxLayout(bar);
        barRow->setContentsMargins(spacing::sm, 0, spacing::sm, 0);
        barRow->setSpacing(spacing::sm);
        if (!m_close) {
            QToolButton *back = iconButton(true, QStringLiteral("Geri"), bar);
            back->setObjectName(QStringLiteral("form-back-button"));
            // While locked the button stays visible but does nothing.
            connect(back, &QToolButton::clicked, this, [this] {
                if (!m_locked)
                    dismiss();
            });
            barRow->addWidget(back);
        } else {
            barRow->addSpacing(spacing::sm);
        }
        auto *title = new QLabel(m_options.title, bar);
        title->setObjectName(QStringLiteral("adaptive-dialog-title"));
        title->setAccessibleName(m_options.title);
        Theme::setTextRole(title, TextRole::Title);
        barRow->addWidget(title, 1);
        if (m_close) {
            m_close->setParent(bar);
            barRow->addWidget(m_close);
        }
        column->addWidget(bar);
        auto *holder = new QWidget;
        auto *holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
        m_scroll->setWidget(holder);
        // Must follow setWidget(), which switches the background fill on; the page's own colour is
        // meant to show through.
        holder->setAutoFillBackground(false);
        column->addWidget(m_scroll, 1);
        holderLayout->addWidget(m_options.content, 0, Qt::AlignTop);
        // Takes the spare height, so a short form stays at the top of the page.
        holderLayout->addStretch(1);
        if (!m_options.actions.isEmpty()) {
            auto *bottom = new BarSurface(false, m_surface);
            bottom->setObjectName(QStringLiteral("adaptive-dialog-bottom-bar"));
            auto *outer = new QVBoxLayout(bottom);
            outer->setContentsMargins(spacing::md, spacing::md, spacing::md, spacing::md);
            // Starts without a parent widget. The actions stay children of the dialog until
            // addLayout() below attaches the flow to the bar and moves them there.
            auto *flow = new ActionFlowLayout(nullptr);
            for (QWidget *action : m_options.actions)
                flow->addWidget(action);
            outer->addLayout(flow);
            column->addWidget(bottom);
        }
        break;
    }
    // The two share one card and differ in the inner padding here and in the width and margins
    // that place() uses.
    case Layout::Alert:
    case Layout::Dialog: {
        m_surface = new DialogSurface(std::nullopt, this);
        const int inner = layout == Layout::Dialog && compact ? spacing::lg : spacing::xl;
        auto *column = new QVBoxLayout(m_surface);
        column->setContentsMargins(inner, inner, inner, inner);
        column->setSpacing(spacing::lg);
        column->addWidget(titleRow(0));
        auto *holder = new QWidget;
        auto *holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        m_scroll->setWidget(holder);
        holder->setAutoFillBackground(false);
        // The scroll area alone has a stretch factor, so it gives up height when the card is
        // limited while the title and actions stay in view.
        column->addWidget(m_scroll, 1);
        holderLayout->addWidget(m_options.content);
        if (!m_options.actions.isEmpty()) {
            auto *actions = new QHBoxLayout;
            actions->setSpacing(spacing::sm);
            actions->addStretch(1);
            for (QWidget *action : m_options.actions)
                actions->addWidget(action);
            column->addLayout(actions);
        }
        break;
    }
    case Layout::Sectioned: {
        const int side = compact ? spacing::lg : spacing::xl;
        m_surface = new DialogSurface(std::nullopt, this);
        auto *column = new QVBoxLayout(m_surface);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *header = titleRow(0);
        // Replaces the margins set by titleRow(). The column itself has none, so the dividers run
        // across the whole card and each section brings its own padding.
        header->layout()->setContentsMargins(side, spacing::lg, compact ? spacing::sm : spacing::lg, spacing::lg);
        column->addWidget(header);
        column->addWidget(divider(m_surface));
        auto *holder = new QWidget;
        // Unlike in the other layouts, the holder paints its background here, in the given content
        // colour.
        holder->setAutoFillBackground(true);
        QPalette p = holder->palette();
        // The dereference holds because chooseLayout() returns Sectioned only when a content
        // colour was given.
        p.setColor(QPalette::Window, *m_options.contentColor);
        holder->setPalette(p);
        auto *holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(side, spacing::lg, side, spacing::lg);
        m_scroll->setWidget(holder);
        column->addWidget(m_scroll, 1);
        holderLayout->addWidget(m_options.content);
        column->addWidget(divider(m_surface));
        auto *footer = new QWidget(m_surface);
        footer->setObjectName(QStringLiteral("adaptive-dialog-footer"));
        auto *row = new QHBoxLayout(footer);
        row->setContentsMargins(side, spacing::md, side, spacing::md);
        row->setSpacing(spacing::sm);
        if (m_options.footerLeading) {
            row->addWidget(m_options.footerLeading, 1);
            // The row already puts spacing::sm between two widgets; the difference brings the
            // distance to the first action up to spacing::lg.
            row->addSpacing(spacing::lg - spacing::sm);
        } else {
            row->addStretch(1);
        }
        for (QWidget *action : m_options.actions)
            row->addWidget(action);
        column->addWidget(footer);
        break;
    }
    }
    // Moving a widget to another parent hides it in Qt, and a child added to a visible parent does
    // not appear by itself, so the moved widgets and the new surface are shown explicitly.
    showWithParent(m_options.content);
    for (QWidget *action : m_options.actions)
        showWithParent(action);
    showWithParent(m_surface);
    place();
}

void AdaptiveFormDialog::place()
{
    // The setters can be called before the first resize, when there is nothing to place yet;
    // build() ends with a call to this method.
    if (!m_surface)
        return;
    const QRect area = rect().adjusted(0, 0, 0, -m_bottomInset);
    if (m_layout == Layout::FullScreen) {
        // The page covers the whole dialog; the bottom inset is not taken off here.
        m_surface->setGeometry(rect());
        return;
    }
    QMargins margins;
    int width = 0;
    if (m_layout == Layout::Alert) {
        margins = QMargins(kAlertHorizontalInset, kAlertVerticalInset, kAlertHorizontalInset, kAlertVerticalInset);
        width = m_options.maxWidth.value_or(defaultMaxWidth);
    } else {
        const bool compact = this->width() < compactMaxWidth;
        const int side = compact ? spacing::lg : spacing::xl;
        const int fallback = m_layout == Layout::Sectioned ? (compact ? spacing::sm : spacing::xl)
                                                           : (compact ? spacing::sm : spacing::xl);
        margins = m_options.insetPadding.value_or(QMargins(fallback, fallback, fallback, fallback));
        // For a sectioned card the maximum width means the content, so the side padding is added
        // on both sides; for the plain card it is the whole width. Without a maximum, the
        // surface's preferred width applies.
        if (m_layout == Layout::Sectioned)
            width = m_options.maxWidth ? *m_options.maxWidth + 2 * side : m_surface->sizeHint().width();
        else
            width = m_options.maxWidth.value_or(m_surface->sizeHint().width());
    }
    // The card is centred in what the inset and the margins leave. For an alert in a 1000 x 700
    // window without inset the room is 920 x 652 at (40, 24); a card of 560 x 300 lands at x = 40
    // + 180 = 220 and y = 24 + 176 = 200.
    const QRect room = area.marginsRemoved(margins);
    // The inner bound keeps the upper limit at 0 or more when the margins exceed the window;
    // std::clamp needs a lower limit that is not above the upper one.
    width = std::clamp(width, 0, std::max(0, room.width()));
    // Measured after the width is final, because wrapped text needs more height in a narrower
    // card.
    const int wanted =
        m_surface->hasHeightForWidth() ? m_surface->heightForWidth(width) : m_surface->sizeHint().height();
    // A height of 0 or less falls back to the size hint. If the room is lower than the card wants,
    // the card is cut to the room and its body scrolls.
    const int height = std::min(wanted > 0 ? wanted : m_surface->sizeHint().height(), std::max(0, room.height()));
    m_surface->setGeometry(
        QRect(room.x() + (room.width() - width) / 2, room.y() + (room.height() - height) / 2, width, height));
}

QCoro::Task<QVariant> AdaptiveFormDialog::open(Navigator &navigator, AdaptiveFormDialog *dialog,
                                               bool barrierDismissible)
{
    dialog->m_dismissible = barrierDismissible;
    // The route is started but not awaited yet, so the focus and the guard below can be set while
    // the dialog is open.
    auto route = navigator.showOverlay(dialog);
    // The route focused its first control in the chain, where the scroll area put the form
    // after the actions: the dialog opens on the form (a blank typed on an action would
    // cancel or save).
    if (QWidget *first = Navigator::firstTabStopWithin(dialog->m_options.content))
        first->setFocus(Qt::OtherFocusReason);
    // The guard answers false while the dialog is locked. It holds a QPointer because it may be
    // asked after the dialog is gone, and then it answers true.
    navigator.setPopGuard(dialog,
                          [guard = QPointer<AdaptiveFormDialog>(dialog)] { return !guard || !guard->m_locked; });
    // Finishes with the route's result. Neither the dialog nor the navigator is touched after this
    // wait.
    co_return co_await std::move(route);
}

QCoro::Task<bool> AdaptiveFormDialog::turnBeforeShow(Navigator &navigator, AdaptiveFormDialog *dialog)
{
    // Either object can be destroyed during the wait, so the reference and the raw pointer are not
    // used after it.
    QPointer<Navigator> opener(&navigator);
    QPointer<AdaptiveFormDialog> built(dialog);
    co_await laterPass();
    if (opener && built)
        co_return true;
    // Without a navigator nobody will show the dialog, so it is deleted here; if the dialog itself
    // is gone the pointer is null and this does nothing. After a false result the caller must not
    // use its dialog pointer.
    delete built.data();
    co_return false;
}

void AdaptiveFormDialog::setLocked(bool locked)
{
    // Read by the back button, the scrim click, Escape and the pop guard each time they run, so a
    // change takes effect at once without a rebuild.
    m_locked = locked;
    if (m_close)
        m_close->setVisible(!locked);
}

void AdaptiveFormDialog::setMaxWidth(std::optional<int> maxWidth)
{
    // Affects the geometry alone, so placing is enough. No value returns to the layout's own
    // default.
    m_options.maxWidth = maxWidth;
    place();
}

void AdaptiveFormDialog::setInsetPadding(std::optional<QMargins> insets)
{
    m_options.insetPadding = insets;
    place();
}

void AdaptiveFormDialog::setTitle(const QString &title)
{
    // Stored first, because the next build() makes its title label from the options. Before the
    // first build there is no label to update.
    m_options.title = title;
    setAccessibleName(title);
    if (!m_surface)
        return;
    for (QLabel *label : m_surface->findChildren<QLabel *>(QStringLiteral("adaptive-dialog-title"))) {
        label->setText(title);
        label->setAccessibleName(title);
    }
}

void AdaptiveFormDialog::dismiss(const QVariant &result)
{
    // Does nothing when the dialog is not under a navigator. The result is what the task from
    // open() delivers.
    if (Navigator *navigator = Navigator::of(this))
        navigator->popRoute(this, result);
}

void AdaptiveFormDialog::paintEvent(QPaintEvent *)
{
    // The page covers the whole dialog, so neither scrim nor shadow would be seen.
    if (m_layout == Layout::FullScreen)
        return;
    QPainter painter(this);
    QColor scrim = Theme::scheme().scrim;
    scrim.setAlphaF(0.45f);
    painter.fillRect(rect(), scrim);
    if (!m_surface)
        return;
    // Painted by the dialog because the shadow falls outside the card's rectangle, where the card
    // cannot draw.
    paintCardShadow(painter, m_surface->geometry(), kCardRadius, Theme::scheme().scrim);
}

void AdaptiveFormDialog::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The first resize makes the first surface; later ones rebuild or just place it.
    build();
}

void AdaptiveFormDialog::mousePressEvent(QMouseEvent *event)
{
    // Accepted in any case, so that a press on the scrim does not travel on to a parent widget.
    event->accept();
    // Presses that the card's widgets leave unhandled arrive here too, so the position must lie
    // outside the card to count as a click on the scrim.
    if (m_dismissible && !m_locked && m_layout != Layout::FullScreen && m_surface &&
        !m_surface->geometry().contains(event->position().toPoint()))
        dismiss();
}

void AdaptiveFormDialog::keyPressEvent(QKeyEvent *event)
{
    // Reached only when the focused widget has not used the key itself. Unlike a click on the
    // scrim, Escape also closes the full-screen page; a locked or non-dismissible dialog passes
    // the key to the base class.
    if (m_dismissible && !m_locked && event->key() == Qt::Key_Escape) {
        event->accept();
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kav
