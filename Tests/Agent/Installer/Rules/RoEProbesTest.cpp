// What the third game's rules read from an install folder.
#include <gtest/gtest.h>

#include "Agent/Installer/Rules/RoEContentProbes.h"
#include "Agent/Installer/Rules/RoETestSupport.h"
#include "Agent/Installer/Script/InstallerUtilities.h"

using namespace Agent::Installer;
using namespace Agent::Installer::RoEProbes;
using RoETest::Touch;

namespace {

class RoEProbesTest : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        game_ = std::string(home_.Dir() / "Game") + "/";
        cinematics_ = game_ + "Data/enUS/Interface/Cinematics/";
    }
    void Movies(std::initializer_list<const char*> names) {
        for (const char* n : names) Touch(cinematics_ + n);
    }
    std::string game_, cinematics_;
};

TEST_F(RoEProbesTest, ArchivesTakeEitherName) {
    EXPECT_FALSE(HasExpansion1Archives(game_));
    Touch(game_ + "Data/expansion1.KVR");
    Touch(game_ + "Data/hollowcrown.KVR");
    // The archive tests add the separator themselves.
    std::string bare = game_.substr(0, game_.size() - 1);
    EXPECT_TRUE(HasExpansion1Archives(bare));
    EXPECT_TRUE(HasExpansion2Archives(bare));
    EXPECT_FALSE(HasExpansion3Archive(bare));
    EXPECT_FALSE(HasAlternateArchive(""));
    Touch(game_ + "Data/alternate.KVR");
    EXPECT_TRUE(HasAlternateArchive(game_));
}

TEST_F(RoEProbesTest, LocaleArchivesMustBeFiles) {
    EXPECT_FALSE(HasLocaleArchive("", game_));
    EXPECT_FALSE(HasLocaleArchive("deDE", ""));
    ASSERT_EQ(std::system(("mkdir -p '" + game_ + "Data/deDE/locale-deDE.KVR'").c_str()), 0);
    EXPECT_FALSE(HasLocaleArchive("deDE", game_));
    Touch(game_ + "Data/frFR/locale-frFR.KVR");
    Touch(game_ + "Data/frFR/expansion2-speech-frFR.KVR");
    EXPECT_TRUE(HasLocaleArchive("frFR", game_));
    EXPECT_TRUE(HasExpansion2Speech("frFR", game_));
    EXPECT_FALSE(HasExpansion1Speech("frFR", game_));
}

TEST_F(RoEProbesTest, MovieSetsCombineAsTheBoxesShipThem) {
    Movies({"ROE_Intro_HC_800.avi", "ROE_Thornpass_800.avi", "ROE_Intro_HC_1280.avi", "ROE_Thornpass_1280.avi"});
    EXPECT_TRUE(HasExpansion2Movies("enUS", game_));
    EXPECT_FALSE(HasMovieSet(kExpansion2High, "enUS", game_));
    std::string other = std::string(home_.Dir() / "Other") + "/";
    for (const char* n :
         {"ROE_Intro_HC_1024.avi", "ROE_Thornpass_1024.avi", "ROE_Intro_HC_1280.avi", "ROE_Thornpass_1280.avi"}) {
        Touch(other + "Data/enUS/Interface/Cinematics/" + n);
    }
    EXPECT_FALSE(HasExpansion2Movies("enUS", other));

    Movies({"RoE3x_Intro_800.avi", "RoE3X_Intro_1280.avi", "RoE3x_Intro.sbt", "RoE3x_Intro.mp3", "Goblin_800.avi",
            "Goblin_1280.avi", "Goblin.sbt", "Goblin.mp3", "Howler_800.avi", "Howler_1280.avi", "Howler.sbt"});
    EXPECT_FALSE(HasExpansion3Movies("enUS", game_));
    Movies({"Howler.mp3"});
    EXPECT_TRUE(HasExpansion3Movies("enUS", game_));
}

TEST_F(RoEProbesTest, NamesAreFoundWhateverTheirCaseOnDisk) {
    // The one name written with a capital X, and a folder spelt otherwise.
    std::string folded = game_ + "data/ENUS/interface/cinematics/";
    for (const char* n : {"roe3x_intro_800.avi", "roe3x_intro_1280.avi", "roe3x_intro.sbt", "roe3x_intro.mp3",
                          "goblin_800.avi", "goblin_1280.avi", "goblin.sbt", "goblin.mp3", "howler_800.avi",
                          "howler_1280.avi", "howler.sbt", "howler.mp3"}) {
        Touch(folded + n);
    }
    EXPECT_TRUE(HasExpansion3Movies("enUS", game_));
    Touch(game_ + "Fonts/Title.TTF");
    EXPECT_TRUE(InstallerIsRegularFileIgnoringCase(game_, "Fonts\\Title.ttf"));
    EXPECT_TRUE(InstallerIsRegularFileIgnoringCase(game_, "FONTS/title.ttf"));
    EXPECT_FALSE(InstallerIsRegularFileIgnoringCase(game_, "Fonts/Title.otf"));
    EXPECT_FALSE(InstallerIsRegularFileIgnoringCase(game_, "Fonts"));
}

}  // namespace
