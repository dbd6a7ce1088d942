// The stage machine's recovery against a real setup archive whose Agent
// cannot be put in place: a stored file's data damaged, or a service folder
// on a full disk. The worker tries a bounded number of times and ends with
// the failure's own error; the service tree's data files keep their modes.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "Bootstrapper/AgentLink/AgentLink.h"
#include "Bootstrapper/Core/Errors.h"
#include "Bootstrapper/Core/GuiController.h"
#include "Bootstrapper/Core/LaunchManager.h"
#include "Bootstrapper/Stages/StageMachine.h"
#include "SetupAgentFixture.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

namespace {

using namespace Bootstrapper;
namespace fs = std::filesystem;

// A pattern that cannot be mistaken for archive structures.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = char('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

void AddEntry(HKArchive archive, const std::string& name, const std::string& bytes, uint32_t flags) {
    HKFile file = nullptr;
    ASSERT_TRUE(KFileCreateFile(archive, name.c_str(), uint32_t(bytes.size()), flags, &file)) << name;
    ASSERT_TRUE(bytes.empty() || KFileWriteFile(file, bytes.data(), uint32_t(bytes.size())));
    ASSERT_TRUE(KFileCloseFile(file));
}

mode_t Mode(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
}

int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class SetupRecovery : public StageTest::SetupStages {
protected:
    void SetUp() override {
        SetupStages::SetUp();
        // The setup's Agent client lives as long as the process and keeps
        // the folder it was first made with: make it on the fake Agent, so
        // that every order of the tests sees the same client.
        ASSERT_TRUE(AgentLink().WaitForAgent("SetupRecovery"));
        agent().RemoveRoute("GET /agent");  // no Agent runs: the one in the archive is to start
        fs::create_directories(m_dir / "media");
        fs::create_directories(m_dir / "svc/Agent");
        SetupPaths& paths = SetupPaths::Get();
        paths = SetupPaths();
        paths.SetBundlePath(m_dir / "media/Ashen Vale Setup.app");
        paths.SetProcessPath(m_dir / "media/Ashen Vale Setup.app");
        paths.SetServiceFolder(Svc());
        paths.locale = "enUS";
    }
    void TearDown() override {
        if (m_mounted) ::umount2(Svc().c_str(), MNT_DETACH);
        SetupStages::TearDown();
    }

    std::string Svc() const { return m_dir / "svc"; }

    // One part of the archive: its bundle and one version folder with its
    // program, its data and a large file.
    static void AddPart(HKArchive archive, const std::string& part, const std::string& program,
                        const std::string& large, uint32_t largeFlags) {
        const std::string app = part + "\\" + program + ".1\\" + program + ".app\\Contents\\";
        AddEntry(archive, part + "\\" + program + ".app\\Contents\\Info.plist", "<plist/>\n", 0);
        AddEntry(archive, app + "MacOS\\" + program, "#!/bin/sh\nexit 0\n", 0);
        AddEntry(archive, app + "Info.plist", "<plist/>\n", 0);
        AddEntry(archive, app + "Resources\\large.bin", large, largeFlags);
    }

    // The Agent's part holds `large`; with `launcherLarge` a launcher part
    // follows, holding that.
    void MakeArchive(const std::string& large, uint32_t largeFlags, const std::string& launcherLarge = "") {
        HKArchive archive = 0;
        ASSERT_TRUE(KFileCreateArchiveAtPath((m_dir / "media/SetupOSX.kvr").c_str(), 0, 0, &archive, nullptr));
        AddPart(archive, "Agent", "Agent", large, largeFlags);
        if (!launcherLarge.empty()) {
            AddPart(archive, "Client", "Tarnwell Launcher", launcherLarge, 0);
            AddEntry(archive, "Client\\.agent.db", "<locale>\n", 0);
        }
        ASSERT_TRUE(KFileCloseArchive(archive));
    }

    // Flips one byte in the middle of the stored pattern.
    void DamageStoredData(const std::string& pattern) {
        const std::string path = m_dir / "media/SetupOSX.kvr";
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t at = bytes.find(pattern.substr(0, 4096));
        ASSERT_NE(at, std::string::npos) << "the data is stored as it is";
        bytes[at + pattern.size() / 2] ^= 0x5a;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    // Runs the worker from the Agent's extraction; the error number it ends
    // with, or 0 when a watchdog had to stop it.
    int RunFromExtraction(int first = kExtractAgent) {
        LaunchManager* manager = new LaunchManager;
        manager->latestVersion = -1;  // an offer older than this setup: no patch service asked
        GuiController gui;
        int id = 0;
        {
            StageMachine machine(&gui, manager);
            machine.GoTo(first);
            std::mutex mutex;
            std::condition_variable ended;
            bool done = false;
            std::thread watchdog([&] {
                std::unique_lock<std::mutex> lock(mutex);
                ended.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
                gui.RequestCancel();
            });
            try {
                machine.Run();
            } catch (const BootstrapperException& failure) {
                id = failure.GetErrorId();
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                done = true;
            }
            ended.notify_one();
            watchdog.join();
        }
        manager->Release();
        return id;
    }

    // Data files of the service tree as the Agent and the setup leave them.
    void MakeDataFiles() {
        std::ofstream(Svc() + "/Agent/Agent.dat") << "1119";
        ::chmod((Svc() + "/Agent/Agent.dat").c_str(), 0644);
        fs::create_directories(Svc() + "/Setup/Log");
        std::ofstream(Svc() + "/Setup/Log/Setup.log") << "line\n";
        ::chmod((Svc() + "/Setup/Log/Setup.log").c_str(), 0644);
    }

    TestSupport::TempDir m_dir;
    bool m_mounted = false;
};

// The damaged file is written as it is stored; the verification finds it.
// After the first extraction come one round of verification with its four
// extractions, one look for a newer setup and one more round; then the
// Agent that cannot start shows its error.
TEST_F(SetupRecovery, ADamagedStoredFileEndsOnAnErrorAfterTwoVerificationRounds) {
    const std::string pattern = Pattern(256 * 1024);
    MakeArchive(pattern, 0);
    DamageStoredData(pattern);
    MakeDataFiles();
    EXPECT_EQ(RunFromExtraction(), 7);
    const std::string log = LogText();
    EXPECT_EQ(Count(log, "Extracting Agent."), 9) << log;
    EXPECT_EQ(Count(log, "Could not verify an extracted version of Agent."), 2) << log;
    EXPECT_EQ(Count(log, "Checking patch service for updates."), 1) << log;
    EXPECT_EQ(Count(log, "permissions issue"), 0) << log;
    EXPECT_EQ(Mode(Svc() + "/Agent/Agent.dat"), 0644u);
    EXPECT_EQ(Mode(Svc() + "/Setup/Log/Setup.log"), 0644u);
}

// A damaged launcher part is looked at when the launcher fails: the Agent
// runs and takes the registration and the update but cannot launch it.
// The launcher's verification rounds are bounded as the Agent's are, and
// the launch failure shows.
TEST_F(SetupRecovery, ADamagedLauncherPartEndsOnTheLaunchErrorAfterBoundedRounds) {
    agent().SetRoute("GET /agent", 200, StageTest::StatusReply());
    agent().SetRoute("POST /install", 200, "{}");
    agent().SetRoute("POST /update", 200, "{}");
    agent().SetRoute("GET /update/client", 200, R"({"state" : 1004, "progress" : 1.0})");
    agent().SetRoute("POST /gamesession", 200, R"({"error" : 2115})");
    const std::string pattern = Pattern(256 * 1024);
    MakeArchive("agent data", 0, pattern);
    DamageStoredData(pattern);
    EXPECT_EQ(RunFromExtraction(kCheckClient), 12);
    const std::string log = LogText();
    EXPECT_EQ(Count(log, "Verifying Client."), 2) << log;
    EXPECT_EQ(Count(log, "Could not verify an extracted version of Client."), 2) << log;
    EXPECT_EQ(Count(log, "Extracting Client."), 9) << log;
    EXPECT_EQ(Count(log, "Checking patch service for updates."), 1) << log;
}

TEST_F(SetupRecovery, AFullDiskEndsOnTheDiskFullError) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
    ASSERT_EQ(::mount("tmpfs", Svc().c_str(), "tmpfs", 0, "size=40m,mode=0755"), 0) << std::strerror(errno);
    m_mounted = true;
    fs::create_directories(Svc() + "/Agent");
    MakeDataFiles();
    MakeArchive(std::string(48u << 20, 'z'), kCreateCompressed);
    EXPECT_EQ(RunFromExtraction(), 16);
    const std::string log = LogText();
    EXPECT_EQ(Count(log, "Agent needs to update. Extracting Agent."), 2) << log;
    EXPECT_EQ(Mode(Svc() + "/Agent/Agent.dat"), 0644u);
}

}  // namespace
