#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class QBoxLayout;

namespace kav {

// Adds a list's rows a batch per turn of the event loop. A row with its own labels and
// buttons costs about a millisecond to make, polish and lay out, so a page of them made
// at once holds the window for a frame or more; the first rows show at once and the
// rest follow in the next turns, in order. The count per turn is fixed, so what a turn
// shows does not depend on the machine's speed.
class RowBatches : public QObject {
    Q_OBJECT
public:
    // Makes row `index` as a child of `parent`.
    using MakeRow = std::function<QWidget *(int index, QWidget *parent)>;

    // Rows made per turn: about a quarter of a page of record cards, a few milliseconds.
    static constexpr int rowsPerTurn = 5;

    explicit RowBatches(QObject *parent = nullptr);

    // Appends rows 0 to count - 1 to `layout`, which lays out `list`. The rows of an
    // earlier start stop coming, and so do these when `list` goes.
    void start(QWidget *list, QBoxLayout *layout, int count, MakeRow make);
    // No more rows of the last start come.
    void stop();

    // True while rows are still to come.
    bool pending() const { return m_list && m_next < m_count; }

private:
    void makeSome(int rows);

    QPointer<QWidget> m_list;
    QBoxLayout *m_layout = nullptr;
    MakeRow m_make;
    int m_count = 0;
    int m_next = 0;
    QTimer m_turn;
};

} // namespace kav
