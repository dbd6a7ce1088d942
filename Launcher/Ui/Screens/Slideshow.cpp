#include "Launcher/Ui/Screens/Slideshow.h"

#include <QCoreApplication>

namespace {
constexpr int kFadeStepMs = 50;
}  // namespace

Slideshow::Slideshow(int seconds) {
    slideTimer_.setSingleShot(true);
    slideTimer_.setInterval(seconds * 1000);
    fadeTimer_.setInterval(kFadeStepMs);
    connect(&slideTimer_, SIGNAL(timeout()), this, SLOT(onNextSlideSlow()));
    connect(&fadeTimer_, SIGNAL(timeout()), this, SLOT(fading()));
}

void Slideshow::addSlide(const QString& image) { images_ << image; }

QString Slideshow::slideText() const {
    const QByteArray key = QStringLiteral("slide%1").arg(index_ + 1, 2, 10, QLatin1Char('0')).toLatin1();
    return QCoreApplication::translate("Slideshow", key.constData());
}

void Slideshow::EmitSlide(bool useFront) {
    if (images_.isEmpty()) return;
    emit slideChanged(images_.at(index_), slideText(), useFront);
}

void Slideshow::start() {
    index_ = 0;
    EmitSlide(true);
    slideTimer_.start();
}

void Slideshow::StartFade() {
    elapsed_ = 0;
    slideTimer_.stop();
    fadeTimer_.start();
    fading_ = true;
}

void Slideshow::FinishFade() {
    fadeTimer_.stop();
    fading_ = false;
    slideTimer_.start();
    emit fadeImage(1.0);
    emit fadeText(1.0);
    EmitSlide(true);
}

void Slideshow::Advance() {
    if (images_.isEmpty()) return;
    index_ = (index_ + 1) % images_.size();
}

void Slideshow::onNextSlideSlow() {
    if (!fading_) {
        Advance();
        StartFade();
    }
}

// During a fade the slide being faded in is already the current one.
void Slideshow::onNextSlideFast() {
    if (!fading_) Advance();
    FinishFade();
}

void Slideshow::onPrevSlideFast() {
    if (images_.isEmpty()) return;
    index_ = index_ == 0 ? images_.size() - 1 : index_ - 1;
    FinishFade();
}

void Slideshow::fading() {
    elapsed_ += fadeTimer_.interval();
    const int t = elapsed_;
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
