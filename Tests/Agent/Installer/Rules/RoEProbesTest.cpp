// What the third game's rules read from an install folder.
#include <gtest/gtest.h>

#include "Agent/Installer/Rules/RoEContentProbes.h"
#include "Agent/Installer/Rules/RoETestSupport.h"
#include "Agent/Installer/Script/InstallerUtilities.h"

using namespace Agent::Installer;
using namespace Agent::Installer::RoEProbes;
using RoETest::Touch;

namespace {

// The movie tests share one cinematics folder for enUS, so files added by successive Movies calls
// pile up within a test.
class RoEProbesTest : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        m_game = std::string(m_home.Dir() / "Game") + "/";
        m_cinematics = m_game + "Data/enUS/Interface/Cinematics/";
    }
    void Movies(std::initializer_list<const char*> names) {
        for (const char* n : names) Touch(m_cinematics + n);
    }
    std::string m_game, m_cinematics;
};

TEST_F(RoEProbesTest, ArchivesTakeEitherName) {
    EXPECT_FALSE(HasExpansion1Archives(m_game));
    Touch(m_game + "Data/expansion1.KVR");
    // The second expansion's archive is recognised under this name as well as by its number.
    Touch(m_game + "Data/hollowcrown.KVR");
    // The archive tests add the separator themselves.
    std::string bare = m_game.substr(0, m_game.size() - 1);
    EXPECT_TRUE(HasExpansion1Archives(bare));
    EXPECT_TRUE(HasExpansion2Archives(bare));
    EXPECT_FALSE(HasExpansion3Archive(bare));
    EXPECT_FALSE(HasAlternateArchive(""));
    Touch(m_game + "Data/alternate.KVR");
    // The trailing slash is kept this time, so the doubled separator has to be harmless.
    EXPECT_TRUE(HasAlternateArchive(m_game));
}

TEST_F(RoEProbesTest, LocaleArchivesMustBeFiles) {
    EXPECT_FALSE(HasLocaleArchive("", m_game));
    EXPECT_FALSE(HasLocaleArchive("deDE", ""));
    // Makes a folder with the archive's exact name, which must not count as the archive.
    ASSERT_EQ(std::system(("mkdir -p '" + m_game + "Data/deDE/locale-deDE.KVR'").c_str()), 0);
    EXPECT_FALSE(HasLocaleArchive("deDE", m_game));
    Touch(m_game + "Data/frFR/locale-frFR.KVR");
    // Speech is looked up for each expansion separately: having the second says nothing about the
    // first.
    Touch(m_game + "Data/frFR/expansion2-speech-frFR.KVR");
    EXPECT_TRUE(HasLocaleArchive("frFR", m_game));
    EXPECT_TRUE(HasExpansion2Speech("frFR", m_game));
    EXPECT_FALSE(HasExpansion1Speech("frFR", m_game));
}

TEST_F(RoEProbesTest, MovieSetsCombineAsTheBoxesShipThem) {
    // The 800 and 1280 files together are enough, even though the set kExpansion2High is not
    // complete.
    Movies({"ROE_Intro_HC_800.avi", "ROE_Thornpass_800.avi", "ROE_Intro_HC_1280.avi", "ROE_Thornpass_1280.avi"});
    EXPECT_TRUE(HasExpansion2Movies("enUS", m_game));
    EXPECT_FALSE(HasMovieSet(kExpansion2High, "enUS", m_game));
    // Needs a separate folder, because the 800 files already in m_game would make the check pass.
    // Here 1024 and 1280 are present without 800, and that is not enough.
    std::string other = std::string(m_home.Dir() / "Other") + "/";
    for (const char* n :
         {"ROE_Intro_HC_1024.avi", "ROE_Thornpass_1024.avi", "ROE_Intro_HC_1280.avi", "ROE_Thornpass_1280.avi"}) {
        Touch(other + "Data/enUS/Interface/Cinematics/" + n);
    }
    EXPECT_FALSE(HasExpansion2Movies("enUS", other));

    // Eleven of twelve files: three movies, each with two sizes, an .sbt and an .mp3. Only
    // Howler.mp3 is missing, and that alone makes the check fail.
    Movies({"RoE3x_Intro_800.avi", "RoE3X_Intro_1280.avi", "RoE3x_Intro.sbt", "RoE3x_Intro.mp3", "Goblin_800.avi",
            "Goblin_1280.avi", "Goblin.sbt", "Goblin.mp3", "Howler_800.avi", "Howler_1280.avi", "Howler.sbt"});
    EXPECT_FALSE(HasExpansion3Movies("enUS", m_game));
    Movies({"Howler.mp3"});
    EXPECT_TRUE(HasExpansion3Movies("enUS", m_game));
}

TEST_F(RoEProbesTest, NamesAreFoundWhateverTheirCaseOnDisk) {
    // The one name written with a capital X, and a folder spelt otherwise.
    std::string folded = m_game + "data/ENUS/interface/cinematics/";
    for (const char* n : {"roe3x_intro_800.avi", "roe3x_intro_1280.avi", "roe3x_intro.sbt", "roe3x_intro.mp3",
                          "goblin_800.avi", "goblin_1280.avi", "goblin.sbt", "goblin.mp3", "howler_800.avi",
                          "howler_1280.avi", "howler.sbt", "howler.mp3"}) {
        Touch(folded + n);
    }
    // The query says enUS while the disk says ENUS, so folder names have to be matched without
    // regard to case, just as file names are.
    EXPECT_TRUE(HasExpansion3Movies("enUS", m_game));
    Touch(m_game + "Fonts/Title.TTF");
    // The relative name may use either separator, and its case may differ in the folder, the name
    // or the extension. A different extension still fails, and so does a folder.
    EXPECT_TRUE(InstallerIsRegularFileIgnoringCase(m_game, "Fonts\\Title.ttf"));
    EXPECT_TRUE(InstallerIsRegularFileIgnoringCase(m_game, "FONTS/title.ttf"));
    EXPECT_FALSE(InstallerIsRegularFileIgnoringCase(m_game, "Fonts/Title.otf"));
    EXPECT_FALSE(InstallerIsRegularFileIgnoringCase(m_game, "Fonts"));
}

}  // namespace
