// The machine record against the machine's own facts, read with the
// system's tools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Agent/P2P/Report/MachineId.h"

namespace {

std::string Shell(const char* command) {
    std::string out;
    if (FILE* pipe = popen(command, "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

template <typename T>
T At(const uint8_t* record, int offset) {
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

std::string Mac(const uint8_t* bytes) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                  bytes[5]);
    return text;
}

}  // namespace

TEST(MachineId, RecordHoldsTheMachinesFacts) {
    uint8_t record[Shared::MachineId::kRecordSize];
    Shared::MachineId::BuildRecord(record);

    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host), 0);
    EXPECT_EQ(std::memcmp(record, host, 256), 0);

    // The default route's interface, when it is an Ethernet one with an address.
    const std::string routeIf =
        Shell("ip route show default 2>/dev/null | awk '{for(i=1;i<NF;i++) if($i==\"dev\"){print $(i+1); exit}}'");
    const std::string routeMac =
        routeIf.empty() ? "" : Shell(("cat /sys/class/net/" + routeIf + "/address 2>/dev/null").c_str());
    const std::string routeType =
        routeIf.empty() ? "" : Shell(("cat /sys/class/net/" + routeIf + "/type 2>/dev/null").c_str());
    if (routeType == "1" && !routeMac.empty() && routeMac != "00:00:00:00:00:00") {
        EXPECT_EQ(Mac(record + 256), routeMac) << routeIf;
    }
    EXPECT_EQ(At<uint16_t>(record, 262), 0);

    EXPECT_EQ(At<int32_t>(record, 264), 1);
    EXPECT_EQ(At<int32_t>(record, 276), std::stoi(Shell("nproc --all")));
    EXPECT_GE(At<int32_t>(record, 272), 1);
    EXPECT_LE(At<int32_t>(record, 272), At<int32_t>(record, 276));
    const int64_t memory = std::stoll(Shell("awk '/^MemTotal:/{print $2}' /proc/meminfo")) * 1024;
    EXPECT_EQ(At<int64_t>(record, 280), memory);
    const int64_t volume = std::stoll(Shell("stat -f -c '%b*%S' . | bc"));
    EXPECT_EQ(At<int64_t>(record, 288), volume);
}

// The identity is the first 16 bytes of the record's SHA-1, as sha1sum
// computes it.
TEST(MachineId, TheIdentityIsTheRecordsDigest) {
    uint8_t record[Shared::MachineId::kRecordSize];
    Shared::MachineId::BuildRecord(record);
    uint8_t id[16];
    ASSERT_TRUE(Shared::MachineId::GetMachineId(id));
    char path[] = "/tmp/tarnwell-machine-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, record, sizeof record), static_cast<ssize_t>(sizeof record));
    close(fd);
    const std::string digest = Shell((std::string("sha1sum ") + path + " | cut -c1-32").c_str());
    unlink(path);
    std::string hex;
    for (uint8_t byte : id) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    EXPECT_EQ(hex, digest);
}

TEST(MachineId, StableAcrossCalls) {
    uint8_t first[16], second[16];
    ASSERT_TRUE(Shared::MachineId::GetMachineId(first));
    ASSERT_TRUE(Shared::MachineId::GetMachineId(second));
    EXPECT_EQ(std::memcmp(first, second, sizeof first), 0);
}

TEST(MachineId, AnotherVolumeChangesTheIdentity) {
    uint8_t here[16], there[16];
    Shared::MachineId::GetMachineId(here);
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    const int64_t hereSize = Shared::MachineId::GetCurrentVolumeSize();
    ASSERT_EQ(chdir("/dev/shm"), 0);
    const int64_t thereSize = Shared::MachineId::GetCurrentVolumeSize();
    Shared::MachineId::GetMachineId(there);
    ASSERT_EQ(chdir(saved), 0);
    if (hereSize == thereSize) GTEST_SKIP() << "both volumes have the same size";
    EXPECT_NE(std::memcmp(here, there, sizeof here), 0);
}
