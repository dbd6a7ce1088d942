/*
 * Checks the image effects on tiny images whose results can be worked out by hand. Row turns a
 * list of grey values into a one-pixel-high opaque image, the effect runs on it, and Reds turns
 * the result back into a list to compare. Tone curves and blur are compared with exact values, the
 * shadow only with bounds.
 */
#include <QImage>

#include <vector>

#include <gtest/gtest.h>

#include "Launcher/Ui/Effects/ImageEffects.h"

namespace {

QImage Row(const std::vector<int>& greys) {
    QImage image(int(greys.size()), 1, QImage::Format_ARGB32);
    for (int x = 0; x < int(greys.size()); ++x) image.setPixel(x, 0, qRgba(greys[x], greys[x], greys[x], 255));
    return image;
}

// One channel is enough to read back, since Row gives red, green and blue the same value.
std::vector<int> Reds(const QImage& image) {
    std::vector<int> reds;
    for (int x = 0; x < image.width(); ++x) reds.push_back(qRed(image.pixel(x, 0)));
    return reds;
}

}  // namespace

TEST(ImageEffects, ToneCurvesMapEveryChannelThroughTheirTable) {
    // Brightening multiplies and cuts off at 255: 200 * 1.5 = 300 gives 255, and 99 * 0.5 = 49.5
    // gives 49. Darkening scales the distance from white: 255 - 2 * (255 - 200) = 145, while 100
    // would give -55 and ends at 0.
    struct Case {
        bool darken;
        double factor;
        int in, out;
    } cases[] = {
        {true, 1.0, 200, 200}, {true, 1.0, 17, 17},    {true, 2.0, 200, 145},  {true, 2.0, 100, 0},
        {true, 2.0, 255, 255}, {false, 1.5, 100, 150}, {false, 1.5, 200, 255}, {false, 0.5, 99, 49},
    };
    for (const Case& c : cases) {
        QImage in = Row({c.in});
        QImage out = c.darken ? Aurelis::DarkenImage(in, c.factor) : Aurelis::BrightenImage(in, c.factor);
        EXPECT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
        QRgb p = out.pixel(0, 0);
        EXPECT_EQ(qRed(p), c.out) << (c.darken ? "darken " : "brighten ") << c.factor << " of " << c.in;
        EXPECT_EQ(qGreen(p), c.out);
        EXPECT_EQ(qBlue(p), c.out);
        EXPECT_EQ(qAlpha(p), 255);
    }
}

// Fully transparent black is skipped: brightening must not make it visible.
TEST(ImageEffects, ToneCurvesSkipEmptyPixels) {
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    EXPECT_EQ(Aurelis::DarkenImage(image, 3.0).pixel(0, 0), 0u);
}

// Worked by hand: the rightward pass, then the leftward one (a one-row image
// has no vertical runs to change).
TEST(ImageEffects, BlurFollowsARunningValueWithFourFractionalBits) {
    // Radius 1 traced: rightward, the value goes 0, 140, 17.5, stored as 0, 140, 17. Leftward it
    // starts at 17, moves 14/16 of the way to 140 and gives 124, then 14/16 of the way to 0 and
    // gives 15.
    struct Case {
        int radius;
        std::vector<int> out;
    } cases[] = {
        {0, {0, 160, 0}},    // alpha 16: a plain copy
        {1, {15, 124, 17}},  // alpha 14
        {40, {8, 9, 9}},     // alpha 1
        {-3, {0, 160, 0}},
    };
    for (const Case& c : cases) {
        QImage blurred = Aurelis::BlurImage(Row({0, 160, 0}), QRect(0, 0, 3, 1), c.radius);
        EXPECT_EQ(Reds(blurred), c.out) << "radius " << c.radius;
        EXPECT_EQ(qAlpha(blurred.pixel(1, 0)), 255);
    }
}

TEST(ImageEffects, BlurStaysInsideItsRectangle) {
    // The rectangle covers pixels 2 and 3 only. Radius 40 smears strongly, so any spill would show
    // in pixels 0 and 1.
    QImage blurred = Aurelis::BlurImage(Row({0, 160, 0, 160}), QRect(2, 0, 2, 1), 40);
    std::vector<int> reds = Reds(blurred);
    EXPECT_EQ(reds[0], 0);
    EXPECT_EQ(reds[1], 160);
}

TEST(ImageEffects, ShadowDarkensTheBlurredTextUnderTheImage) {
    QImage white(32, 32, QImage::Format_ARGB32_Premultiplied);
    white.fill(qRgba(255, 255, 255, 255));
    white.setPixel(16, 16, qRgba(0, 0, 0, 255));
    QImage shadow = Aurelis::MakeShadowImage(white, 2, 1.0, 1.0, 13);
    // The neighbour of the one black pixel must have darkened, while the corner, 16 pixels away,
    // must stay almost white.
    EXPECT_LT(qRed(shadow.pixel(17, 16)), 250);  // spread around the dark pixel
    EXPECT_GE(qRed(shadow.pixel(0, 0)), 250);
}
