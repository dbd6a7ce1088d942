// Shared by the installer tests: a clean slate of the installer's objects
// and a private home for each test, small file helpers, and volumes that
// come while the installer waits for a disc.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Agent/Installer/Run/ResetObjects.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/State/RemovableMedia.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Source/Packages/Streaming/Partial/PartialFile.h"
#include "Support/TestSupport.h"

namespace InstallerTest {

class CleanInstaller : public ::testing::Test {
protected:
    void SetUp() override { Agent::Installer::ResetInstallerObjects(); }
    void TearDown() override { Agent::Installer::ResetInstallerObjects(); }

    TestSupport::IsolatedHome m_home;
};

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A streamed file at `path` for `dataSize` bytes of a file of `fileVersion`,
// every chunk missing, as the downloader's storage makes it. It is made under
// another name and moved into place: the streaming layer serves the opens of
// the names its manifest lists.
inline bool MakeStreamedFile(const std::string& path, std::uint64_t dataSize, std::int32_t fileVersion) {
    const std::string making = path + ".making";
    std::unique_ptr<Tarnwell::Storage::PartialFile> file(Tarnwell::Storage::OpenPartialFileOnDisk(
        making.c_str(), static_cast<std::int64_t>(dataSize), fileVersion, Tarnwell::Storage::PartialFileSettings()));
    return file && file->Close() && std::rename(making.c_str(), path.c_str()) == 0;
}

using TestSupport::CommandOutput;
using TestSupport::ReadText;

// The reference archive tool's answer, errors included.
inline std::string Kvrref(const std::string& args) {
    return CommandOutput("python3 " + std::string(TARNWELL_SOURCE_DIR) + "/Tests/Tools/kvrref " + args + " 2>&1");
}

// Folders that act as mounted volumes; a test mounts more at will.
class FakeVolumes : public Agent::Installer::VolumeSource {
public:
    std::vector<Agent::Installer::Volume> EjectableVolumes() override {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_volumes;
    }
    void Mount(const Agent::Installer::Volume& volume) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_volumes.push_back(volume);
    }

private:
    std::mutex m_mutex;
    std::vector<Agent::Installer::Volume> m_volumes;
};

// Mounts a disc once the status board asks for it by name, noting what the
// board showed then. A wait that does not end within 5 s of the mount is
// stopped through the engine, so a fault fails the test instead of hanging it.
class DiscInserter {
public:
    DiscInserter(FakeVolumes& volumes, Agent::Installer::Volume disc)
        : m_thread([this, &volumes, disc] { Run(volumes, disc); }) {}
    ~DiscInserter() { Finish(); }
    DiscInserter(const DiscInserter&) = delete;
    DiscInserter& operator=(const DiscInserter&) = delete;

    // Called when the waiting call has returned.
    void Finish() {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    int askedCode = 0;
    std::string askedText;

private:
    void Run(FakeVolumes& volumes, const Agent::Installer::Volume& disc) {
        using namespace std::chrono;
        auto& board = Agent::Installer::GetStatusBoard();
        const auto asked = steady_clock::now() + seconds(5);
        while (board.GetText(board.kErrorMessage) != disc.name && steady_clock::now() < asked && !IsDone()) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        askedCode = board.GetErrorCode();
        askedText = board.GetText(board.kErrorMessage);
        volumes.Mount(disc);
        std::unique_lock<std::mutex> hold(m_mutex);
        if (!m_wake.wait_for(hold, seconds(5), [this] { return m_done; })) {
            Agent::Installer::GetInstallerEngine().RequestStop();
        }
    }
    bool IsDone() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_done;
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

}  // namespace InstallerTest
