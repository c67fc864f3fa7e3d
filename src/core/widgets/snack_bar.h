#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace kav {

class Clock;
class ClockTimer;

// A short message at the bottom centre of its parent (a page or the shell) that hides
// itself after a while, timed on a Clock. A new message replaces the current one.
class SnackBarHost : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 defaultDurationMs = 4000;

    explicit SnackBarHost(QWidget *parent, Clock *clock = nullptr);

    using QWidget::show;
    // Shows the text (with an optional action button) for the duration, replacing any current message.
    void show(const QString &text, qint64 durationMs = defaultDurationMs, const QString &actionLabel = {},
              std::function<void()> onAction = {});
    // Hides the current message at once.
    void dismiss();

    // The message shown now; empty when none is.
    QString text() const;
    QPushButton *actionButton() const { return m_action; }

    // The host of the nearest ancestor (or of the widget itself) that has one; null when none has.
    static SnackBarHost *of(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // Places itself at the bottom centre of its parent.
    void place();

    QLabel *m_label;
    QPushButton *m_action;
    ClockTimer *m_timer;
    std::function<void()> m_onAction;
};

} // namespace kav
