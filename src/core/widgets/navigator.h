#pragma once

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kav {

class RouteOverlay;
struct RouteCompletion;

// The one route stack of the main window. The first route is the home content; pushed
// pages and dialogs lie over it inside the navigator (so under our own title bar), a
// dialog on a scrim. A caller awaits the value a route is closed with.
class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget *home = nullptr, QWidget *parent = nullptr);
    ~Navigator() override;

    // The first route's content; the navigator owns it.
    void setHome(QWidget *home);
    QWidget *home() const { return m_home; }

    // Routes on the stack, the first one included.
    int depth() const { return 1 + int(m_routes.size()); }
    // Content of the topmost route (the home content when nothing is pushed).
    QWidget *topContent() const;

    // Shows the widget as a full page over the stack. Completes with the value the page
    // was popped with: an invalid QVariant when it was closed without one.
    QCoro::Task<QVariant> pushPage(QWidget *page);
    // Shows the widget as a dialog card on a scrim. A dismissible dialog also closes,
    // without a value, on a click on the scrim or on Escape.
    QCoro::Task<QVariant> showDialog(QWidget *content, bool barrierDismissible = true);
    // Shows the widget over the whole stack with nothing drawn around it: the widget
    // draws its own scrim or page (a dialog that turns into a full page on small windows).
    QCoro::Task<QVariant> showOverlay(QWidget *content);

    // The route's value as T; none when it closed without a value of that type.
    template <typename T> static QCoro::Task<std::optional<T>> resultAs(QCoro::Task<QVariant> route)
    {
        const QVariant value = co_await std::move(route);
        if (!value.isValid() || !value.canConvert<T>())
            co_return std::nullopt;
        co_return value.template value<T>();
    }

    // Closes the topmost route above the first; false when there is none or it refuses.
    bool pop(const QVariant &result = {});
    // Closes the route showing this content (wherever it stands), its guard notwithstanding:
    // how a route closes itself. False when none does.
    bool popRoute(QWidget *content, const QVariant &result = {});
    // Closes every route above the first, top first, guards notwithstanding (sign-out, teardown);
    // their callers get no value.
    void popUntilFirst();
    // True while popUntilFirst() closes the routes: a route can tell that close from its own.
    bool isClosingAll() const { return m_closingAll; }
    // While the guard returns false the route of `content` refuses pop(), Escape and taps on
    // its scrim (a dialog that must not close while it saves). An empty guard lifts it.
    void setPopGuard(QWidget *content, std::function<bool()> mayPop);
    // Whether the route of `content` would close on a pop request from outside now.
    bool mayPop(QWidget *content) const;
    // True when the widget stands in a route that has been closed (it may still exist
    // until its deferred deletion); a coroutine resuming after a wait checks it.
    static bool isInClosedRoute(const QWidget *widget);

    // The first control inside `root` that Tab stops at, in screen order.
    static QWidget *firstTabStopWithin(QWidget *root);
    // Keeps a control that closes its dialog (a close or back button) from being handed the
    // focus as a route's or container's first control: a Return typed there would drop the
    // form. Tab still stops at it.
    static void keepFromFirst(QWidget *control);

    // The navigator that shows this widget (the nearest one up the parent chain).
    static Navigator *of(const QWidget *widget);

Q_SIGNALS:
    void depthChanged(int depth);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void childEvent(QChildEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Route {
        RouteOverlay *overlay;
        QPointer<QWidget> content;
        std::shared_ptr<RouteCompletion> completion;
        // The focused widget when the route opened, then its ancestors inside the navigator.
        std::vector<QPointer<QWidget>> focusPlaces;
        std::function<bool()> mayPop;
    };

    std::shared_ptr<RouteCompletion> addRoute(QWidget *content, bool dialog, bool barrierDismissible,
                                              bool bare = false);
    void closeAt(std::size_t index, const QVariant &result);
    void restoreFocus(const Route &closed);

    QPointer<QWidget> m_home;
    std::vector<Route> m_routes;
    // Closed routes whose callers' resumption is still queued.
    std::vector<std::weak_ptr<RouteCompletion>> m_unresumed;
    bool m_closingAll = false;
    bool m_dying = false;
};

} // namespace kav
