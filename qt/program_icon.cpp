/*
 * Renders the SVG into one picture per size, then packs the pictures into an icon. Draw makes
 * plain images and leaves the pixmaps to FromPictures, since those belong to the GUI thread.
 * LoadResource comes first, because Draw opens the SVG by its resource path.
 */
#include "program_icon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QSvgRenderer>

// Stays outside the namespace: the macro declares a global function, which it could not reach from
// inside one.
static void InitResources() {
    Q_INIT_RESOURCE(quenlith);
}

namespace quenlith::qt::ProgramIcon {

namespace {

QString SvgName() {
    return QStringLiteral(":/quenlith/icon.svg");
}

} // namespace

void LoadResource() {
    InitResources();
}

Pictures Draw() {
    Pictures pictures;
    QSvgRenderer renderer(SvgName());
    if (!renderer.isValid()) {
        return pictures;
    }
    for (std::size_t i = 0; i < kSizes.size(); ++i) {
        // As Qt's SVG icons draw: the SVG's own size fitted into the square, kept in proportion,
        // on a transparent premultiplied picture.
        QSize size = renderer.defaultSize();
        if (!size.isNull()) {
            // A 200 by 100 SVG becomes 16 by 8 at size 16; a null size stays null and is skipped
            // below.
            size.scale(kSizes[i], kSizes[i], Qt::KeepAspectRatio);
        }
        if (size.isEmpty()) {
            continue;
        }
        QImage picture(size, QImage::Format_ARGB32_Premultiplied);
        picture.fill(0x00000000);
        QPainter painter(&picture);
        renderer.render(&painter);
        painter.end();
        pictures[i] = std::move(picture);
    }
    return pictures;
}

QIcon FromPictures(const Pictures& pictures) {
    if (qGuiApp->devicePixelRatio() != 1.0) {
        return QIcon(SvgName());
    }
    QIcon icon;
    for (const QImage& picture : pictures) {
        if (!picture.isNull()) {
            icon.addPixmap(QPixmap::fromImage(picture));
        }
    }
    return icon;
}

QIcon Make() {
    LoadResource();
    return FromPictures(Draw());
}

} // namespace quenlith::qt::ProgramIcon
