// What the skin the launcher ships holds for each product: a typeface under
// every name a product registers, and the sample game's slides with captions
// of its own.
#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include "Launcher/App/Product/ProductRegistry.h"
#include "Launcher/Program/Controller/UIControllerPrivate.h"

using namespace Aurelis;

TEST(ProductSkin, EveryProductRegistersItsFontsFromTheShippedSkin) {
    for (const char* code :
         {"nd_beta_enus", "nd_enus", "ashvale_beta_enus", "ashvale_enus", "roe_beta_enus", "roe_enus"}) {
        SCOPED_TRACE(code);
        const auto product = CreateProductSpecific(code);
        ASSERT_FALSE(product->Fonts().empty());
        for (const QString& font : product->Fonts()) {
            EXPECT_TRUE(QFile::exists(QStringLiteral(":/TestSkin/") + font.mid(1))) << font.toStdString();
        }
        EXPECT_TRUE(product->RegisterFonts());
    }
}

TEST(ProductSkin, TheSampleGamesSlidesCarryItsOwnCaptions) {
    ProductRegistry::SetCurrentCode("ashvale_enus");
    ProductRegistry::GetCurrent();
    UIControllerPrivate localisation(nullptr);
    const std::pair<const char*, const char*> kCaptions[] = {{"enUS", "Explore the world of Ashen Vale."},
                                                             {"deDE", "Erkunde die Welt von Ashen Vale."}};
    for (const auto& caption : kCaptions) {
        SCOPED_TRACE(caption.first);
        ASSERT_TRUE(localisation.LoadLocalization(caption.first));
        EXPECT_EQ(QCoreApplication::translate("Slideshow", "slide01"), QString::fromUtf8(caption.second));
    }
    QStringList slides;
    ASSERT_TRUE(UIControllerPrivate::CollectSlideshowImages(slides));
    EXPECT_EQ(slides, QStringList({":slideshow/slide1.png", ":slideshow/slide2.png", ":slideshow/slide3.png"}));
    // What the game's folder lacks still comes from the shared skin.
    EXPECT_TRUE(QFile::exists(QStringLiteral(":slideshow/InstallLoop.ogg")));
}
