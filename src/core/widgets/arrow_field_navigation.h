#pragma once

#include <QWidget>

#include <vector>

namespace kav {

// Lets Up and Down move the focus between the text fields of the form it wraps,
// in screen order and without wrapping around. It sees key events before the
// focused field does, so multi-line fields move the focus instead of the caret;
// an open drop-down or pop-up keeps its own arrow keys.
class ArrowFieldNavigation : public QWidget {
    Q_OBJECT
public:
    explicit ArrowFieldNavigation(QWidget *child, QWidget *parent = nullptr);
    ~ArrowFieldNavigation() override;

    QWidget *child() const { return m_child; }
    // For a child made inside the navigation, after it: made apart and moved in, a
    // finished form was styled again.
    void setChild(QWidget *child);
    // The fields Up and Down move between, in screen order.
    std::vector<QWidget *> candidates() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // True when the event was consumed.
    bool _handleKey(QKeyEvent *event);

    QWidget *m_child;
};

} // namespace kav
