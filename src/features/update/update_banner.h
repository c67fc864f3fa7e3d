#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QGridLayout;
class QLabel;
class QPushButton;

namespace kav {

// The strip across the top of the application while a newer release is known: an
// update icon, "Yeni güncelleme var: Kavrion <version>" and the button "Güncelle".
// Text and button share one row when the strip is at least 600 pixels wide and the
// text is not scaled up much; otherwise the button stands right-aligned under the text.
class UpdateBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr int oneRowMinWidth = 600;

    explicit UpdateBanner(QWidget *parent = nullptr);

    void setVersion(const QString &version);
    void setOnUpdate(std::function<void()> onUpdate) { m_onUpdate = std::move(onUpdate); }
    QString text() const;
    QPushButton *button() const { return m_button; }
    bool isOneRow() const { return m_oneRow; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange();

    QGridLayout *m_grid;
    QLabel *m_icon;
    QLabel *m_text;
    QPushButton *m_button;
    std::function<void()> m_onUpdate;
    bool m_oneRow = true;
    bool m_arranged = false;
};

} // namespace kav
