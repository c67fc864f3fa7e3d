/*
 * Draws an endless progress arc from a looping animation value between 0 and 1. Each value change
 * asks for a repaint, and paintEvent() derives the arc's length and position from the current
 * value alone. Show and hide events start and stop the animation, so a hidden indicator asks for
 * no repaints.
 */
#include "app/progress_indicator.h"

#include "core/widgets/theme.h"

#include <QGridLayout>
#include <QPainter>
#include <QVariantAnimation>

namespace kav {

CircularProgressIndicator::CircularProgressIndicator(int diameter, QWidget *parent)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("circular-progress"));
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("Yükleniyor"));
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(1400);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

bool CircularProgressIndicator::isSpinning() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void CircularProgressIndicator::showEvent(QShowEvent *event)
{
    m_animation->start();
    QWidget::showEvent(event);
}

void CircularProgressIndicator::hideEvent(QHideEvent *event)
{
    m_animation->stop();
    QWidget::hideEvent(event);
}

void CircularProgressIndicator::paintEvent(QPaintEvent *)
{
    const double t = m_animation->currentValue().toDouble();
    const int stroke = qMax(3, m_diameter / 10);
    // Inset by half the stroke, since the pen is centred on the path and would otherwise be
    // clipped at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(stroke / 2.0, stroke / 2.0, -stroke / 2.0, -stroke / 2.0);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::scheme().primary, stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // The arc grows and shrinks while the whole turns: Qt angles are 1/16 degree.
    const double phase = t < 0.5 ? t * 2 : (1 - t) * 2;
    // At t = 0.25 phase is 0.5: the arc spans 30 + 120 = 150 degrees, 2400 in Qt's units, and
    // starts at -180 degrees.
    const int span = int((30 + 240 * phase) * 16);
    // Two whole turns per loop, so t = 1 draws the same arc as t = 0 and the restart shows no
    // jump.
    const int start = int(-t * 720 * 16);
    painter.drawArc(box, start, span);
}

QWidget *createSpinnerPage(QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("spinner-page"));
    auto *layout = new QGridLayout(page);
    layout->addWidget(new CircularProgressIndicator(40, page), 0, 0, Qt::AlignCenter);
    return page;
}

} // namespace kav
