/*
 * Draws small parts for the attendance views: line icons, rounded text pills, an animated progress
 * bar and a loading indicator. Icons are drawn once and kept in a table by kind and colour. The
 * pill and the bar paint themselves from stored values, so their setters store a value and ask for
 * a repaint; the bar's animation feeds the value that its paintEvent reads.
 */
#include "features/attendance/attendance_widgets.h"

#include "core/widgets/grid_icon.h"
#include "core/widgets/theme.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace kav {

namespace {

// Outlines on a 24-unit grid, drawn as lines.
QPainterPath outlineOf(AttendanceIcon icon)
{
    QPainterPath s;
    switch (icon) {
    case AttendanceIcon::arrowBack:
        s.moveTo(20, 12);
        s.lineTo(4.5, 12);
        s.moveTo(11, 5.5);
        s.lineTo(4.5, 12);
        s.lineTo(11, 18.5);
        break;
    case AttendanceIcon::arrowForward:
        s.moveTo(4, 12);
        s.lineTo(19.5, 12);
        s.moveTo(13, 5.5);
        s.lineTo(19.5, 12);
        s.lineTo(13, 18.5);
        break;
    case AttendanceIcon::refresh:
        // arcMoveTo goes to the arc's start first, or arcTo would draw a line to it from the
        // path's last point. The 300 degree sweep leaves a gap from 0 to 60 degrees at the upper
        // right, where the arrowhead sits.
        s.arcMoveTo(QRectF(4.5, 4.5, 15, 15), 60);
        s.arcTo(QRectF(4.5, 4.5, 15, 15), 60, 300);
        s.moveTo(15.8, 3.2);
        s.lineTo(15.9, 6.3);
        s.lineTo(12.9, 7.2);
        break;
    case AttendanceIcon::search:
        s.addEllipse(QPointF(10.5, 10.5), 6, 6);
        s.moveTo(15, 15);
        s.lineTo(20.5, 20.5);
        break;
    case AttendanceIcon::today:
        s.addRoundedRect(QRectF(3.5, 5, 17, 15.5), 2, 2);
        s.moveTo(3.5, 9.5);
        s.lineTo(20.5, 9.5);
        s.moveTo(8, 3);
        s.lineTo(8, 6.5);
        s.moveTo(16, 3);
        s.lineTo(16, 6.5);
        s.addRect(QRectF(7, 13, 3.5, 3.5));
        break;
    case AttendanceIcon::update:
        s.addEllipse(QPointF(12, 12), 8.5, 8.5);
        s.moveTo(12, 7);
        s.lineTo(12, 12);
        s.lineTo(15.5, 14);
        break;
    case AttendanceIcon::undo:
        s.moveTo(8.5, 5);
        s.lineTo(4, 9.5);
        s.lineTo(8.5, 14);
        s.moveTo(4, 9.5);
        s.lineTo(14.5, 9.5);
        s.cubicTo(17.8, 9.5, 20, 11.7, 20, 14.5);
        s.cubicTo(20, 17.3, 17.8, 19.5, 14.5, 19.5);
        s.lineTo(10, 19.5);
        break;
    case AttendanceIcon::personCheck:
        s.addEllipse(QPointF(9, 8), 3.5, 3.5);
        s.moveTo(2.5, 20);
        s.cubicTo(2.5, 16.2, 5.4, 14, 9, 14);
        s.cubicTo(10.6, 14, 12, 14.4, 13, 15.1);
        s.moveTo(14.5, 17);
        s.lineTo(16.8, 19.3);
        s.lineTo(21.5, 14.5);
        break;
    case AttendanceIcon::busy:
        // Three quarters of a circle, counter-clockwise from the top, leaving the upper right
        // quarter open.
        s.arcMoveTo(QRectF(4, 4, 16, 16), 90);
        s.arcTo(QRectF(4, 4, 16, 16), 90, 270);
        break;
    }
    return s;
}

} // namespace

// The table is static and has no lock, so calls belong on the GUI thread. Entries are not removed,
// so it grows with each new pair of icon and colour.
QIcon attendanceIcon(AttendanceIcon icon, const QColor &color)
{
    // Made once per icon and colour: every card shown asks for its icons again.
    static QHash<QPair<int, QRgb>, QIcon> made;
    // rgba() includes alpha, so two colours that differ only in opacity get separate icons.
    const QPair<int, QRgb> key(int(icon), color.rgba());
    if (const auto found = made.constFind(key); found != made.cend())
        return *found;
    const QPainterPath path = outlineOf(icon);
    const QIcon drawn = gridIcon(
        [=](QPainter &painter) {
            painter.setPen(outlinePen(color, 1.9));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(path);
        },
        {16, 18, 20, 24, 32});
    made.insert(key, drawn);
    return drawn;
}

