/*
 * Works on premultiplied ARGB32 copies, so the input images stay as they were. The blur smears
 * running averages across the rectangle in four directions; the tone curves are tables of 256
 * entries applied to each colour channel. Shadow and glow chain these: blur, then darken or
 * brighten, then paint the result over the original.
 */
#include "Launcher/Ui/Effects/ImageEffects.h"

#include <QPainter>

#include <algorithm>
#include <cstdint>

namespace Aurelis {

namespace {

// Weight of the new pixel in sixteenths for radius 1 to 17: a larger radius has the same or a
// smaller weight, and so a longer smear.
constexpr int kAlphaTable[17] = {14, 10, 8, 6, 5, 5, 4, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2};

int BlurAlpha(int radius) {
    int r = std::int8_t(radius);
    // 16 replaces the running value entirely, which leaves the pixels unchanged.
    if (r < 1) return 16;
    if (r > 17) return 1;
    return kAlphaTable[r - 1];
}

// One run of pixels: each colour channel follows a running value with 4
// fractional bits; alpha stays.
void BlurRun(QImage* image, QPoint start, QPoint step, int count, int alpha) {
    if (count <= 0) return;
    auto pixel = [&](int i) {
        return reinterpret_cast<std::uint8_t*>(image->scanLine(start.y() + step.y() * i)) +
               (start.x() + step.x() * i) * 4;
    };
    // Byte order of ARGB32 in memory: blue, green, red, alpha.
    for (int c = 0; c < 3; ++c) {
        int z = pixel(0)[c] * 16;
        for (int i = 1; i < count; ++i) {
            std::uint8_t* p = pixel(i);
            // With alpha 8, a pixel of 100 after a running value of 0 gives z = 1600 * 8 / 16 =
            // 800 and is stored as 50.
            z += ((p[c] * 16 - z) * alpha) / 16;
            p[c] = std::uint8_t(z >> 4);
        }
    }
}

QImage ApplyCurve(const QImage& image, const std::uint8_t (&table)[256]) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            QRgb p = line[x];
            // Empty pixels stay empty; a darkening factor below 1 would otherwise lift their 0 to
            // a colour.
            if (p == 0) continue;
            line[x] = qRgba(table[qRed(p)], table[qGreen(p)], table[qBlue(p)], qAlpha(p));
        }
    }
    return out;
}

}  // namespace

QImage BlurImage(const QImage& image, const QRect& rect, int radius) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRect r = rect.intersected(out.rect());
    if (r.isEmpty()) return out;
    const int alpha = BlurAlpha(radius);
    for (int x = r.left(); x <= r.right(); ++x) BlurRun(&out, QPoint(x, r.top()), QPoint(0, 1), r.height(), alpha);
    for (int y = r.top(); y <= r.bottom(); ++y) BlurRun(&out, QPoint(r.left(), y), QPoint(1, 0), r.width(), alpha);
    // The runs back from the far edges even out the first two, which smear only down and to the
    // right.
    for (int x = r.left(); x <= r.right(); ++x) BlurRun(&out, QPoint(x, r.bottom()), QPoint(0, -1), r.height(), alpha);
    for (int y = r.top(); y <= r.bottom(); ++y) BlurRun(&out, QPoint(r.right(), y), QPoint(-1, 0), r.width(), alpha);
    return out;
}

QImage BrightenImage(const QImage& image, qreal factor) {
    std::uint8_t table[256];
    // Factor 1.5 takes 100 to 150, while 200 stops at 255.
    for (int c = 0; c < 256; ++c) table[c] = std::uint8_t(std::min(255, int(c * factor)));
    return ApplyCurve(image, table);
}

QImage DarkenImage(const QImage& image, qreal factor) {
    std::uint8_t table[256];
    // Scales the distance from white: factor 2 takes 200 to 255 - 110 = 145, and 127 or less to 0.
    for (int c = 0; c < 256; ++c) table[c] = std::uint8_t(255 - std::min(255, int((255 - c) * factor)));
    return ApplyCurve(image, table);
}

QImage BlendImages(const QImage& base, const QImage& overlay, qreal opacity, int mode) {
    QImage out = base.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode(mode));
    painter.setOpacity(opacity);
    painter.drawImage(0, 0, overlay);
    return out;
}

QImage MakeShadowImage(const QImage& image, int radius, qreal darkness, qreal opacity, int mode) {
    QImage shadow = DarkenImage(BlurImage(image, image.rect(), radius), darkness);
    return BlendImages(image, shadow, opacity, mode);
}

QImage MakeGlowImage(const QImage& image, int radius, qreal brightness, qreal opacity, int mode) {
    QImage glow = BrightenImage(BlurImage(image, image.rect(), radius), brightness);
    return BlendImages(image, glow, opacity, mode);
}

}  // namespace Aurelis
