// The push button of the forms: a hit area ("drawableArea"), hover and
// click sounds, a pressed offset, a text shadow, a text glow and a
// picture-filled text, all set from the forms' properties.
#pragma once

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QString>

// Push button that draws its own text once a glow or shadow opacity is set, and otherwise paints
// like a plain QPushButton. The glow and picture settings are declared properties held in members;
// the shadow, hit area, state colours and depression are looked up by property name when needed.
// Painting works from a cached text, font and position, refreshed when a new text has been set.
class QXPushButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(double glowBrightness READ glowBrightness WRITE setGlowBrightness DESIGNABLE true STORED true)
    Q_PROPERTY(double glowOpacity READ glowOpacity WRITE setGlowOpacity DESIGNABLE true STORED true)
    Q_PROPERTY(QString glowColor READ glowColor WRITE setGlowColor DESIGNABLE true STORED true)
    Q_PROPERTY(int glowRadius READ glowRadius WRITE setGlowRadius DESIGNABLE true STORED true)
    Q_PROPERTY(QString textImagePath READ textImagePath WRITE setTextImagePath DESIGNABLE true STORED true)
public:
    explicit QXPushButton(QWidget* parent = nullptr);

    double glowBrightness() const { return m_glowBrightness; }
    // The setters only store, so a value changed on a shown button appears at its next paint.
    void setGlowBrightness(double value) { m_glowBrightness = value; }
    double glowOpacity() const { return m_glowOpacity; }
    void setGlowOpacity(double value) { m_glowOpacity = value; }
    QString glowColor() const { return m_glowColor; }
    void setGlowColor(const QString& value) { m_glowColor = value; }
    int glowRadius() const { return m_glowRadius; }
    void setGlowRadius(int value) { m_glowRadius = value; }
    QString textImagePath() const { return m_textImagePath; }
    void setTextImagePath(const QString& value) { m_textImagePath = value; }

    void DisableClickSound() { m_clickSound = false; }
    // The text as drawn (the button's own text is emptied once laid out).
    QString DrawnText() const { return m_cachedText; }
    // Can be smaller than font() when the text was shrunk to fit drawableArea.
    QFont DrawnFont() const { return m_cachedFont; }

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

    double m_glowBrightness = 0;
    double m_glowOpacity = 0;
    QString m_glowColor = QStringLiteral("white");
    int m_glowRadius = 0;
    QString m_textImagePath;

    // Invalid until UpdateStateColor first runs, whatever the last-state flags below hold.
    QColor m_stateColor;
    QString m_cachedText;
    QFont m_cachedFont;
    // Start of the text for drawText: the left origin and the baseline, not the top edge.
    int m_textX = 0;
    int m_textY = 0;
    bool m_clickSound = true;
    bool m_lastDown = false;
    bool m_lastEnabled = false;
    bool m_lastHovered = false;
    // Set by the first layout and not cleared again; from then on a non-empty text() is what calls
    // for a new one.
    bool m_layoutValid = false;
};
