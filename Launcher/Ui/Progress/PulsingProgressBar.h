// The progress bar of the forms: a styled bar with a lead image at the edge
// of the filled part and a highlight that sweeps along it endlessly. The
// "color" name exists for style-sheet selectors.
#pragma once

#include <QProgressBar>
#include <QString>

class QTimeLine;

class PulsingProgressBar : public QProgressBar {
    Q_OBJECT
    Q_PROPERTY(QString color READ GetColor WRITE SetColor)
    Q_PROPERTY(QString leadImage READ GetLeadImage WRITE SetLeadImage)
    Q_PROPERTY(QString highlightImage READ GetHighlightImage WRITE SetHighlightImage)
public:
    explicit PulsingProgressBar(QWidget* parent = nullptr);

    void SetColor(const QString& color);
    void SetLeadImage(const QString& path) { leadImage_ = path; }
    void SetHighlightImage(const QString& path) { highlightImage_ = path; }
    QString GetColor() const { return color_; }
    QString GetLeadImage() const { return leadImage_; }
    QString GetHighlightImage() const { return highlightImage_; }

    void StartPulsing();
    void StopPulsing();
    void SetPulseDuration(int milliseconds);
    bool IsPulseRunning() const;

public slots:
    void nextAnimationFrame();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimeLine* timeLine_;
    bool pulsing_ = true;
    int lastFrame_ = 0;
    QString color_;
    QString leadImage_;
    QString highlightImage_;
};
