// Checks that a test program leaves no named semaphore of ours in /dev/shm.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

namespace TarnwellTest {

inline std::set<std::string> OurSemaphoreNames() {
    std::set<std::string> names;
    if (DIR* dir = opendir("/dev/shm")) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind("sem.com.tarnwell.", 0) == 0) names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

inline bool SemaphoreNameExists(const std::string& name) {
    return OurSemaphoreNames().count("sem." + name) != 0;
}

// Names that appear during the program and are still there a moment later
// (an event's name lives only for microseconds, also in other programs).
class NoSemaphoreLeftEnvironment : public ::testing::Environment {
public:
    void SetUp() override { before_ = OurSemaphoreNames(); }
    void TearDown() override {
        std::set<std::string> left = Left();
        if (!left.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            left = Left();
        }
        for (const std::string& name : left) ADD_FAILURE() << "semaphore left behind: /dev/shm/" << name;
    }

private:
    std::set<std::string> Left() const {
        std::set<std::string> left;
        for (const std::string& name : OurSemaphoreNames()) {
            if (!before_.count(name)) left.insert(name);
        }
        return left;
    }
    std::set<std::string> before_;
};

}  // namespace TarnwellTest
