/*
 * Draws a student's round avatar, from the photo if one loads and otherwise from the initials on a
 * coloured disc.
 */
#include "features/whatsapp/whatsapp_avatar.h"

#include "core/widgets/theme.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

namespace kav {

namespace {

QString firstCharacter(const QString &text)
{
    if (text.isEmpty())
        return {};
    // A user-perceived character may be several code units (accents, emoji).
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The fallback to one code unit covers a finder that reports no boundary.
    const qsizetype end = finder.toNextBoundary();
    return text.left(end > 0 ? end : 1);
}

} // namespace

QString studentInitials(const db::Student &student)
{
    // An empty name adds nothing, so the result may be one character or none.
    return (firstCharacter(student.firstName) + firstCharacter(student.lastName)).toUpper();
}

QPixmap studentAvatar(const db::Student &student, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(0, 0, size, size);
    QImage photo;
    if (student.photoFilename && !student.photoFilename->isEmpty())
        photo.load(*student.photoFilename);
    // A missing or empty file name and a failed load all leave the image null and lead to the
    // initials.
    if (!photo.isNull()) {
        p.setClipPath(circle);
        p.drawImage(QRect(0, 0, size, size),
                    photo.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
        return pixmap;
    }
    p.fillPath(circle, Theme::scheme().primaryContainer);
    p.setPen(Theme::scheme().onPrimaryContainer);
    // Two fifths of the size, but at least 10: size 40 gives 16, while size 20 would give 8 and
    // gets 10.
    p.setFont(Theme::font(std::max(10, size * 2 / 5), QFont::DemiBold));
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, studentInitials(student));
    return pixmap;
}

} // namespace kav
