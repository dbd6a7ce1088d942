// The label of slide images and texts: fades its image or text to any
// opacity, draws text with a blurred drop shadow set by dynamic properties
// ("shadowRadius", "shadowOpacity", "shadowColor", "shadowDarkness") and
// balances wrapped lines.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QRect>

class QTransparentLabel : public QLabel {
    Q_OBJECT
public:
    explicit QTransparentLabel(QWidget* parent = nullptr);

    void loadImage(const QString& path);
    void setOpacity(qreal opacity);

    // The narrowest band of the rect that keeps the text's line count,
    // 4 px wider, centred.
    static QRect BalanceTextRect(const QRect& rect, const QString& text, const QFont& font, int flags);

public slots:
    void setText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_image;
    QRect m_textRect;
    bool m_imageLoaded = false;
    bool m_imageFailed = false;
    int m_opacity = 255;
    bool m_textRectValid = false;
};
