#include "Launcher/Ui/Effects/QTransparentLabel.h"

#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QVariant>

#include "Launcher/Ui/Effects/ImageEffects.h"

QTransparentLabel::QTransparentLabel(QWidget* parent) : QLabel(parent) {}

void QTransparentLabel::setText(const QString& text) {
    QLabel::setText(text);
    textRectValid_ = false;
}

void QTransparentLabel::loadImage(const QString& path) {
    imageLoaded_ = false;
    if (image_.load(path)) {
        setPixmap(image_);
        imageLoaded_ = true;
    } else {
        imageFailed_ = true;
    }
}

void QTransparentLabel::setOpacity(qreal opacity) {
    opacity_ = int(255 * opacity);
    if (imageLoaded_) {
        QPixmap alpha(image_.size());
        alpha.fill(QColor(opacity_, opacity_, opacity_));
        QImage copy = image_.toImage().convertToFormat(QImage::Format_ARGB32);
        copy.setAlphaChannel(alpha.toImage());
        setPixmap(QPixmap::fromImage(copy));
    }
    update();
}

QRect QTransparentLabel::BalanceTextRect(const QRect& rect, const QString& text, const QFont& font, int flags) {
    if (text.isEmpty()) return rect;
    QFontMetrics metrics(font);
    const QRect bound = metrics.boundingRect(rect, flags, text);
    const int height = bound.height();
    // Narrow the box a pixel at a time while the line count holds.
    QRect box(rect.left(), rect.top(), qMin(bound.width(), rect.width()), rect.height());
    QRect last = bound;
    while (box.width() > 1) {
        QRect narrower = box.adjusted(0, 0, -1, 0);
        QRect laid = metrics.boundingRect(narrower, flags, text);
        if (laid.height() != height || laid.width() > box.width() || laid == last) break;
        last = laid;
        box.setWidth(qMin(laid.width(), narrower.width()));
    }
    const int width = box.width();
    int band = qMin(rect.width(), width + 4);
    return QRect(rect.left() + (rect.width() - band) / 2, rect.top(), band, rect.height());
}

void QTransparentLabel::paintEvent(QPaintEvent* event) {
    if (imageFailed_) return;
    if (imageLoaded_) {
        QLabel::paintEvent(event);
        return;
    }
    const int flags = int(alignment()) | Qt::TextWordWrap | Qt::TextJustificationForced;
    if (!textRectValid_) {
        if (parentWidget() && parentWidget()->layout()) parentWidget()->layout()->activate();
        textRect_ = QRect(0, 0, width(), height());
        const int radius = property("shadowRadius").toInt();
        textRect_.adjust(radius, 0, -radius, 0);
        textRect_ = BalanceTextRect(textRect_, text(), font(), flags);
        textRectValid_ = true;
    }
    QPainter painter(this);
    const float shadowOpacity = property("shadowOpacity").toFloat();
    if (shadowOpacity > 0) {
        QImage shadow(size(), QImage::Format_ARGB32_Premultiplied);
        shadow.fill(QColor(255, 255, 255, 255));
        {
            QPainter shadowPainter(&shadow);
            QColor color;
            color.setNamedColor(property("shadowColor").toString());
            color.setAlpha(opacity_);
            shadowPainter.setPen(color);
            shadowPainter.setFont(font());
            shadowPainter.drawText(textRect_, flags, text());
        }
        shadow = Aurelis::MakeShadowImage(shadow, int(property("shadowRadius").toInt() * opacity_ / 255),
                                          property("shadowDarkness").toReal(), shadowOpacity * opacity_ / 255.0,
                                          QPainter::CompositionMode_Multiply);
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        painter.drawImage(rect(), shadow);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QColor color = palette().color(QPalette::WindowText);
    color.setAlpha(opacity_);
    painter.setPen(color);
    painter.setFont(font());
    painter.drawText(textRect_, flags, text());
}
