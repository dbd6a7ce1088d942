// The hardware check's question before play: a rule of the table that
// catches this machine's display device brings up the prompt with the
// warning, the system and the card; the answer decides play or the support page.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Launcher/App/Driver/DriverCheck.h"
#include "Launcher/App/Product/ProductRegistry.h"
#include "Launcher/Program/Controller/DriverPrompt.h"
#include "Launcher/Ui/Dialogs/Prompt.h"
#include "Launcher/Ui/Widgets/QXPushButton.h"
#include "Support/TestSupport.h"

using namespace Aurelis;
using namespace Aurelis::DriverCheck;

namespace {

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A folder of screenshots the build keeps.
QString ArtefactFolder() {
    const char* build = std::getenv("TARNWELL_BINARY_DIR");
    const QString folder = QString::fromLocal8Bit(build ? build : ".") + "/test-artefacts/launcher";
    QDir().mkpath(folder);
    return folder;
}

class DriverPromptTest : public testing::Test {
protected:
    void SetUp() override {
        ProductRegistry::SetCurrentCode("roe");
        m_game = &ProductRegistry::GetCurrent();
        DriverInfoStore(*m_game).clear();
        m_status.product = m_game;
        // The machine's own display devices; a machine without any (a
        // server) is given one in a devices folder of the test's.
        SystemCheckEngine::ScanPciDisplays("/sys/bus/pci/devices", m_facts);
        if (m_facts.deviceCount == 0) {
            const std::string device = m_devices.Path() + "/0000:00:02.0";
            mkdir(device.c_str(), 0755);
            WriteFile(device + "/class", "0x030000\n");
            WriteFile(device + "/vendor", "0x1234\n");
            WriteFile(device + "/device", "0x1111\n");
            SystemCheckEngine::ScanPciDisplays(m_devices.Path().c_str(), m_facts);
        }
        ASSERT_GT(m_facts.deviceCount, 0u);
        m_opened = m_tools.Path() + "/opened";
        const std::string tool = m_tools.Path() + "/open-url";
        WriteFile(tool, "#!/bin/sh\nprintf '%s' \"$1\" > '" + m_opened + "'\n");
        chmod(tool.c_str(), 0755);
        setenv("TARNWELL_OPEN_URL_TOOL", tool.c_str(), 1);
    }
    void TearDown() override { unsetenv("TARNWELL_OPEN_URL_TOOL"); }

    // The verdict for a table whose one rule catches the first device's id.
    VideoDevice Judge(const char* code) {
        char rule[256];
        std::snprintf(rule, sizeof rule, "OSX:VIDEO:DEVICE:%04X:%04X|%s|http://127.0.0.1:9/support\n",
                      m_facts.vendorId[0], m_facts.deviceId[0], code);
        m_status.verdict = VideoDevice();
        EXPECT_TRUE(JudgeSystem(rule, m_facts, &m_status));
        return m_status.verdict;
    }

    // Asks the player; once the prompt is up its text is kept, its picture
    // saved and the named button pressed.
    bool Ask(const VideoDevice& verdict, const char* button, const QString& picture) {
        QTimer::singleShot(50, [&] {
            auto* prompt = qobject_cast<Prompt*>(QApplication::activeModalWidget());
            if (!prompt) return;
            if (auto* text = prompt->findChild<QLabel*>(QStringLiteral("textBrowser"))) m_shown = text->text();
            prompt->grab().save(ArtefactFolder() + "/" + picture);
            if (auto* pressed = prompt->findChild<QXPushButton*>(QLatin1String(button))) pressed->click();
        });
        return ConfirmWithUser(verdict, *m_game);
    }

    bool WaitForOpened() const {
        QElapsedTimer timer;
        timer.start();
        while (!QFile::exists(QString::fromStdString(m_opened)) && timer.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return QFile::exists(QString::fromStdString(m_opened));
    }

    TestSupport::TempDir m_devices;
    TestSupport::TempDir m_tools;
    std::string m_opened;
    SystemCheckEngine::VideoInfo m_facts{};
    Game* m_game = nullptr;
    SystemStatus m_status;
    QString m_shown;
};

}  // namespace

TEST_F(DriverPromptTest, APoorPerformanceWarningAsksOnceAndNoGoesOnToPlay) {
    const VideoDevice verdict = Judge("POOR_PERFORMANCE");
    ASSERT_EQ(verdict.code, kPoorPerformance);
    ASSERT_TRUE(verdict.warn);
    EXPECT_TRUE(Ask(verdict, "noButton", "driver_prompt_poor_performance.png"));
    EXPECT_TRUE(
        m_shown.startsWith("Your system does not meet our minimum recommended specs for Realm of Embers and "
                           "the gameplay experience may be poor. Do you want to visit the Tarnwell support site "
                           "for more information?"))
        << m_shown.toStdString();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(m_opened)));
    // Seen once: the same verdict asks no more.
    EXPECT_FALSE(Judge("POOR_PERFORMANCE").warn);
}

TEST_F(DriverPromptTest, AnUnsupportedCardAsksEveryTimeAndOkOpensTheSupportPage) {
    const VideoDevice verdict = Judge("HARDWARE_UNSUPPORTED");
    ASSERT_EQ(verdict.code, kUnsupported);
    ASSERT_TRUE(verdict.warn);
    EXPECT_FALSE(Ask(verdict, "yesButton", "driver_prompt_unsupported.png"));
    EXPECT_TRUE(m_shown.startsWith("We have detected that your video card is not supported by Realm of Embers.\r\n"))
        << m_shown.toStdString();
    ASSERT_TRUE(WaitForOpened());
    std::ifstream opened(m_opened);
    std::string address((std::istreambuf_iterator<char>(opened)), std::istreambuf_iterator<char>());
    EXPECT_EQ(address, "http://127.0.0.1:9/support");
    EXPECT_TRUE(Judge("HARDWARE_UNSUPPORTED").warn);
}

TEST_F(DriverPromptTest, AVerdictWithoutWarningAsksNothing) {
    VideoDevice good;
    EXPECT_TRUE(ConfirmWithUser(good, *m_game));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}
