// Checks that a test program leaves no named semaphore of ours in /dev/shm.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <set>
#include <string>

#include "Support/TestSupport.h"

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

inline bool SemaphoreNameExists(const std::string& name) { return OurSemaphoreNames().count("sem." + name) != 0; }

// The names of ours that another live process has open: a named semaphore
// is a mapping of its /dev/shm file for as long as it is open.
inline std::set<std::string> NamesOpenElsewhere() {
    static const std::string kPrefix = "/dev/shm/sem.com.tarnwell.";
    std::set<std::string> names;
    const std::string self = std::to_string(getpid());
    DIR* proc = opendir("/proc");
    if (!proc) return names;
    while (dirent* entry = readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])) || self == entry->d_name) continue;
        std::ifstream maps(std::string("/proc/") + entry->d_name + "/maps");
        std::string line;
        while (std::getline(maps, line)) {
            const std::size_t at = line.find(kPrefix);
            if (at != std::string::npos) names.insert(line.substr(at + std::string("/dev/shm/").size()));
        }
    }
    closedir(proc);
    return names;
}

// Names that appear during the program and are neither open in another
// process (other test programs run at the same time and use the same
// prefix) nor gone within a generous bound (an event's name lives only for
// microseconds, but a loaded machine may stop its creator in between).
class NoSemaphoreLeftEnvironment : public ::testing::Environment {
public:
    void SetUp() override { m_before = OurSemaphoreNames(); }
    void TearDown() override {
        std::set<std::string> left;
        TestSupport::Eventually([&] {
            left = Left();
            return left.empty();
        });
        for (const std::string& name : left) ADD_FAILURE() << "semaphore left behind: /dev/shm/" << name;
    }

private:
    std::set<std::string> Left() const {
        std::set<std::string> left;
        std::set<std::string> elsewhere;
        bool scanned = false;
        for (const std::string& name : OurSemaphoreNames()) {
            if (m_before.count(name)) continue;
            if (!scanned) {
                elsewhere = NamesOpenElsewhere();
                scanned = true;
            }
            if (!elsewhere.count(name)) left.insert(name);
        }
        return left;
    }
    std::set<std::string> m_before;
};

}  // namespace TarnwellTest