// Follows Qt's general UI effects switch; setProgress asks again on each change, so switching it
// takes effect from the next one.
bool attendanceAnimationsDisabled()
{
    return !QApplication::isEffectEnabled(Qt::UI_General);
}

// ---- PillLabel ----

PillLabel::PillLabel(const QString &text, QColor foreground, QColor background, QWidget *parent)
    : QLabel(text, parent)
    , m_foreground(std::move(foreground))
    , m_background(std::move(background))
{
    setFont(Theme::font(typeSize::small, QFont::DemiBold));
    // A later setText does not change this name; whoever sets a new text must name the pill again,
    // as AttendanceStudentCard::setData does.
    setAccessibleName(text);
}

void PillLabel::setColors(QColor foreground, QColor background)
{
    m_foreground = std::move(foreground);
    m_background = std::move(background);
    update();
}

// Unlike colours, an icon changes the pill's width, so the layout is told as well.
void PillLabel::setIcon(const QIcon &icon)
{
    m_icon = icon;
    updateGeometry();
    update();
}

// 8 pixels of padding on each side, and 16 for the icon plus a 4 pixel gap: a 40 pixel text with
// an icon asks for 76. paintEvent uses the same figures, so both must change together.
QSize PillLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int iconWidth = m_icon.isNull() ? 0 : 16 + 4;
    return {metrics.horizontalAdvance(text()) + 16 + iconWidth, metrics.height() + 6};
}

void PillLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_background);
    // A radius of half the height makes the ends half circles.
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    int x = 8;
    if (!m_icon.isNull()) {
        m_icon.paint(&painter, QRect(x, (height() - 16) / 2, 16, 16));
        x += 20;
    }
    painter.setPen(m_foreground);
    painter.setFont(font());
    painter.drawText(QRect(x, 0, width() - x - 8, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- AttendanceProgressBar ----

AttendanceProgressBar::AttendanceProgressBar(QWidget *parent)
    : QWidget(parent)
    , m_animation(new QVariantAnimation(this))
    , m_color(QColor::fromRgb(colors::indigo500))
{
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_animation->setDuration(300);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step updates m_shown, the value painted, while m_target keeps the goal.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_shown = value.toDouble();
        update();
    });
}

void AttendanceProgressBar::setProgress(double progress, bool fromStart)
{
    progress = std::clamp(progress, 0.0, 1.0);
    // The same target again is left alone, so a refresh does not restart a running animation;
    // fromStart replays it even then, for a card bound to another plan with equal progress.
    if (!fromStart && progress == m_target)
        return;
    m_target = progress;
    m_animation->stop();
    // Starts from what is shown now: a bar at 0.3 on its way to 0.5 and told 0.8 goes on from 0.3
    // without a jump.
    const double start = fromStart ? 0.0 : m_shown;
    if (attendanceAnimationsDisabled() || start == progress) {
        m_shown = progress;
        update();
        return;
    }
    m_shown = start;
    m_animation->setStartValue(start);
    m_animation->setEndValue(progress);
    m_animation->start();
}

void AttendanceProgressBar::setColor(QColor color)
{
    m_color = std::move(color);
    update();
}

void AttendanceProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track = rect();
    const double r = track.height() / 2;
    painter.setBrush(QColor::fromRgb(colors::slate200));
    painter.drawRoundedRect(track, r, r);
    if (m_shown > 0) {
        painter.setBrush(m_color);
        // At least as wide as high, so the round ends keep their shape: 1% of a 200 by 6 bar would
        // be 2 pixels and is drawn as 6.
        painter.drawRoundedRect(QRectF(0, 0, std::max(track.height(), track.width() * m_shown), track.height()), r, r);
    }
}

QWidget *attendanceProgressIndicator(const QString &objectName, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(objectName);
    auto *layout = new QVBoxLayout(box);
    auto *bar = new QProgressBar(box);
    // A range of 0 to 0 makes QProgressBar show a busy state without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(160, 6);
    bar->setAccessibleName(QStringLiteral("Yükleniyor"));
    layout->addStretch(1);
    layout->addWidget(bar, 0, Qt::AlignCenter);
    layout->addStretch(1);
    return box;
}

} // namespace kav
