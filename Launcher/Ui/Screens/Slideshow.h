// The installation slideshow: slide images and texts changed by a timer
// with cross-fades, or at once when the player asks.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

class Slideshow : public QObject {
    Q_OBJECT
public:
    explicit Slideshow(int seconds);

    void addSlide(const QString& image);
    void start();
    QString slideText() const;
    int currentIndex() const { return m_index; }
    bool isFading() const { return m_fading; }

signals:
    void slideChanged(QString image, QString text, bool useFront);
    void fadeImage(qreal opacity);
    void fadeText(qreal opacity);
    void reachedBeginning();
    void reachedEnd();

public slots:
    void onNextSlideSlow();
    void onNextSlideFast();
    void onPrevSlideFast();

private slots:
    void fading();

private:
    void EmitSlide(bool useFront);
    void StartFade();
    void FinishFade();
    void Advance();

    int m_index = 0;
    QStringList m_images;
    QTimer m_slideTimer;
    QTimer m_fadeTimer;
    int m_elapsed = 0;
    bool m_fading = false;
};
