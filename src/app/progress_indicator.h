#pragma once

#include <QWidget>

class QVariantAnimation;

namespace kav {

// A spinning arc for work of unknown length; it runs only while shown.
class CircularProgressIndicator : public QWidget {
    Q_OBJECT
public:
    explicit CircularProgressIndicator(int diameter = 36, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    QVariantAnimation *m_animation;
};

// A page with nothing but a centred spinner.
QWidget *createSpinnerPage(QWidget *parent = nullptr);

} // namespace kav
