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

#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerObjects.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/State/RemovableMedia.h"
#include "Support/TestSupport.h"

namespace InstallerTest {

class CleanInstaller : public ::testing::Test {
protected:
    void SetUp() override { Agent::Installer::ResetInstallerObjects(); }
    void TearDown() override { Agent::Installer::ResetInstallerObjects(); }

    TestSupport::IsolatedHome home_;
};

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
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
        std::lock_guard<std::mutex> hold(mutex_);
        return volumes_;
    }
    void Mount(const Agent::Installer::Volume& volume) {
        std::lock_guard<std::mutex> hold(mutex_);
        volumes_.push_back(volume);
    }

private:
    std::mutex mutex_;
    std::vector<Agent::Installer::Volume> volumes_;
};

// Mounts a disc once the status board asks for it by name, noting what the
// board showed then. A wait that does not end within 5 s of the mount is
// stopped through the engine, so a fault fails the test instead of hanging it.
class DiscInserter {
public:
    DiscInserter(FakeVolumes& volumes, Agent::Installer::Volume disc)
        : thread_([this, &volumes, disc] { Run(volumes, disc); }) {}
    ~DiscInserter() { Finish(); }
    DiscInserter(const DiscInserter&) = delete;
    DiscInserter& operator=(const DiscInserter&) = delete;

    // Called when the waiting call has returned.
    void Finish() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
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
        std::unique_lock<std::mutex> hold(mutex_);
        if (!wake_.wait_for(hold, seconds(5), [this] { return done_; })) {
            Agent::Installer::GetInstallerEngine().RequestStop();
        }
    }
    bool IsDone() {
        std::lock_guard<std::mutex> hold(mutex_);
        return done_;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace InstallerTest
