// Small effects on images: an exponential blur, brightening and darkening
// tone curves, a blend, and the shadow and glow made from them. Every
// result is a new premultiplied ARGB32 image.
#pragma once

#include <QImage>
#include <QRect>

namespace Aurelis {

QImage BlurImage(const QImage& image, const QRect& rect, int radius);
QImage BrightenImage(const QImage& image, qreal factor);
QImage DarkenImage(const QImage& image, qreal factor);
QImage BlendImages(const QImage& base, const QImage& overlay, qreal opacity, int mode);
QImage MakeShadowImage(const QImage& image, int radius, qreal darkness, qreal opacity, int mode);
QImage MakeGlowImage(const QImage& image, int radius, qreal brightness, qreal opacity, int mode);

}  // namespace Aurelis
