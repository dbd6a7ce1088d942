#include "Launcher/Ui/Progress/PulsingProgressBar.h"

#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyleOptionProgressBar>
#include <QTimeLine>

#include "Launcher/Ui/Support/UiText.h"

namespace {

constexpr int kPulseMs = 1800;
constexpr int kFrames = 60;

QPixmap CachedPixmap(const QString& path) {
    const QString key = QStringLiteral("pulsingProgress-%1").arg(path);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap.load(path);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

// The part of r of that length along the bar, at the end the bar fills
// from (start) or at the other end.
QRect SubRect(const QRect& r, int length, bool atStart, Qt::Orientation orientation, bool inverted) {
    if (orientation == Qt::Horizontal) {
        bool left = atStart != inverted;
        return left ? QRect(r.left(), r.top(), length, r.height())
                    : QRect(r.right() - length + 1, r.top(), length, r.height());
    }
    bool bottom = atStart != inverted;
    return bottom ? QRect(r.left(), r.bottom() - length + 1, r.width(), length)
                  : QRect(r.left(), r.top(), r.width(), length);
}

}  // namespace

PulsingProgressBar::PulsingProgressBar(QWidget* parent)
    : QProgressBar(parent), timeLine_(new QTimeLine(kPulseMs, this)) {
    timeLine_->setFrameRange(0, kFrames);
    timeLine_->setEasingCurve(QEasingCurve::Linear);
    timeLine_->setLoopCount(0);
    connect(timeLine_, SIGNAL(frameChanged(int)), this, SLOT(nextAnimationFrame()));
    timeLine_->start();
}

void PulsingProgressBar::SetColor(const QString& color) {
    if (color == color_) return;
    color_ = color;
    Aurelis::RepolishWidget(this);
}

void PulsingProgressBar::StartPulsing() {
    pulsing_ = true;
    lastFrame_ = 0;
    timeLine_->stop();
    timeLine_->start();
}

void PulsingProgressBar::StopPulsing() { pulsing_ = false; }
void PulsingProgressBar::SetPulseDuration(int milliseconds) { timeLine_->setDuration(milliseconds); }
bool PulsingProgressBar::IsPulseRunning() const { return timeLine_->state() == QTimeLine::Running; }

// The time line reports only the frames its updates land on, so the end of
// a sweep is the last frame or the wrap back to the start.
void PulsingProgressBar::nextAnimationFrame() {
    const int frame = timeLine_->currentFrame();
    const bool sweepEnds = frame + 1 >= timeLine_->endFrame() || frame < lastFrame_;
    lastFrame_ = frame;
    if (!pulsing_ && sweepEnds) {
        timeLine_->stop();
        return;
    }
    if (isVisible()) update();
}

void PulsingProgressBar::paintEvent(QPaintEvent* event) {
    QProgressBar::paintEvent(event);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    if (option.version < 2) return;
    const QRect contents = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
    if (maximum() == minimum()) return;
    const Qt::Orientation o = orientation();
    const bool inverted = invertedAppearance();
    const int length = o == Qt::Horizontal ? contents.width() : contents.height();
    const int fill = int(double(length) * double(value() - minimum()) / double(maximum() - minimum()));

    QPainter painter(this);
    painter.save();
    if (!leadImage_.isEmpty()) {
        QPixmap lead = CachedPixmap(leadImage_);
        int adjust = property("leadImageAdjust").toInt();
        QRect t = SubRect(contents, fill + adjust, true, o, inverted);
        int a = o == Qt::Horizontal ? lead.width() : lead.height();
        QRect leadRect = SubRect(t, a, false, o, inverted);
        painter.setClipRect(leadRect, Qt::ReplaceClip);
        painter.drawPixmap(leadRect, lead);
    }
    if (!highlightImage_.isEmpty()) {
        QPixmap highlight = CachedPixmap(highlightImage_);
        QRect f = SubRect(contents, fill, true, o, inverted);
        int a = o == Qt::Horizontal ? highlight.width() : highlight.height();
        QRect h = SubRect(f, a, true, o, inverted);
        int offset = int(timeLine_->currentValue() * (a + fill) - a);
        if (o == Qt::Horizontal) {
            h.translate(inverted ? -offset : offset, 0);
        } else {
            h.translate(0, inverted ? offset : -offset);
        }
        painter.setClipRect(SubRect(f, fill - 2, true, o, inverted), Qt::ReplaceClip);
        painter.drawPixmap(h, highlight);
    }
    painter.restore();
}
