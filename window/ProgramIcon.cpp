/*
 * Draws one pixmap for each listed size, each a blue disc with a centred bold white letter on a
 * transparent background, and gathers them into one QIcon.
 */
#include "window/ProgramIcon.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace Corvantis {

QIcon ProgramIcon() {
    QIcon icon;
    for (const int size : {16, 22, 32, 48, 64}) {
        QPixmap picture(size, size);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(24, 72, 160));
        // The half-pixel inset keeps the antialiased edge inside the pixmap, so at size 16 the
        // disc spans 0.5 to 15.5.
        painter.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
        QFont letter(QStringLiteral("Sans"));
        letter.setBold(true);
        letter.setPixelSize(size * 3 / 4);
        painter.setFont(letter);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("C"));
        painter.end();
        icon.addPixmap(picture);
    }
    return icon;
}

} // namespace Corvantis
