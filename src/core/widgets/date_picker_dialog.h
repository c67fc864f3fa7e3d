#pragma once

#include <QDate>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QToolButton;

namespace kav {

class Navigator;

struct DatePickerOptions {
    QDate initial;
    QDate first = QDate(2020, 1, 1);
    QDate last = QDate(2100, 1, 1);
    QString helpText = QStringLiteral("Tarih seçin");
    QString cancelText = QStringLiteral("Vazgeç");
    QString confirmText = QStringLiteral("Seç");
};

// The month grid of the date picker: Turkish month names, weeks from Monday, days outside
// first..last disabled. A click on a day selects it.
class DatePickerPanel : public QWidget {
    Q_OBJECT
public:
    DatePickerPanel(QDate initial, QDate first, QDate last, QWidget *parent = nullptr);

    QDate selectedDate() const { return m_selected; }
    void setSelectedDate(QDate date);
    // The first day of the month on show.
    QDate shownMonth() const { return m_month; }
    void showMonth(QDate anyDayOfMonth);
    // The button of a day of the month on show; null outside it.
    QToolButton *dayButton(int day) const;
    QLabel *monthLabel() const { return m_title; }

Q_SIGNALS:
    void selectedDateChanged(QDate date);
    // Enter or a double click on a day.
    void activated(QDate date);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    QDate clamp(QDate date) const;

    QDate m_first;
    QDate m_last;
    QDate m_selected;
    QDate m_month;
    QLabel *m_title;
    QToolButton *m_previous;
    QToolButton *m_next;
    QList<QToolButton *> m_cells;
};

// Asks for a day on a dialog route of the navigator; none when cancelled (the cancel
// button, Escape, a tap outside).
QCoro::Task<std::optional<QDate>> pickDate(Navigator &navigator, DatePickerOptions options);

} // namespace kav
