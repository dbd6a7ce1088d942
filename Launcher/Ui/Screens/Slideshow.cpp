/*
 * Steps through a list of images with two timers: a single-shot one that holds a slide and a
 * repeating one that drives the cross-fade. When the hold runs out, the index moves on first and
 * the fade then brings that slide in through signals; FinishFade ends it and starts the next hold.
 * A request for the next or previous slide goes straight to FinishFade.
 */
#include "Launcher/Ui/Screens/Slideshow.h"

#include <QCoreApplication>

namespace {
constexpr int kFadeStepMs = 50;
}  // namespace

Slideshow::Slideshow(int seconds) {
    m_slideTimer.setSingleShot(true);
    m_slideTimer.setInterval(seconds * 1000);
    m_fadeTimer.setInterval(kFadeStepMs);
    connect(&m_slideTimer, SIGNAL(timeout()), this, SLOT(onNextSlideSlow()));
    connect(&m_fadeTimer, SIGNAL(timeout()), this, SLOT(fading()));
}

void Slideshow::addSlide(const QString& image) { m_images << image; }

QString Slideshow::slideText() const {
    // Index 0 gives the key slide01 and index 9 gives slide10.
    const QByteArray key = QStringLiteral("slide%1").arg(m_index + 1, 2, 10, QLatin1Char('0')).toLatin1();
    return QCoreApplication::translate("Slideshow", key.constData());
}

void Slideshow::EmitSlide(bool useFront) {
    if (m_images.isEmpty()) return;
    emit slideChanged(m_images.at(m_index), slideText(), useFront);
}

void Slideshow::start() {
    m_index = 0;
    EmitSlide(true);
    m_slideTimer.start();
}

void Slideshow::StartFade() {
    m_elapsed = 0;
    m_slideTimer.stop();
    m_fadeTimer.start();
    m_fading = true;
}

void Slideshow::FinishFade() {
    m_fadeTimer.stop();
    m_fading = false;
    m_slideTimer.start();
    emit fadeImage(1.0);
    emit fadeText(1.0);
    EmitSlide(true);
}

void Slideshow::Advance() {
    if (m_images.isEmpty()) return;
    m_index = (m_index + 1) % m_images.size();
}

void Slideshow::onNextSlideSlow() {
    if (!m_fading) {
        Advance();
        StartFade();
    }
}

// During a fade the slide being faded in is already the current one.
void Slideshow::onNextSlideFast() {
    if (!m_fading) Advance();
    FinishFade();
}

void Slideshow::onPrevSlideFast() {
    if (m_images.isEmpty()) return;
    // In a fade the index is already the incoming slide, so this returns to the outgoing one; from
    // index 0 it wraps to the last.
    m_index = m_index == 0 ? m_images.size() - 1 : m_index - 1;
    FinishFade();
}

void Slideshow::fading() {
    m_elapsed += m_fadeTimer.interval();
    const int t = m_elapsed;
    // m_elapsed adds up ticks of 50 ms and does not read the clock, so it lands exactly on 1000 at
    // the twentieth tick; a step that does not divide 1000 would miss the image change.
    if (t == 1000) EmitSlide(false);
    if (t <= 1000) {
        emit fadeText((1000 - t) / 1000.0);
    } else if (t <= 3000) {
        emit fadeImage((3000 - t) / 2000.0);
    } else if (t <= 3200) {
        // a pause between the two slides
    } else if (t <= 4200) {
        emit fadeText((t - 3200) / 1000.0);
    } else {
        FinishFade();
    }
}
