/*
 * Exercises the shared-memory table that lets processes share one bit field per file. An object's
 * name is derived from the path and byte length, so independent opens meet at the same object
 * under /dev/shm. Its header holds a use count, process slots and a lock owner; the tests read and
 * alter these directly to stage stale, damaged or removed objects. The last release removes the
 * object, which the tests confirm by looking for its name. Other processes are played by plain
 * forks or by a helper program driven over pipes.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "Source/Packages/Streaming/Partial/SharedLocalityTable.h"
#include "Support/TestSupport.h"

namespace {

using namespace Tarnwell::Storage;

std::string ObjectName(const std::string& absolutePath, uint32_t byteLength) {
    char name[33];
    SharedLocalityTable::MakeName(absolutePath.c_str(), byteLength, name);
    // Keeps the first 30 of the 32 digest digits, which is what the object is called.
    return std::string(name, kSharedLocalityNameLength);
}

bool ObjectExists(const std::string& name) {
    struct stat st {};
    return ::stat(("/dev/shm/" + name).c_str(), &st) == 0;
}

// md5sum is the oracle for the digest behind the name.
std::string Md5Upper(const std::string& text) {
    TestSupport::TempDir dir;
    const std::string file = dir / "text";
    FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    FILE* p = ::popen(("md5sum " + file).c_str(), "r");
    char out[64] = {};
    std::fgets(out, sizeof out, p);
    ::pclose(p);
    // md5sum prints the 32 digits first and the file name after them.
    std::string hex(out, 32);
    for (char& c : hex) c = char(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

TEST(SharedLocalityName, DigestOfLowerCasedPathAndLength) {
    char name[33];
    ASSERT_TRUE(SharedLocalityTable::MakeName("/Games/Data\\Base.KVR", 128, name));
    // The digest covers the path in lower case with forward slashes, followed directly by the
    // length in decimal.
    EXPECT_EQ(std::string(name), Md5Upper("/games/data/base.kvr128"));
    EXPECT_EQ(ObjectName("/GAMES/data/base.kvr", 128), ObjectName("/games\\data\\Base.kvr", 128));
    EXPECT_NE(ObjectName("/games/data/base.kvr", 128), ObjectName("/games/data/base.kvr", 129));
    EXPECT_EQ(ObjectName("/x", 1).size(), 30u);
}

// The path serves just as a key for the object name; no test with this fixture creates that file.
class SharedTable : public ::testing::Test {
protected:
    void SetUp() override { m_path = m_dir / "Data/file.kvr"; }
    // Every byte length a test here maps, so a failed test leaves nothing in /dev/shm.
    void TearDown() override {
        // Lengths are in bytes: 125 stands for the test with 1000 bits and 13 for the one with
        // 100. A test that uses a new length needs it added here.
        for (uint32_t length : {0u, 1u, 4u, 13u, 16u, 125u, 128u})
            shm_unlink(("/" + ObjectName(m_path, length)).c_str());
    }
    TestSupport::TempDir m_dir;
    std::string m_path;
};

TEST_F(SharedTable, OpenResultsAndUseCountInOneProcess) {
    SharedLocalityTable* a = nullptr;
    SharedLocalityTable* b = nullptr;
    ASSERT_EQ(SharedLocalityTable::Open(m_path.c_str(), 16, &a), kSharedOpenFresh);
    ASSERT_EQ(SharedLocalityTable::Open(m_path.c_str(), 16, &b), kSharedOpenShared);
    // Each open counts as a use, even from the same process, while the process takes a single
    // slot.
    EXPECT_EQ(a->Header()->useCount, 2);
    // Zero means the lock is free again after both opens.
    EXPECT_EQ(a->Header()->lockOwner, 0);
    int registered = 0;
    for (int32_t pid : a->Header()->pidSlots) registered += pid == getpid();
    EXPECT_EQ(registered, 1) << "one slot per process";
    a->Data()[3] = 0x5A;
    EXPECT_EQ(b->Data()[3], 0x5A);
    const std::string name = a->Name();
    EXPECT_EQ(name, ObjectName(m_path, 16));

    struct stat st {};
    ASSERT_EQ(::stat(("/dev/shm/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());

    SharedLocalityTable::Release(a);
    // One use is left, so the object stays until b is released.
    EXPECT_TRUE(ObjectExists(name));
    SharedLocalityTable::Release(b);
    EXPECT_FALSE(ObjectExists(name));
}

TEST_F(SharedTable, UserThatEndedWithoutReleasingIsDropped) {
    const pid_t child = fork();
    if (child == 0) {
        SharedLocalityTable* t = nullptr;
        // Leaving through _exit without a release keeps the child's use count and slot in the
        // object, and keeps the child out of the test runner's own cleanup.
        _exit(SharedLocalityTable::Open(m_path.c_str(), 4, &t) == kSharedOpenFresh ? 0 : 1);
    }
    int status = 0;
    // The child must be reaped before the next open, because a zombie still holds its process id.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);

    SharedLocalityTable* t = nullptr;
    ASSERT_EQ(SharedLocalityTable::Open(m_path.c_str(), 4, &t), kSharedOpenFresh);
    EXPECT_EQ(t->Header()->useCount, 1) << "the stale use was reset";
    for (int32_t pid : t->Header()->pidSlots) EXPECT_NE(pid, child);
    SharedLocalityTable::Release(t);
    EXPECT_FALSE(ObjectExists(ObjectName(m_path, 4)));
}

TEST_F(SharedTable, DamagedObjectIsMadeAgain) {
    SharedLocalityTable* t = nullptr;
    ASSERT_EQ(SharedLocalityTable::Open(m_path.c_str(), 4, &t), kSharedOpenFresh);
    // No process has a negative id, so the next open takes the header for damaged and makes a new
    // object instead of waiting for the lock.
    t->Header()->lockOwner = -5;
    t->Data()[0] = 0xFF;
    SharedLocalityTable* again = nullptr;
    ASSERT_EQ(SharedLocalityTable::Open(m_path.c_str(), 4, &again), kSharedOpenFresh);
    EXPECT_EQ(again->Data()[0], 0) << "a fresh object";
    // The first handle maps the unlinked object; its release must not touch
    // the new one.
    SharedLocalityTable::Release(t);
    EXPECT_TRUE(ObjectExists(ObjectName(m_path, 4)));
    SharedLocalityTable::Release(again);
    EXPECT_FALSE(ObjectExists(ObjectName(m_path, 4)));
}

// Bytes this process maps of the named object (regions may be merged).
size_t MappedBytes(const std::string& name) {
    size_t total = 0;
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return 0;
    char line[4096];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long begin = 0, end = 0;
        if (std::strstr(line, ("/dev/shm/" + name).c_str()) && std::sscanf(line, "%lx-%lx", &begin, &end) == 2)
            total += end - begin;
    }
    std::fclose(maps);
    return total;
}

// The last user of another process releases while this one has mapped the
// object but waits for the header lock: the open must land on the object a
// later opener finds, not on the removed one.
TEST_F(SharedTable, OpenThatMeetsARemovedObjectMapsTheNameAgain) {
    SharedLocalityTable* first = nullptr;
    ASSERT_EQ(SharedLocalityTable::Open(m_path.c_str(), 16, &first), kSharedOpenFresh);
    const std::string name = first->Name();
    const size_t oneMapping = MappedBytes(name);
    ASSERT_GT(oneMapping, 0u);

    SharedLocalityHeader* h = first->Header();
    // The owner is this very process and alive, so the opener has to wait and cannot take the lock
    // over as stale.
    h->lockOwner = getpid();  // held, as by a live releasing process
    SharedLocalityTable* second = nullptr;
    int secondResult = -1;
    // Runs on its own thread because the call blocks until the lock is given back below.
    std::thread opener([&] { secondResult = SharedLocalityTable::Open(m_path.c_str(), 16, &second); });
    // Mapped means it now waits for the lock: it cannot look at the object
    // before the lock is given back.
    const bool mapped =
        TestSupport::Eventually([&] { return MappedBytes(name) >= 2 * oneMapping; }, std::chrono::seconds(8));
    if (mapped) {
        // What the last release does under the lock.
        h->useCount = 0;
        for (int32_t& slot : h->pidSlots) slot = 0;
        shm_unlink(("/" + name).c_str());
    }
    // Done even if the mapping never showed, so that the opener can finish and be joined. The
    // release order puts the changes above before the moment the lock looks free.
    __atomic_store_n(&h->lockOwner, 0, __ATOMIC_RELEASE);
    opener.join();
    // Asserted after the join, since returning with a joinable thread would end the program.
    ASSERT_TRUE(mapped) << "the opener never mapped the object";
    // Fresh, not shared: the opener noticed that its object was gone and made a new one under the
    // same name.
    ASSERT_EQ(secondResult, kSharedOpenFresh);
    EXPECT_TRUE(ObjectExists(name)) << "registered on a removed object";

    SharedLocalityTable* third = nullptr;
    ASSERT_EQ(SharedLocalityTable::Open(m_path.c_str(), 16, &third), kSharedOpenShared);
    second->Data()[5] = 0x33;
    EXPECT_EQ(third->Data()[5], 0x33) << "both opens share one object";
    SharedLocalityTable::Release(first);
    EXPECT_TRUE(ObjectExists(name)) << "the removed object's release leaves the new one";
    SharedLocalityTable::Release(second);
    SharedLocalityTable::Release(third);
    EXPECT_FALSE(ObjectExists(name));
}

TEST_F(SharedTable, ObjectOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give an object away";
    const std::string name = ObjectName(m_path, 4);
    int fd = shm_open(("/" + name).c_str(), O_CREAT | O_RDWR, 0666);
    ASSERT_GE(fd, 0);
    // Root could open this object whatever its mode, so the refusal has to come from the owner.
    // The teardown removes the object, as 4 is among its lengths.
    ASSERT_EQ(fchown(fd, 65534, 65534), 0);
    ::close(fd);
    SharedLocalityTable* t = nullptr;
    EXPECT_EQ(SharedLocalityTable::Open(m_path.c_str(), 4, &t), kSharedOpenFailed);
}

TEST(ProcessLiveness, PermissionDeniedMeansAlive) {
    EXPECT_TRUE(IsProcessAlive(1)) << "init is alive even where we may not signal it";
    EXPECT_TRUE(IsProcessAlive(getpid()));
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    // The child has been reaped, so its id no longer names a process.
    EXPECT_FALSE(IsProcessAlive(child));
    // Zero marks an empty slot or a free lock, not a process.
    EXPECT_FALSE(IsProcessAlive(0));
}

// A helper process on the other end of two pipes.
class Helper {
public:
    // The child reads commands from the first pipe as standard input and answers on the second as
    // standard output. If a pipe or the fork fails, m_pid stays negative and the destructor does
    // nothing.
    Helper(const std::string& path, uint32_t bits, int bit) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            const std::string b = std::to_string(bits), s = std::to_string(bit);
            execl(LOCALITY_TABLE_HELPER, LOCALITY_TABLE_HELPER, path.c_str(), b.c_str(), s.c_str(),
                  static_cast<char*>(nullptr));
            // Reached just when the exec fails; _exit keeps the copied test program from running
            // on in the child.
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The child's ends are closed above. If this process kept the write end of the output
        // pipe, Line would not see end of file after the child exits.
        m_toChild = in[1];
        m_fromChild = out[0];
    }
    ~Helper() {
        if (m_pid > 0) {
            ::close(m_toChild);
            ::close(m_fromChild);
            // A test that stops early never sends "release", so the child is killed and reaped
            // here.
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    void Send(const std::string& line) {
        const std::string l = line + "\n";
        ASSERT_EQ(::write(m_toChild, l.data(), l.size()), ssize_t(l.size()));
    }
    // One line, waiting at most 20 s.
    std::string Line() {
        std::string line;
        char c;
        while (true) {
            pollfd p{m_fromChild, POLLIN, 0};
            // Reads one byte at a time to leave later lines in the pipe. On a timeout or end of
            // file the marker makes the comparison fail and still shows what had arrived.
            if (poll(&p, 1, 20000) != 1 || ::read(m_fromChild, &c, 1) != 1) return line + "<eof>";
            if (c == '\n') return line;
            line += c;
        }
    }
    int Wait() {
        int status = 0;
        waitpid(m_pid, &status, 0);
        // Keeps the destructor from closing the pipes twice, and from calling kill with a process
        // id that is gone.
        m_pid = -1;
        ::close(m_toChild);
        ::close(m_fromChild);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_toChild = -1, m_fromChild = -1;
};

TEST_F(SharedTable, TwoProcessesShareOneTable) {
    constexpr uint32_t kBits = 1000;
    Helper helper(m_path, kBits, 7);
    // The helper prints this after sharing the table and setting bit 7, so the table exists before
    // this process joins it.
    ASSERT_EQ(helper.Line(), "ready");

    SharedLocalityFactory factory;
    Tarnwell::Util::Bitfield* initial = factory.Create(kBits);
    Tarnwell::Util::Bitfield::Set(initial, 900);
    Tarnwell::Util::Bitfield* field = factory.Share(m_path.c_str(), kBits, initial);
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(Tarnwell::Util::Bitfield::Test(field, 7)) << "the helper's bit";
    EXPECT_FALSE(Tarnwell::Util::Bitfield::Test(field, 900)) << "shared bits win over the initial field";

    auto* table = static_cast<SharedLocalityTable*>(field->storage);
    const std::string name = table->Name();
    EXPECT_EQ(name.size(), 30u);
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(("/dev/shm/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(table->Header()->useCount, 2);

    Tarnwell::Util::Bitfield::Set(field, 42);
    helper.Send("check 42");
    EXPECT_EQ(helper.Line(), "set");
    helper.Send("release");
    // Printed after the helper's release, so the use count has already dropped when the name is
    // checked.
    EXPECT_EQ(helper.Line(), "released");
    EXPECT_EQ(helper.Wait(), 0);
    EXPECT_TRUE(ObjectExists(name));
    factory.Release(field);
    EXPECT_FALSE(ObjectExists(name)) << "gone after both released";
}

// The opposite of joining a table in use: a fresh one starts with the initial field's bits. The
// tests release the field that Share returns, not the one passed in.
TEST_F(SharedTable, ShareCopiesTheInitialFieldIntoAFreshTable) {
    SharedLocalityFactory factory;
    Tarnwell::Util::Bitfield* initial = factory.Create(100);
    Tarnwell::Util::Bitfield::Set(initial, 99);
    Tarnwell::Util::Bitfield* field = factory.Share(m_path.c_str(), 100, initial);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->bitCount, 100);
    // 100 bits round up to 13 bytes.
    EXPECT_EQ(field->byteLength, 13);
    EXPECT_TRUE(Tarnwell::Util::Bitfield::Test(field, 99));
    factory.Release(field);

    EXPECT_EQ(factory.Share(m_path.c_str(), 0, nullptr), nullptr) << "no bits, no table";
    EXPECT_FALSE(ObjectExists(ObjectName(m_path, 0)));
    EXPECT_EQ(factory.Share(nullptr, 8, factory.Create(8)), nullptr);
}

}  // namespace
