#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QLabel;
class QSpacerItem;

namespace kav {

// A compact card of one record: title and subtitle, an amount in extra-bold and action
// buttons. One row when at least 700 wide (and text not scaled past 20/14), else a column.
class RecordCard : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title;
        // May hold line breaks.
        QString subtitle;
        // Shown as given, e.g. financeMoney(cents).
        QString amount;
        // Shown after the amount; the card takes them over.
        QList<QWidget *> actions;
        // Given: a click anywhere on the card calls it.
        std::function<void()> onTap;
    };

    static constexpr int rowMinWidth = 700;

    explicit RecordCard(Options options, QWidget *parent = nullptr);

    // True while laid out as one row.
    bool isRow() const { return m_row; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    QLabel *amountLabel() const { return m_amount; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool rowFor(int width) const;
    void arrange(bool row);

    std::function<void()> m_onTap;
    QLabel *m_title;
    QLabel *m_subtitle;
    QLabel *m_amount;
    QWidget *m_actions;
    QBoxLayout *m_box = nullptr;
    QSpacerItem *m_gapBeforeAmount = nullptr;
    QSpacerItem *m_gapBeforeActions = nullptr;
    bool m_row = false;
    bool m_arranged = false;
};

} // namespace kav
