// Build tool: renders the program's scalable icon as a square PNG of the given
// size, for the icon theme's fixed-size folders.
//
//   pelkor_render_icon SVG SIZE OUTPUT

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fputs("usage: pelkor_render_icon SVG SIZE OUTPUT\n", stderr);
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    bool sizeIsNumber = false;
    const int size = QByteArray(argv[2]).toInt(&sizeIsNumber);
    if (!renderer.isValid() || !sizeIsNumber || size <= 0) {
        std::fprintf(stderr, "cannot render %s at %s pixels\n", argv[1], argv[2]);
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    if (!image.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
