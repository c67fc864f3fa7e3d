/*
 * Makes a list's rows in slices: start() makes the first at once, and a zero-interval single-shot
 * timer makes one more per turn until the count is reached or the list widget is gone.
 */
#include "core/widgets/row_batches.h"

#include <QBoxLayout>

#include <algorithm>

namespace kav {

RowBatches::RowBatches(QObject *parent)
    : QObject(parent)
{
    m_turn.setSingleShot(true);
    m_turn.setInterval(0);
    connect(&m_turn, &QTimer::timeout, this, [this] { makeSome(rowsPerTurn); });
}

void RowBatches::start(QWidget *list, QBoxLayout *layout, int count, MakeRow make)
{
    m_turn.stop();
    m_list = list;
    m_layout = layout;
    m_make = std::move(make);
    m_count = count;
    m_next = 0;
    makeSome(rowsPerTurn);
}

void RowBatches::stop()
{
    m_turn.stop();
    m_list = nullptr;
    m_make = {};
}

void RowBatches::makeSome(int rows)
{
    if (!pending()) {
        m_make = {};
        return;
    }
    // With 12 rows, the turns make rows 0–4, 5–9 and 10–11.
    for (const int end = std::min(m_count, m_next + rows); m_next < end; ++m_next)
        m_layout->addWidget(m_make(m_next, m_list));
    if (m_next < m_count)
        m_turn.start();
    else
        m_make = {}; // what the rows were made from goes with the last of them
}

} // namespace kav
