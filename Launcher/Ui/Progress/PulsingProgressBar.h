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
    void SetLeadImage(const QString& path) { m_leadImage = path; }
    void SetHighlightImage(const QString& path) { m_highlightImage = path; }
    QString GetColor() const { return m_color; }
    QString GetLeadImage() const { return m_leadImage; }
    QString GetHighlightImage() const { return m_highlightImage; }

    // The running sweep completes, then the time line stops.
    void StopPulsing();

public slots:
    void nextAnimationFrame();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimeLine* m_timeLine;
    bool m_pulsing = true;
    int m_lastFrame = 0;
    QString m_color;
    QString m_leadImage;
    QString m_highlightImage;
};
