/*
 * Paints a button's text with shadow, glow and picture fill, and plays its hover and click sounds.
 * With glow and shadow opacity both zero, paintEvent leaves everything to QPushButton. Otherwise
 * UpdateStateColor picks the text colour and makes the base text transparent, the base paints the
 * button, and LayOutText takes over the text and its position. Shadow, glow and text are then each
 * drawn into an image of the button's size and laid over it in that order.
 */
#include "Launcher/Ui/Widgets/QXPushButton.h"

#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVariant>

#include <cmath>

#include "Launcher/Ui/Effects/ImageEffects.h"
#include "Launcher/Ui/Sound/SoundPlayer.h"

namespace {

constexpr int kInterfaceVolume = 100;

QColor NamedColor(const QVariant& value) {
    QColor color;
    // A missing property or an unknown name leaves the colour invalid; the hover and pressed
    // choices test for that before they override.
    if (value.isValid()) color.setNamedColor(value.toString());
    return color;
}

// The font's size in pixels; a size in points goes through the screen's DPI.
int PixelSize(const QFont& font, const QWidget* widget) {
    if (font.pixelSize() > 0) return font.pixelSize();
    qreal dpi = widget->screen() ? widget->screen()->logicalDotsPerInchY() : 96.0;
    // 12 pt at 96 DPI gives 12 * 96 / 72 = 16 px.
    return qMax(1, int(std::lround(font.pointSizeF() * dpi / 72.0)));
}

}  // namespace

QXPushButton::QXPushButton(QWidget* parent) : QPushButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_LayoutUsesWidgetRect, true);
}

bool QXPushButton::hitButton(const QPoint& position) const {
    // QAbstractButton asks this on press and release, so a press outside the area does not push
    // the button. The area is in the button's own coordinates.
    QVariant area = property("drawableArea");
    if (!area.isValid()) return QPushButton::hitButton(position);
    return area.toRect().contains(position);
}

void QXPushButton::enterEvent(QEvent* event) {
    QPushButton::enterEvent(event);
    // Entering the widget is not yet entering the area, so the hover sound is left to
    // mouseMoveEvent. Without tracking, moves would arrive only while a mouse button is held.
    if (property("drawableArea").isValid()) {
        setMouseTracking(true);
        return;
    }
    if (isEnabled() && underMouse()) Aurelis::SoundPlayer::Play(QStringLiteral(":Hover.wav"), kInterfaceVolume);
}

void QXPushButton::mouseMoveEvent(QMouseEvent* event) {
    const bool inside = hitButton(event->pos());
    if (inside != testAttribute(Qt::WA_UnderMouse)) {
        // Overrides Qt's flag, so that underMouse(), which the painting asks for its hover
        // colours, means inside the hit area. As the flag changes only at a crossing, the sound
        // plays once for each entry.
        setAttribute(Qt::WA_UnderMouse, inside);
        update();
        if (inside) Aurelis::SoundPlayer::Play(QStringLiteral(":Hover.wav"), kInterfaceVolume);
    }
    QPushButton::mouseMoveEvent(event);
}

void QXPushButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        setDown(false);
        return;
    }
    // Played before the base call, because that emits clicked() and the connected slots run inside
    // it.
    if (m_clickSound && hitButton(event->pos()))
        Aurelis::SoundPlayer::Play(QStringLiteral(":PageLink.wav"), kInterfaceVolume);
    QPushButton::mouseReleaseEvent(event);
}

void QXPushButton::UpdateStateColor() {
    const bool down = isDown(), enabled = isEnabled(), hovered = underMouse();
    // Setting a style sheet causes another repaint, so doing it at every paint would keep the
    // button repainting. An invalid m_stateColor forces the first run.
    if (m_stateColor.isValid() && down == m_lastDown && enabled == m_lastEnabled && hovered == m_lastHovered) return;
    m_lastDown = down;
    m_lastEnabled = enabled;
    m_lastHovered = hovered;
    // The sheet set at the end of the last run would make the palette report the transparent
    // colour, so it is dropped before the palette is read. Any sheet set on the button itself is
    // lost here too.
    setStyleSheet(QString());
    m_stateColor = palette().color(QPalette::ButtonText);
    if (enabled) {
        QColor hover = NamedColor(property("hoverColor"));
        QColor pressed = NamedColor(property("pressedColor"));
        // Pressed is tested after hover and so wins when both apply; a disabled button keeps the
        // palette's colour.
        if (hovered && hover.isValid()) m_stateColor = hover;
        if (down && pressed.isValid()) m_stateColor = pressed;
    }
    // The base painting draws its own text invisibly.
    setStyleSheet(QStringLiteral("color:rgba(0,0,0,0)"));
}

