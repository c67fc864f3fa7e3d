#pragma once

#include "features/finance/finance_view_state.h"

#include <QDate>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLineEdit;

namespace kav {

class Chip;
class CollapsibleSection;

// An outlined button with a calendar icon showing "label: dd.MM.yyyy"; a press asks
// for a day between 1900 and 2100 and hands a picked day on while the button lives.
class FinanceDateButton : public QPushButton {
    Q_OBJECT
public:
    FinanceDateButton(const QString &label, std::function<void(QDate)> onPicked, QWidget *parent = nullptr);
    void setDate(const QDate &date);
    QDate date() const { return m_date; }

private:
    void pick();

    QString m_label;
    QDate m_date;
    std::function<void(QDate)> m_onPicked;
};

// What the filter card shows.
struct FinanceFilterValues {
    QDate start;
    QDate end;
    QString method = QStringLiteral("all");
    std::optional<QString> receiver;
    // The applied search text, as typed.
    QString searchText;
    QStringList receivers;
};

// What the filter card asks of the finance page.
struct FinanceFilterCallbacks {
    std::function<void(FinancePeriodChip)> onPeriodChip;
    std::function<void(QDate)> onStartPicked;
    std::function<void(QDate)> onEndPicked;
    // Every edit of the search field, with the field's text.
    std::function<void(const QString &)> onSearchEdited;
    std::function<void(const QString &)> onMethod;
    // None: every receiver.
    std::function<void(const std::optional<QString> &)> onReceiver;
    std::function<void()> onClear;
};

// "Rapor Filtreleri": a collapsible card with the period chips, the date buttons,
// the search field, the method and receiver fields and "Filtreleri Temizle". It
// shows the values it is given and reports what the user does.
class FinanceFilterCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int expandedMinWindowWidth = 700;

    FinanceFilterCard(bool expanded, FinanceFilterCallbacks callbacks, QWidget *parent = nullptr);

    void setValues(const FinanceFilterValues &values);
    // Empties the search field without reporting it as an edit.
    void clearSearchField();

    CollapsibleSection *section() const { return m_section; }
    Chip *periodChip(FinancePeriodChip chip) const { return m_chips[std::size_t(chip)]; }
    FinanceDateButton *startButton() const { return m_start; }
    FinanceDateButton *endButton() const { return m_end; }
    QLineEdit *searchField() const { return m_search; }
    QComboBox *methodField() const { return m_method; }
    QComboBox *receiverField() const { return m_receiver; }
    QPushButton *clearButton() const { return m_clear; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitFields();

    FinanceFilterCallbacks m_callbacks;
    CollapsibleSection *m_section;
    QWidget *m_body;
    std::array<Chip *, 6> m_chips{};
    FinanceDateButton *m_start;
    FinanceDateButton *m_end;
    QLineEdit *m_search;
    QComboBox *m_method;
    QComboBox *m_receiver;
    QPushButton *m_clear;
    QList<QWidget *> m_fields;
    QStringList m_receivers;
    bool m_updating = false;
};

} // namespace kav
