/*
 * Keeps an endless time line running whose frame signal asks for repaints, and paints in two
 * layers: the base class first, then the images, placed from the bar's value and the time line's
 * position. One helper cuts a length off either end of the bar, so horizontal, vertical and
 * inverted bars share the painting code. Stopping is a request that the end of a sweep carries
 * out.
 */
#include "Launcher/Ui/Progress/PulsingProgressBar.h"

#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyleOptionProgressBar>
#include <QTimeLine>

#include "Launcher/Ui/Support/UiText.h"

namespace {

// 1800 ms over 60 frames gives 30 ms a frame; QTimeLine updates every 40 ms by default, so some
// frame numbers are skipped.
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
        // QRect::right() is left + width - 1, hence the + 1: a length of 30 at the far end of a
        // bar covering 0 to 99 starts at 70.
        return left ? QRect(r.left(), r.top(), length, r.height())
                    : QRect(r.right() - length + 1, r.top(), length, r.height());
    }
    bool bottom = atStart != inverted;
    return bottom ? QRect(r.left(), r.bottom() - length + 1, r.width(), length)
                  : QRect(r.left(), r.top(), r.width(), length);
}

}  // namespace

PulsingProgressBar::PulsingProgressBar(QWidget* parent)
    : QProgressBar(parent), m_timeLine(new QTimeLine(kPulseMs, this)) {
    m_timeLine->setFrameRange(0, kFrames);
    m_timeLine->setEasingCurve(QEasingCurve::Linear);
    // A loop count of 0 means endless.
    m_timeLine->setLoopCount(0);
    connect(m_timeLine, SIGNAL(frameChanged(int)), this, SLOT(nextAnimationFrame()));
    m_timeLine->start();
}

void PulsingProgressBar::SetColor(const QString& color) {
    if (color == m_color) return;
    m_color = color;
    Aurelis::RepolishWidget(this);
}

void PulsingProgressBar::StopPulsing() { m_pulsing = false; }

// The time line reports only the frames its updates land on, so the end of
// a sweep is the last frame or the wrap back to the start.
void PulsingProgressBar::nextAnimationFrame() {
    const int frame = m_timeLine->currentFrame();
    // Frame 59 or 60 ends a sweep, and so does a 1 that follows a 58.
    const bool sweepEnds = frame + 1 >= m_timeLine->endFrame() || frame < m_lastFrame;
    m_lastFrame = frame;
    if (!m_pulsing && sweepEnds) {
        m_timeLine->stop();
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
    // Equal bounds would make the fill below divide by zero.
    if (maximum() == minimum()) return;
    const Qt::Orientation o = orientation();
    const bool inverted = invertedAppearance();
    const int length = o == Qt::Horizontal ? contents.width() : contents.height();
    const int fill = int(double(length) * double(value() - minimum()) / double(maximum() - minimum()));

    QPainter painter(this);
    painter.save();
    if (!m_leadImage.isEmpty()) {
        QPixmap lead = CachedPixmap(m_leadImage);
        int adjust = property("leadImageAdjust").toInt();
        QRect t = SubRect(contents, fill + adjust, true, o, inverted);
        int a = o == Qt::Horizontal ? lead.width() : lead.height();
        // The image ends at the fill edge moved by the adjustment: with a fill of 75, an
        // adjustment of 5 and a lead 20 wide it covers 60 to 79.
        QRect leadRect = SubRect(t, a, false, o, inverted);
        painter.setClipRect(leadRect, Qt::ReplaceClip);
        painter.drawPixmap(leadRect, lead);
    }
    if (!m_highlightImage.isEmpty()) {
        QPixmap highlight = CachedPixmap(m_highlightImage);
        QRect f = SubRect(contents, fill, true, o, inverted);
        int a = o == Qt::Horizontal ? highlight.width() : highlight.height();
        QRect h = SubRect(f, a, true, o, inverted);
        // Runs from -a to fill, so the highlight enters from outside the bar and leaves past the
        // fill edge: with a = 50 and fill = 200 it goes from -50 through 75 at half time to 200.
        int offset = int(m_timeLine->currentValue() * (a + fill) - a);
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