// Centred in the button, or in the drawable area with the font made smaller
// until the text fits (down to 1 px).
void QXPushButton::LayOutText() {
    // The button's own text is emptied below, so a text found here after the first layout is a new
    // one and is laid out afresh.
    if (m_layoutValid && text().isEmpty()) return;
    m_cachedText = text();
    setText(QString());
    m_cachedFont = font();
    QRect bound = QFontMetrics(m_cachedFont).boundingRect(m_cachedText);
    // drawText starts at the baseline, hence the corrections by the bounds. In a 200 by 40 button,
    // bounds with left 1, width 80, height 16 and bottom 3 give x = 60 - 1 = 59 and y = 28 - 3 =
    // 25; the text then covers rows 13 to 28.
    m_textX = (width() - bound.width()) / 2 - bound.left();
    m_textY = (height() + bound.height()) / 2 - bound.bottom();
    QVariant areaValue = property("drawableArea");
    if (areaValue.isValid()) {
        const QRect area = areaValue.toRect();
        int pixels = PixelSize(m_cachedFont, this);
        while (area.width() < bound.width() && pixels > 1) {
            m_cachedFont.setPixelSize(--pixels);
            bound = QFontMetrics(m_cachedFont).boundingRect(m_cachedText);
        }
        m_textX = (area.width() - bound.width()) / 2 + area.left() - bound.left();
        m_textY = (area.height() + bound.height()) / 2 - bound.bottom() + area.top();
    }
    m_layoutValid = true;
}

void QXPushButton::PaintShadow(QPainter* painter) {
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    // White leaves what lies below unchanged under Multiply, so only the shadow darkens the
    // button.
    image.fill(QColor(255, 255, 255, 255));
    {
        // The block ends this painter before the image is replaced, since an image must not be
        // assigned to while it is being painted on.
        QPainter p(&image);
        QColor color = NamedColor(property("shadowColor"));
        QColor hoverColor = NamedColor(property("shadowColorHover"));
        if (underMouse() && hoverColor.isValid()) color = hoverColor;
        p.setPen(color);
        p.setFont(m_cachedFont);
        p.drawText(m_textX, m_textY, m_cachedText);
    }
    image = Aurelis::MakeShadowImage(image, property("shadowRadius").toInt(), property("shadowDarkness").toReal(),
                                     property("shadowOpacity").toReal(), QPainter::CompositionMode_Multiply);
    QImage mask = image.createHeuristicMask(false);
    mask.invertPixels();
    image.setAlphaChannel(mask.convertToFormat(QImage::Format_Grayscale8));
    painter->setCompositionMode(QPainter::CompositionMode_Multiply);
    painter->drawImage(0, 0, image);
}

void QXPushButton::PaintGlow(QPainter* painter) {
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QColor color = NamedColor(m_glowColor);
    QColor hover = NamedColor(property("glowColorHover"));
    QColor pressed = NamedColor(property("glowColorPressed"));
    if (underMouse() && hover.isValid()) color = hover;
    if (isDown() && pressed.isValid()) color = pressed;
    {
        QPainter p(&image);
        p.setPen(color);
        p.setFont(m_cachedFont);
        p.drawText(m_textX, m_textY, m_cachedText);
    }
    // Used both to build the glow and to lay it on the button; a value other than "lighten", or
    // none, means Screen.
    const int mode = property("glowComposition").toString() == QLatin1String("lighten")
                         ? QPainter::CompositionMode_Lighten
                         : QPainter::CompositionMode_Screen;
    image = Aurelis::MakeGlowImage(image, m_glowRadius, m_glowBrightness, m_glowOpacity, mode);
    painter->setCompositionMode(QPainter::CompositionMode(mode));
    painter->drawImage(0, 0, image);
}

// The picture for the state shows through the letters when the skin has
// one; otherwise the text is drawn in the state's colour.
void QXPushButton::PaintText(QPainter* painter) {
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // ":Gold" stands for ":Gold.png" when enabled and ":Gold_disabled.png" when disabled; each is
    // looked for on its own.
    const QString picture = m_textImagePath + (isEnabled() ? QStringLiteral(".png") : QStringLiteral("_disabled.png"));
    QPainter p(&image);
    p.setFont(m_cachedFont);
    if (!m_textImagePath.isEmpty() && QFile::exists(picture)) {
        p.setPen(Qt::white);
        p.drawText(m_textX, m_textY, m_cachedText);
        // The letters' alpha is kept and the picture takes their place.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.drawImage(image.rect(), QImage(picture));
        p.end();
    } else {
        p.setPen(m_stateColor);
        p.drawText(m_textX, m_textY, m_cachedText);
        p.end();
    }
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->drawImage(0, 0, image);
}

void QXPushButton::paintEvent(QPaintEvent* event) {
    if (m_glowOpacity == 0 && property("shadowOpacity").toFloat() == 0) {
        QPushButton::paintEvent(event);
        return;
    }
    UpdateStateColor();
    QPushButton::paintEvent(event);
    LayOutText();
    // Opened only now because the base paintEvent uses a painter of its own, and a widget can have
    // just one active at a time.
    QPainter painter(this);
    const int depression = property("depression").toInt();
    const QVariant x = property("depressionX"), y = property("depressionY");
    // Each axis can override the common value: depression 2 with depressionX 0 shifts by (0, 2).
    // Only the text and its effects move, as the base is already painted.
    const int dx = x.isValid() ? x.toInt() : depression;
    const int dy = y.isValid() ? y.toInt() : depression;
    if (isDown()) painter.translate(dx, dy);
    if (isEnabled()) {
        if (property("shadowOpacity").toFloat() > 0) PaintShadow(&painter);
        if (m_glowOpacity > 0) PaintGlow(&painter);
    }
    PaintText(&painter);
}
