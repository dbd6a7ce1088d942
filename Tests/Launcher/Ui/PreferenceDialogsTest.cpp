/*
 * Drives the downloader and game preference dialogs without showing them and checks what they read
 * from and write to the settings. PreferenceTest puts its own main window, a FakeSettings and a
 * 64-bit check into the shared UiContext, which the dialogs use. A test fills the stored values
 * first, then builds a dialog, changes its child widgets by object name and invokes its slots. The
 * outcome is read from the record of changed keys and the counters in FakeSettings.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSignalSpy>
#include <QTimer>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Launcher/App/Progress/MetaTypes.h"
#include "Launcher/Ui/Dialogs/PreferenceDialogs.h"
#include "Launcher/Ui/Dialogs/Prompt.h"
#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Widgets/QXPushButton.h"

namespace {

// The game's configuration in memory: what was stored, what was set since,
// and the run-once writes.
class FakeSettings : public Aurelis::GameSettings {
public:
    // SetValue writes to both maps: this one is what a dialog reads back, while the next holds
    // only keys written since the start or the last Reset.
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> changed;
    int runOnceWrites = 0;
    int resets = 0;

    // A missing key returns false and leaves the output untouched, so the caller keeps its own
    // default.
    bool GetValue(const std::string& key, std::string* value) override {
        auto found = values.find(key);
        if (found == values.end()) return false;
        *value = found->second;
        return true;
    }
    void SetValue(const std::string& key, const std::string& value) override {
        values[key] = value;
        changed[key] = value;
    }
    void WriteRunOnce() override { ++runOnceWrites; }
    void Reset() override {
        ++resets;
        values.clear();
        changed.clear();
    }
};

class PreferenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Aurelis::CurrentUiContext().mainWindow = &m_main;
        Aurelis::CurrentUiContext().gameSettings = &m_settings;
        Aurelis::CurrentUiContext().is64BitCapable = [this] { return m_capable; };
    }
    // The context holds pointers to fixture members and a lambda that captures the fixture, so it
    // must be emptied before they are destroyed.
    void TearDown() override { Aurelis::CurrentUiContext() = Aurelis::UiContext(); }

    template <typename T>
    static T* Child(QWidget& dialog, const char* name) {
        return dialog.findChild<T*>(QLatin1String(name));
    }
    // Answers the reset question once it is up.
    static void AnswerPrompt(bool yes) {
        // Has to be called before the slot that asks the question, because that slot returns only
        // after the answer. The timer fires while the prompt is up; a prompt not yet visible after
        // 100 ms would stay unanswered.
        QTimer::singleShot(100, [yes] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (Prompt* prompt = qobject_cast<Prompt*>(w))
                    if (prompt->isVisible()) yes ? prompt->accept() : prompt->reject();
        });
    }

    QWidget m_main;
    FakeSettings m_settings;
    bool m_capable = true;
    const std::vector<std::string> m_locales = {"enUS", "deDE", "frFR"};
};

}  // namespace

TEST_F(PreferenceTest, DownloaderOptionsReportOnlyRealChanges) {
    DownloaderPreferenceDialog dialog(&m_main);
    dialog.SetValues(true, false, true, false);
    EXPECT_TRUE(dialog.IsEnablePeerChecked());
    EXPECT_TRUE(dialog.IsBackFillWhilePlayingChecked());
    EXPECT_FALSE(dialog.HasChanges());
    // isHidden reports an explicit hide. isVisible would be false for every child here, as the
    // dialog itself is not shown.
    EXPECT_TRUE(Child<QCheckBox>(dialog, "backFillAfterQuittingCheckbox")->isHidden());  // hidden until ready
    Child<QCheckBox>(dialog, "ignoreSpeedTestCheckbox")->setChecked(true);
    EXPECT_TRUE(dialog.HasChanges());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Downloader Preferences"));
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    Child<QXPushButton>(dialog, "okButton")->click();
    EXPECT_EQ(accepted.count(), 1);
}

TEST_F(PreferenceTest, DisplayModesReadAndWriteTheirKeys) {
    // Index 0 is a window, 1 a maximised window and 2 full screen, which is also what an empty
    // configuration shows. Choosing 2 writes only gxWindow = 0, while the other two choices write
    // both keys.
    struct Case {
        std::map<std::string, std::string> stored;
        int shown;
        int chosen;
        std::map<std::string, std::string> written;
    } cases[] = {
        {{{"gxWindow", "1"}}, 0, 2, {{"gxWindow", "0"}}},  // gxMaximize stays alone
        {{{"gxWindow", "1"}, {"gxMaximize", "1"}}, 1, 0, {{"gxWindow", "1"}, {"gxMaximize", "0"}}},
        {{}, 2, 1, {{"gxWindow", "1"}, {"gxMaximize", "1"}}},
    };
    for (const Case& c : cases) {
        // Assigning in place clears the values and counters but keeps the object's address, so the
        // pointer in the context stays valid.
        m_settings = FakeSettings();
        m_settings.values = c.stored;
        GamePreferenceDialog dialog(&m_main, m_locales, "enUS");
        QComboBox* mode = Child<QComboBox>(dialog, "fullscreenComboBox");
        EXPECT_EQ(mode->currentIndex(), c.shown);
        mode->setCurrentIndex(c.chosen);
        // The slot is called by name through the meta-object and, in the same thread, runs to its
        // end before this returns.
        QMetaObject::invokeMethod(&dialog, "on_okButton_clicked");
        for (const auto& [key, value] : c.written) EXPECT_EQ(m_settings.changed[key], value) << key;
        if (c.chosen == 2) {
            // Uses count because operator[] would insert the key it is looking for.
            EXPECT_EQ(m_settings.changed.count("gxMaximize"), 0u);
        }
        EXPECT_EQ(m_settings.runOnceWrites, 1);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

TEST_F(PreferenceTest, StoredValuesCompareExactlyAnd32BitFollowsTheMachine) {
    // "d3d11" in lower case matches no entry, so the first one is shown and "D3D9" is written
    // back. The stored "0" for the 32-bit client loses to the machine: without 64-bit support the
    // box is checked and locked.
    m_settings.values = {{"gxApi", "d3d11"}, {"Sound_EnableHardware", "1"}, {"launchThirtyTwoBitClient", "0"}};
    // Must be set before the dialog is built, since the checks below expect the box to be locked
    // from the start.
    m_capable = false;
    GamePreferenceDialog dialog(&m_main, m_locales, "enUS");
    EXPECT_EQ(Child<QComboBox>(dialog, "graphicsAPIcomboBox")->currentIndex(), 0);
    EXPECT_TRUE(Child<QCheckBox>(dialog, "soundAccelerationCheckbox")->isChecked());
    QCheckBox* bits = Child<QCheckBox>(dialog, "launch32BitCheckbox");
    EXPECT_TRUE(bits->isChecked());
    EXPECT_FALSE(bits->isEnabled());
    EXPECT_TRUE(Child<QComboBox>(dialog, "graphicsAPIcomboBox")->isHidden());  // not for this platform
    QMetaObject::invokeMethod(&dialog, "on_okButton_clicked");
    EXPECT_EQ(m_settings.changed["gxApi"], "D3D9");
    EXPECT_EQ(m_settings.changed["launchThirtyTwoBitClient"], "1");
    EXPECT_EQ(m_settings.changed["Sound_EnableHardware"], "1");
}

TEST_F(PreferenceTest, OnlyANewLanguageIsWrittenAndAnnounced) {
    {
        GamePreferenceDialog dialog(&m_main, m_locales, "deDE");
        QSignalSpy changed(&dialog, SIGNAL(languageChanged(std::string)));
        QComboBox* language = Child<QComboBox>(dialog, "languageComboBox");
        EXPECT_EQ(language->currentIndex(), 1);
        // Pressing Ok with the language unchanged must neither emit the signal nor write the key,
        // even though the rest of the settings are saved.
        QMetaObject::invokeMethod(&dialog, "on_okButton_clicked");
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(m_settings.changed.count("locale"), 0u);
        language->setCurrentIndex(2);
        QMetaObject::invokeMethod(&dialog, "on_okButton_clicked");
        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(changed.at(0).at(0).value<std::string>(), "frFR");
        EXPECT_EQ(m_settings.changed["locale"], "frFR");
    }
    m_settings = FakeSettings();
    // With a single locale there is nothing to choose, so the box is hidden and Ok leaves the
    // locale alone.
    GamePreferenceDialog single(&m_main, {"enUS"}, "enUS");
    EXPECT_TRUE(Child<QComboBox>(single, "languageComboBox")->isHidden());
    QMetaObject::invokeMethod(&single, "on_okButton_clicked");
    EXPECT_EQ(m_settings.changed.count("locale"), 0u);
}

TEST_F(PreferenceTest, ResetAsksFirstAndStartsTheConfigurationAfresh) {
    m_settings.values = {{"gxWindow", "1"}, {"gxApi", "D3D11"}};
    {
        GamePreferenceDialog dialog(&m_main, m_locales, "enUS");
        AnswerPrompt(false);
        QMetaObject::invokeMethod(&dialog, "on_resetButton_clicked");
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(m_settings.resets, 0);
        EXPECT_EQ(m_settings.runOnceWrites, 0);
    }
    // The refused reset changed nothing, so this dialog starts from the same stored values and the
    // counters still stand at zero.
    GamePreferenceDialog dialog(&m_main, m_locales, "enUS");
    AnswerPrompt(true);
    QMetaObject::invokeMethod(&dialog, "on_resetButton_clicked");
    EXPECT_EQ(m_settings.resets, 1);
    // The locale is the only key left, so it must be written after Reset; written before, it would
    // be cleared with the rest.
    EXPECT_EQ(m_settings.values, (std::map<std::string, std::string>{{"locale", "enUS"}}));
    EXPECT_EQ(m_settings.runOnceWrites, 1);
    EXPECT_EQ(Child<QComboBox>(dialog, "fullscreenComboBox")->currentIndex(), 2);
    EXPECT_EQ(Child<QComboBox>(dialog, "graphicsAPIcomboBox")->currentIndex(), 0);
}
