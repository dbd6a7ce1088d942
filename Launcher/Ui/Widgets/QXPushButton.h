// The push button of the forms: a hit area ("drawableArea"), hover and
// click sounds, a pressed offset, a text shadow, a text glow and a
// picture-filled text, all set from the forms' properties.
#pragma once

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QString>

class QXPushButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(double glowBrightness READ glowBrightness WRITE setGlowBrightness DESIGNABLE true STORED true)
    Q_PROPERTY(double glowOpacity READ glowOpacity WRITE setGlowOpacity DESIGNABLE true STORED true)
    Q_PROPERTY(QString glowColor READ glowColor WRITE setGlowColor DESIGNABLE true STORED true)
    Q_PROPERTY(int glowRadius READ glowRadius WRITE setGlowRadius DESIGNABLE true STORED true)
    Q_PROPERTY(QString textImagePath READ textImagePath WRITE setTextImagePath DESIGNABLE true STORED true)
public:
    explicit QXPushButton(QWidget* parent = nullptr);

    double glowBrightness() const { return glowBrightness_; }
    void setGlowBrightness(double value) { glowBrightness_ = value; }
    double glowOpacity() const { return glowOpacity_; }
    void setGlowOpacity(double value) { glowOpacity_ = value; }
    QString glowColor() const { return glowColor_; }
    void setGlowColor(const QString& value) { glowColor_ = value; }
    int glowRadius() const { return glowRadius_; }
    void setGlowRadius(int value) { glowRadius_ = value; }
    QString textImagePath() const { return textImagePath_; }
    void setTextImagePath(const QString& value) { textImagePath_ = value; }

    void DisableClickSound() { clickSound_ = false; }
    // The text as drawn (the button's own text is emptied once laid out).
    QString DrawnText() const { return cachedText_; }
    QFont DrawnFont() const { return cachedFont_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    void UpdateStateColor();
    void LayOutText();
    void PaintShadow(QPainter* painter);
    void PaintGlow(QPainter* painter);
    void PaintText(QPainter* painter);

    double glowBrightness_ = 0;
    double glowOpacity_ = 0;
    QString glowColor_ = QStringLiteral("white");
    int glowRadius_ = 0;
    QString textImagePath_;

    QColor stateColor_;
    QString cachedText_;
    QFont cachedFont_;
    int textX_ = 0;
    int textY_ = 0;
    bool clickSound_ = true;
    bool lastDown_ = false;
    bool lastEnabled_ = false;
    bool lastHovered_ = false;
    bool layoutValid_ = false;
};
