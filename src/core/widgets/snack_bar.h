#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <limits>

class QLabel;
class QPushButton;
class QToolButton;

namespace kav {

class Clock;
class ClockTimer;

// A short message at the bottom centre of its parent (a page or the shell) that hides
// itself after a while, timed on a Clock. A new message replaces the current one.
// It never takes the keyboard focus; its buttons are Tab stops of the page or shell it lies
// in (a host on the navigator lies in no route's round) and Escape there hides it. A
// message that stays until closed goes when the widget it was shown for leaves the screen.
class SnackBarHost : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 defaultDurationMs = 4000;
    // A message that stays until the user closes it (it gets a close button) or uses its action.
    static constexpr qint64 untilDismissed = std::numeric_limits<qint32>::max();

    explicit SnackBarHost(QWidget *parent, Clock *clock = nullptr);

    using QWidget::show;
    // Shows the text (with an optional action button) for the duration, replacing any current message.
    void show(const QString &text, qint64 durationMs = defaultDurationMs, const QString &actionLabel = {},
              std::function<void()> onAction = {});
    // As show(), with `spoken` as what assistive tools read for it (a sentence the same for
    // every record, with the record it is about).
    void showSpoken(const QString &text, const QString &spoken, qint64 durationMs = defaultDurationMs);
    // Hides the current message at once.
    void dismiss();

    // The message shown now; empty when none is.
    QString text() const;
    // Whether a message is shown now that stays until the user closes it.
    bool showsLastingMessage() const;
    QPushButton *actionButton() const { return m_action; }
    QToolButton *closeButton() const { return m_close; }

    // The host of the nearest ancestor (or of the widget itself) that has one; null when none has.
    static SnackBarHost *of(const QWidget *widget);
    // Shows the message on the host of `origin`. A host shared by the routes of a navigator
    // shows it over the route of `origin`, under the routes opened above that one.
    static SnackBarHost *showFor(const QWidget *origin, const QString &text, qint64 durationMs = defaultDurationMs,
                                 const QString &actionLabel = {}, std::function<void()> onAction = {});

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void present(const QString &text, const QString &spoken, qint64 durationMs, const QString &actionLabel,
                 std::function<void()> onAction);
    // Places itself at the bottom centre of its parent.
    void place();
    void restack(const QWidget *origin);
    // The widget a lasting message was asked for; none for a timed one.
    void followAsker(const QWidget *asker);

    QLabel *m_label;
    QPushButton *m_action;
    QToolButton *m_close;
    ClockTimer *m_timer;
    std::function<void()> m_onAction;
    // Where under the parent the focus was last before it came to one of the bar's buttons.
    QPointer<QWidget> m_returnFocus;
    // The widget that asked for the message now being shown (showFor).
    QPointer<const QWidget> m_origin;
    // A lasting message goes when the widget that asked for it leaves the screen (its
    // page is switched away or its route closes), rather than following to other pages.
    QPointer<QWidget> m_asker;
    QMetaObject::Connection m_askerGone;
};

} // namespace kav
