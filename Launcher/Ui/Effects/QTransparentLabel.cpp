/*
 * Paints either an image or wrapped text, depending on whether loadImage() succeeded. Images are
 * faded by rebuilding the pixmap in setOpacity() and drawn by QLabel; text is drawn here at the
 * same opacity. The text box is worked out on the first paint and kept until setText() marks it
 * stale. The shadow is rendered into an image of its own, blurred and multiplied onto the widget
 * before the text.
 */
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
    // QLabel::setText() is not virtual, so a call through a QLabel pointer skips this and keeps
    // the old box.
    m_textRectValid = false;
}

void QTransparentLabel::loadImage(const QString& path) {
    m_imageLoaded = false;
    if (m_image.load(path)) {
        setPixmap(m_image);
        m_imageLoaded = true;
    } else {
        m_imageFailed = true;
    }
}

void QTransparentLabel::setOpacity(qreal opacity) {
    m_opacity = int(255 * opacity);
    if (m_imageLoaded) {
        QPixmap alpha(m_image.size());
        alpha.fill(QColor(m_opacity, m_opacity, m_opacity));
        // Starts from the loaded image each time, so repeated fades do not add up.
        QImage copy = m_image.toImage().convertToFormat(QImage::Format_ARGB32);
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
        // Stops when the line count changes, when the text sticks out of the box, or when the
        // layout no longer changes.
        if (laid.height() != height || laid.width() > box.width() || laid == last) break;
        last = laid;
        box.setWidth(qMin(laid.width(), narrower.width()));
    }
    const int width = box.width();
    int band = qMin(rect.width(), width + 4);
    // In a 300 px rect a box of 200 px gives a band of 204, inset 48 px from the left.
    return QRect(rect.left() + (rect.width() - band) / 2, rect.top(), band, rect.height());
}

void QTransparentLabel::paintEvent(QPaintEvent* event) {
    if (m_imageFailed) return;
    if (m_imageLoaded) {
        QLabel::paintEvent(event);
        return;
    }
    const int flags = int(alignment()) | Qt::TextWordWrap | Qt::TextJustificationForced;
    if (!m_textRectValid) {
        if (parentWidget() && parentWidget()->layout()) parentWidget()->layout()->activate();
        m_textRect = QRect(0, 0, width(), height());
        const int radius = property("shadowRadius").toInt();
        m_textRect.adjust(radius, 0, -radius, 0);
        m_textRect = BalanceTextRect(m_textRect, text(), font(), flags);
        m_textRectValid = true;
    }
    QPainter painter(this);
    const float shadowOpacity = property("shadowOpacity").toFloat();
    if (shadowOpacity > 0) {
        QImage shadow(size(), QImage::Format_ARGB32_Premultiplied);
        // White is neutral under Multiply, so the shadow changes the widget only around the
        // letters.
        shadow.fill(QColor(255, 255, 255, 255));
        {
            // The scope ends this painter before the image is read.
            QPainter shadowPainter(&shadow);
            QColor color;
            color.setNamedColor(property("shadowColor").toString());
            color.setAlpha(m_opacity);
            shadowPainter.setPen(color);
            shadowPainter.setFont(font());
            shadowPainter.drawText(m_textRect, flags, text());
        }
        // Radius and strength fade with the text: radius 8 at opacity 127 blurs with 3.
        shadow = Aurelis::MakeShadowImage(shadow, int(property("shadowRadius").toInt() * m_opacity / 255),
                                          property("shadowDarkness").toReal(), shadowOpacity * m_opacity / 255.0,
                                          QPainter::CompositionMode_Multiply);
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        painter.drawImage(rect(), shadow);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QColor color = palette().color(QPalette::WindowText);
    color.setAlpha(m_opacity);
    painter.setPen(color);
    painter.setFont(font());
    painter.drawText(m_textRect, flags, text());
}
