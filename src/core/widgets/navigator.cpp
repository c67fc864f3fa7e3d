#include "core/widgets/navigator.h"

#include "core/support/later_pass.h"
#include "core/widgets/card_shadow.h"
#include "core/widgets/covered_accessible.h"
#include "core/widgets/focus_order.h"
#include "core/widgets/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QBackingStore>
#include <QChildEvent>
#include <QGridLayout>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

#include <coroutine>
#include <functional>
#include <utility>

namespace kav {

// How a route ended, and the coroutine waiting for it.
struct RouteCompletion : std::enable_shared_from_this<RouteCompletion> {
    bool done = false;
    QVariant result;
    std::coroutine_handle<> waiter;

    // Ends the route; false when it had ended already.
    bool end(const QVariant &value)
    {
        if (done)
            return false;
        done = true;
        result = value;
        return true;
    }

    void resume()
    {
        if (auto handle = std::exchange(waiter, {}))
            handle.resume();
    }

    void complete(const QVariant &value)
    {
        if (!end(value) || !waiter)
            return;
        // Resumed from the event loop, so the caller never runs inside pop(). Without an
        // application there is no loop to wait for.
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [self = shared_from_this()] { self->resume(); }, Qt::QueuedConnection);
        else
            resume();
    }
};

namespace {

struct RouteAwaiter {
    std::shared_ptr<RouteCompletion> completion;
    bool await_ready() const noexcept { return completion->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { completion->waiter = handle; }
    QVariant await_resume() const { return completion->result; }
};

constexpr int kDialogMargin = spacing::xl;
// Set on a closed route's overlay until it is deleted.
constexpr const char *kClosedRoute = "kavClosedRoute";
// Set on a control that is never given the focus as a first control.
constexpr const char *kNotFirst = "kavNotFirst";

// The control inside `root` the focus is handed to first: its first Tab stop that is not
// kept from being first; null when there is none.
QWidget *firstControlWithin(QWidget *root)
{
    for (QWidget *stop : tabStopsInScreenOrder(root))
        if (!stop->property(kNotFirst).toBool())
            return stop;
    return nullptr;
}
constexpr int kDialogPadding = spacing::xl;
constexpr int kDialogRadius = radius::extraLarge;

// Qt hands the focus of a control being hidden to the next one in the window's chain,
// which can be far away (the title bar's buttons): it goes to the first control of the
// nearest container of it still shown. False when the focus is elsewhere or shown.
bool refocusFromHidden(QWidget *root, bool next)
{
    QWidget *focused = QApplication::focusWidget();
    if (!focused || !root->isAncestorOf(focused) || focused->isVisible())
        return false;
    for (QWidget *w = focused->parentWidget(); w && w != root; w = w->parentWidget()) {
        if (!w->isVisible())
            continue;
        if (QWidget *target = firstControlWithin(w)) {
            target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

// The dialog's card: a rounded surface; the content sits inside its padding.
class DialogCard : public QWidget {
public:
    explicit DialogCard(QWidget *content, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("navigator-dialog"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(kDialogPadding, kDialogPadding, kDialogPadding, kDialogPadding);
        layout->addWidget(content);
        repaintShadowWithCard(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::scheme().surfaceContainerLowest);
        painter.drawRoundedRect(QRectF(rect()), kDialogRadius, kDialogRadius);
    }
};

// The navigator's child that holds the top route: the routes under it are covered.
QWidget *topRouteChild(const Navigator *navigator)
{
    QWidget *top = navigator->topContent();
    while (top && top->parentWidget() != navigator)
        top = top->parentWidget();
    return top;
}

QList<QWidget *> uncoveredChildren(const Navigator *navigator)
{
    return childrenFromCover(navigator, topRouteChild(navigator));
}

QAccessibleInterface *navigatorAccessible(const QString &key, QObject *object)
{
    if (key == QLatin1String(Navigator::staticMetaObject.className()))
        if (auto *navigator = qobject_cast<Navigator *>(object))
            return new CoveredAccessible(navigator, [navigator] { return topRouteChild(navigator); });
    return nullptr;
}

} // namespace

// One route above the first: a full page, or a dialog card on a scrim.
class RouteOverlay : public QWidget {
public:
    RouteOverlay(QWidget *content, bool dialog, bool dismissible, bool bare, QWidget *parent)
        : QWidget(parent)
        , m_dialog(dialog)
        , m_dismissible(dismissible)
        , m_bare(bare)
    {
        setObjectName(dialog ? QStringLiteral("navigator-dialog-route") : QStringLiteral("navigator-page-route"));
        setFocusPolicy(Qt::ClickFocus);
        // A page route fills itself, and a dialog paints the picture of what it covers once it
        // has taken it (paintEvent): said so, Qt no longer paints the routes under it whenever
        // something on the route repaints (a long table under a form being filled costs a good
        // part of each frame). The page under a dialog is dimmed and waits for it; it shows
        // live again when the dialog closes.
        setAttribute(Qt::WA_OpaquePaintEvent, !dialog && !bare);
        if (dialog) {
            auto *layout = new QGridLayout(this);
            layout->setContentsMargins(kDialogMargin, kDialogMargin, kDialogMargin, kDialogMargin);
            m_card = new DialogCard(content, this);
            layout->addWidget(m_card, 0, 0, Qt::AlignCenter);
        } else {
            auto *layout = new QVBoxLayout(this);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(content);
        }
        content->show();
    }

    std::function<void()> onDismiss;

    QWidget *card() const { return m_card; }

    void focusFirst()
    {
        QWidget *first = firstControlWithin(this);
        (first ? first : this)->setFocus(Qt::OtherFocusReason);
    }

    // What it covers changed: it paints through until a new picture is taken, after its next
    // frame.
    void dropBackdrop()
    {
        if (m_backdrop.isNull())
            return;
        m_backdrop = QPixmap();
        setAttribute(Qt::WA_OpaquePaintEvent, !m_dialog && !m_bare);
        update();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        if (m_dialog || m_bare) {
            // The picture is copied from a frame that paints the whole route, else taken in a
            // turn of its own: its cost does not add to the opening's. The frame painted with a
            // resize shows the page before the parts it sizes itself have followed.
            if (!m_backdrop.isNull())
                painter.drawPixmap(0, 0, m_backdrop);
            else if (m_resized || !takeBackdropFromFrame(painter, event->region()))
                m_takeBackdrop.request();
        }
        if (m_bare)
            return;
        if (!m_dialog) {
            painter.fillRect(rect(), Theme::scheme().surface);
            return;
        }
        QColor scrim = Theme::scheme().scrim;
        scrim.setAlphaF(0.45f);
        painter.fillRect(rect(), scrim);
        paintCardShadow(painter, m_card->geometry(), kDialogRadius, Qt::black);
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // Taken again at the new size, after the routes under it have been laid out and shown.
        dropBackdrop();
        if (isVisible())
            m_resized = true;
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        // The scrim takes every click; one outside the card dismisses when allowed.
        event->accept();
        if (m_dialog && m_dismissible && !m_card->geometry().contains(event->position().toPoint()) && onDismiss)
            onDismiss();
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (m_dialog && m_dismissible && event->key() == Qt::Key_Escape && onDismiss) {
            event->accept();
            onDismiss();
            return;
        }
        QWidget::keyPressEvent(event);
    }

    // Tab and Backtab stay inside the route, in screen order: nothing under it takes the focus.
    bool focusNextPrevChild(bool next) override
    {
        if (refocusFromHidden(this, next) || moveFocusInScreenOrder(this, QApplication::focusWidget(), next))
            return true;
        const std::vector<QWidget *> stops = tabStopsInScreenOrder(this);
        if (!stops.empty())
            (next ? stops.front() : stops.back())->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }

private:
    bool m_dialog;
    bool m_dismissible;
    bool m_bare;
    QWidget *m_card = nullptr;
    QPixmap m_backdrop;
    // Set by a resize until the picture is taken again.
    bool m_resized = false;
    LaterPass m_takeBackdrop{this, [this] {
                                 if (!isVisible())
                                     return;
                                 // Layouts asked for meanwhile (by a page sizing its parts a
                                 // turn after a resize) are done first.
                                 QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                                 m_backdrop = pictureOfRoutesBelow();
                                 m_resized = false;
                                 setAttribute(Qt::WA_OpaquePaintEvent);
                             }};

    // In a frame that paints the whole route into the window's backing store, what lies
    // under it was painted just before and nothing of the route yet: a copy of those pixels
    // is the picture, without painting the page under it a second time.
    bool takeBackdropFromFrame(QPainter &painter, const QRegion &painted)
    {
        QBackingStore *store = window()->backingStore();
        QPaintEngine *engine = painter.paintEngine();
        if (!store || !engine || engine->paintDevice() != store->paintDevice() ||
            engine->paintDevice()->devType() != QInternal::Image || !(QRegion(rect()) - painted).isEmpty())
            return false;
        const auto *frame = static_cast<const QImage *>(engine->paintDevice());
        const QRect source = painter.deviceTransform().mapRect(QRectF(rect())).toAlignedRect();
        if (!frame->rect().contains(source))
            return false;
        QImage picture = frame->copy(source);
        picture.setDevicePixelRatio(frame->devicePixelRatio());
        m_backdrop = QPixmap::fromImage(std::move(picture));
        m_takeBackdrop.stop();
        setAttribute(Qt::WA_OpaquePaintEvent);
        return true;
    }

    // The navigator as it shows under this route: from the nearest route below that covers
    // it whole (a page, a dialog with its own picture), else from the navigator's surface.
    QPixmap pictureOfRoutesBelow() const
    {
        QWidget *navigator = parentWidget();
        QList<QWidget *> shown;
        const QObjectList &children = navigator->children();
        for (qsizetype i = children.indexOf(this) - 1; i >= 0; --i) {
            auto *below = qobject_cast<QWidget *>(children[i]);
            if (!below || below->isHidden() || below->isWindow())
                continue;
            shown.prepend(below);
            if (below->testAttribute(Qt::WA_OpaquePaintEvent) && below->geometry().contains(geometry()))
                break;
        }
        const qreal ratio = devicePixelRatioF();
        QPixmap picture(size() * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(navigator->palette().color(QPalette::Window));
        QPainter painter(&picture);
        // grab(), not render() into this painter: render() puts a part drawn through a
        // graphics effect (the sidebar's cross-fades) at twice its offset.
        for (QWidget *below : std::as_const(shown))
            painter.drawPixmap(below->pos() - pos(), below->grab());
        return picture;
    }
};

Navigator::Navigator(QWidget *home, QWidget *parent)
    : QWidget(parent)
{
    static const bool accessible = [] {
        QAccessible::installFactory(navigatorAccessible);
        return true;
    }();
    (void)accessible;
    setObjectName(QStringLiteral("navigator"));
    // The content's surface, whatever the host window's own background is.
    QPalette p = palette();
    p.setColor(QPalette::Window, Theme::scheme().surface);
    setPalette(p);
    setAutoFillBackground(true);
    setHome(home ? home : new QWidget);
}

Navigator::~Navigator()
{
    // Every caller still waiting, on an open route or on one whose queued resumption has not
    // run, resumes here and ends: the event loop may never run again (the window closed at
    // exit), and a coroutine never resumed never frees its frame. The routes and the home
    // go first, so a caller finds its screen gone (its guard says so) rather than half
    // destroyed; a route asked for meanwhile ends at once (addRoute).
    m_dying = true;
    auto routes = std::move(m_routes);
    // In the order QWidget's destructor would delete them: the home first.
    QList<QPointer<QWidget>> children;
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        children.append(child);
    for (const QPointer<QWidget> &child : children)
        delete child.data();
    for (auto it = routes.rbegin(); it != routes.rend(); ++it)
        it->completion->end(QVariant());
    for (auto it = routes.rbegin(); it != routes.rend(); ++it)
        it->completion->resume();
    for (const std::weak_ptr<RouteCompletion> &closed : std::exchange(m_unresumed, {}))
        if (auto completion = closed.lock())
            completion->resume();
}

void Navigator::setHome(QWidget *home)
{
    if (home == m_home)
        return;
    if (m_home)
        m_home->deleteLater();
    m_home = home;
    if (!home)
        return;
    home->setParent(this);
    home->setGeometry(rect());
    home->show();
    home->lower();
}

QWidget *Navigator::topContent() const
{
    return m_routes.empty() ? m_home.data() : m_routes.back().content.data();
}

QCoro::Task<QVariant> Navigator::pushPage(QWidget *page)
{
    auto completion = addRoute(page, false, false);
    co_return co_await RouteAwaiter{completion};
}

QCoro::Task<QVariant> Navigator::showDialog(QWidget *content, bool barrierDismissible)
{
    auto completion = addRoute(content, true, barrierDismissible);
    co_return co_await RouteAwaiter{completion};
}

QCoro::Task<QVariant> Navigator::showOverlay(QWidget *content)
{
    auto completion = addRoute(content, false, false, true);
    co_return co_await RouteAwaiter{completion};
}

std::shared_ptr<RouteCompletion> Navigator::addRoute(QWidget *content, bool dialog, bool barrierDismissible, bool bare)
{
    Q_ASSERT(content);
    auto completion = std::make_shared<RouteCompletion>();
    if (m_dying) {
        // Asked for by a caller resumed in the destructor: it closes before it opens.
        content->setParent(this);
        content->hide();
        completion->end(QVariant());
        return completion;
    }
    auto *overlay = new RouteOverlay(content, dialog, barrierDismissible, bare, this);
    overlay->setGeometry(rect());
    QPointer<QWidget> guardContent(content);
    overlay->onDismiss = [this, guardContent] {
        if (guardContent && mayPop(guardContent))
            popRoute(guardContent);
    };
    std::vector<QPointer<QWidget>> focusPlaces;
    // While another window has the focus (a file dialog that just closed, its window not yet
    // active again), the opener is the control this window gives the focus back to.
    QWidget *focused = QApplication::focusWidget();
    if (!focused || focused->window() != window())
        focused = window()->focusWidget();
    if (focused) {
        focusPlaces.emplace_back(focused);
        for (QWidget *w = focused->parentWidget(); w && isAncestorOf(w); w = w->parentWidget())
            focusPlaces.emplace_back(w);
    }
    // A dialog deleted by its owner answers nothing: its route closes a turn later, when
    // nothing under it is half destroyed any more.
    connect(content, &QObject::destroyed, this, [this, closed = std::weak_ptr(completion)] {
        if (m_dying)
            return;
        QMetaObject::invokeMethod(
            this,
            [this, closed] {
                const auto completion = closed.lock();
                for (std::size_t i = 0; completion && i < m_routes.size(); ++i)
                    if (m_routes[i].completion == completion) {
                        closeAt(i, QVariant());
                        return;
                    }
            },
            Qt::QueuedConnection);
    });
    const QList<QWidget *> uncovered = uncoveredChildren(this);
    m_routes.push_back(Route{overlay, content, completion, std::move(focusPlaces)});
    overlay->show();
    overlay->raise();
    overlay->focusFirst();
    announceCover(this, uncovered, uncoveredChildren(this));
    Q_EMIT depthChanged(depth());
    return completion;
}

bool Navigator::pop(const QVariant &result)
{
    if (m_routes.empty() || !mayPop(m_routes.back().content))
        return false;
    closeAt(m_routes.size() - 1, result);
    return true;
}

void Navigator::setPopGuard(QWidget *content, std::function<bool()> mayPop)
{
    for (Route &route : m_routes) {
        if (route.content == content)
            route.mayPop = std::move(mayPop);
    }
}

bool Navigator::mayPop(QWidget *content) const
{
    for (const Route &route : m_routes) {
        if (route.content == content)
            return !route.mayPop || route.mayPop();
    }
    return false;
}

bool Navigator::isInClosedRoute(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w->property(kClosedRoute).toBool())
            return true;
    }
    return false;
}

bool Navigator::popRoute(QWidget *content, const QVariant &result)
{
    for (std::size_t i = 0; i < m_routes.size(); ++i) {
        if (m_routes[i].content == content) {
            closeAt(i, result);
            return true;
        }
    }
    return false;
}

void Navigator::popUntilFirst()
{
    const bool nested = std::exchange(m_closingAll, true);
    while (!m_routes.empty())
        closeAt(m_routes.size() - 1, QVariant());
    m_closingAll = nested;
}

void Navigator::closeAt(std::size_t index, const QVariant &result)
{
    const bool wasTop = index + 1 == m_routes.size();
    const QList<QWidget *> uncovered = uncoveredChildren(this);
    Route route = m_routes[index];
    m_routes.erase(m_routes.begin() + std::ptrdiff_t(index));
    route.overlay->onDismiss = nullptr;
    route.overlay->setProperty(kClosedRoute, true);
    route.overlay->hide();
    route.overlay->deleteLater();
    if (wasTop) {
        announceCover(this, uncovered, uncoveredChildren(this));
        restoreFocus(route);
    }
    route.completion->complete(result);
    if (route.completion->waiter) {
        std::erase_if(m_unresumed, [](const std::weak_ptr<RouteCompletion> &c) { return c.expired(); });
        m_unresumed.push_back(route.completion);
    }
    Q_EMIT depthChanged(depth());
}

QWidget *Navigator::firstTabStopWithin(QWidget *root)
{
    const std::vector<QWidget *> stops = tabStopsInScreenOrder(root);
    return stops.empty() ? nullptr : stops.front();
}

void Navigator::keepFromFirst(QWidget *control)
{
    control->setProperty(kNotFirst, true);
}

bool Navigator::focusNextPrevChild(bool next)
{
    if (refocusFromHidden(this, next))
        return true;
    // The first route's round follows the screen and stays in it, as a route's does.
    if (m_home && moveFocusInScreenOrder(m_home, QApplication::focusWidget(), next))
        return true;
    return QWidget::focusNextPrevChild(next);
}

void Navigator::restoreFocus(const Route &closed)
{
    // The opener, else the first control of its nearest container still shown (the
    // opener may have gone with the record it deleted).
    for (std::size_t i = 0; i < closed.focusPlaces.size(); ++i) {
        QWidget *place = closed.focusPlaces[i];
        if (!place || !place->isVisible())
            continue;
        if (QWidget *target = i == 0 ? place : firstControlWithin(place)) {
            target->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    if (!m_routes.empty())
        m_routes.back().overlay->focusFirst();
}

Navigator *Navigator::of(const QWidget *widget)
{
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *navigator = qobject_cast<Navigator *>(w))
            return navigator;
    }
    return nullptr;
}

void Navigator::childEvent(QChildEvent *event)
{
    QWidget::childEvent(event);
    if (event->added() && event->child()->isWidgetType())
        event->child()->installEventFilter(this);
}

bool Navigator::eventFilter(QObject *watched, QEvent *event)
{
    // A message shown or gone under a dialog, or a new first route: the dialogs' pictures of
    // what they cover are out of date.
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && !dynamic_cast<RouteOverlay *>(watched))
        for (const Route &route : m_routes)
            route.overlay->dropBackdrop();
    return QWidget::eventFilter(watched, event);
}

void Navigator::resizeEvent(QResizeEvent *event)
{
    if (m_home)
        m_home->setGeometry(rect());
    for (const Route &route : m_routes)
        route.overlay->setGeometry(rect());
    QWidget::resizeEvent(event);
}

} // namespace kav
