/*
 * Exercises partial files, which hold a file's data together with one bit per chunk that says
 * whether the chunk is present. The tests write chunks, close the file and compare the raw bytes
 * on disk, then reopen it to see which bits are kept, in both the single-file layout and the split
 * layout with a ".meta" file. Others cover range queries, refused sizes and links, a writer killed
 * midway, and two processes sharing bits. The process tests run a helper program that fills chunks
 * with the same Pattern formula, so contents can be checked across processes.
 */
#include "Source/Packages/Streaming/Partial/PartialFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <string>

#include "Source/Packages/Streaming/Partial/BitfieldFactory.h"
#include "Source/Packages/Streaming/Partial/SharedLocalityTable.h"
#include "Source/Packages/Streaming/Partial/SplitPartialFile.h"
#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Platform/Spawn.h"

namespace {

using namespace Tarnwell::Storage;
constexpr std::int64_t C = kStreamingChunkSize;

std::string Hex(const std::string& bytes) {
    std::string out;
    char two[3];
    // Taken as unsigned, so that a byte such as 0xff prints as "ff" and is not sign-extended to
    // more digits than the buffer holds.
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

std::string Tail(const std::string& path, std::size_t n) {
    const std::string all = TestSupport::ReadText(path);
    return all.size() < n ? all : all.substr(all.size() - n);
}

// The helper's bytes for a chunk, so either process can check the other's.
std::string Pattern(std::int64_t chunk, std::uint32_t length) {
    std::string bytes(length, '\0');
    for (std::uint32_t i = 0; i < length; ++i) bytes[i] = char((chunk * 131 + i * 7 + 1) & 0xFF);
    return bytes;
}

// The helper process opens its files with the same setting, so both sides treat a file alike. The
// layout tests also count on it for exact file sizes.
PartialFileSettings NoPreallocation() {
    PartialFileSettings settings;
    settings.preallocation.spare = 1;
    return settings;
}

// Takes the common base, so one deleter serves both file classes. The open functions hand
// ownership to the caller, and deleting the file is what closes it and releases its lock.
struct FileDeleter {
    void operator()(BackingStore* file) const { delete file; }
};
using Opened = std::unique_ptr<PartialFile, FileDeleter>;
using OpenedSplit = std::unique_ptr<SplitPartialFile, FileDeleter>;

// Puts the local factory back on both sides of each test, because a test may install the shared
// one and stop early on a failed assertion. m_dir must stay declared before m_path, whose
// initializer uses it.
class PartialFileTest : public ::testing::Test {
protected:
    void SetUp() override { SetBitfieldFactory(LocalBitfieldFactory::Instance()); }
    void TearDown() override { SetBitfieldFactory(LocalBitfieldFactory::Instance()); }

    TestSupport::TempDir m_dir;
    std::string m_path = m_dir / "file.kvr";
};

TEST_F(PartialFileTest, TheSingleFileLayoutIsDataThenBitsThenTrailer) {
    {
        Opened file(OpenPartialFileOnDisk(m_path.c_str(), 40000, 7, NoPreallocation()));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->ChunkCount(), 3);
        EXPECT_TRUE(file->Write(Pattern(2, 7232).data(), 32768, 7232));  // the short last chunk
        // A length below the chunk size is accepted just for the last chunk: 40000 - 2 * 16384 =
        // 7232 bytes fit chunk 2 but not chunk 1.
        EXPECT_FALSE(file->Write(Pattern(1, 7232).data(), 16384, 7232));
        EXPECT_FALSE(file->Write(Pattern(1, 100).data(), 100, 16384));  // not on a chunk boundary
        EXPECT_TRUE(file->Write(Pattern(0, 16384).data(), 0, 16384));
        EXPECT_TRUE(file->FlushDirty());
    }
    struct stat st {};
    ASSERT_EQ(stat(m_path.c_str(), &st), 0);
    // 40000 data bytes, 1 byte of bits for 3 chunks and a 24-byte trailer.
    EXPECT_EQ(st.st_size, 40025);
    // The bits come first: 05 is binary 101, chunks 0 and 2. After the "ptv3" tag, numbers are
    // little-endian: 07000000 is the version, 409c000000000000 is 0x9c40 or 40000, and 00400000 is
    // 0x4000 or 16384, the chunk size.
    EXPECT_EQ(Hex(Tail(m_path, 25)),
              "05"
              "70747633"
              "03000000"
              "07000000"
              "409c000000000000"
              "00400000");
    EXPECT_EQ(access((m_path + ".lock").c_str(), F_OK), -1);  // released with the file

    {  // A negative version in the trailer matches its absolute value.
        Opened file(OpenPartialFileOnDisk(m_path.c_str(), 40000, -7, NoPreallocation()));
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->IsAvailable(0, C));
        EXPECT_FALSE(file->IsAvailable(C, 1));
        std::string back(7232, '\0');
        EXPECT_TRUE(file->Read(back.data(), 32768, 7232));
        EXPECT_EQ(back, Pattern(2, 7232));
        // Chunk 1 was never written, so the read fails instead of returning whatever bytes lie
        // there.
        EXPECT_FALSE(file->Read(back.data(), C, 100));
    }
    {  // Another version makes the file new: every chunk missing.
        Opened file(OpenPartialFileOnDisk(m_path.c_str(), 40000, 8, NoPreallocation()));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->Available(), 0);
    }
    // The trailer now carries version 8 and the bits are zero, so the chunks of version 7 cannot
    // be taken for new data.
    EXPECT_EQ(Hex(Tail(m_path, 25)),
              "00"
              "70747633"
              "03000000"
              "08000000"
              "409c000000000000"
              "00400000");

    Tarnwell::File::FileHandle handle = nullptr;
    ASSERT_TRUE(Tarnwell::File::OpenFile(m_path.c_str(), Tarnwell::File::kModeRead, &handle));
    EXPECT_TRUE(CheckPartialFileHeader(handle, 40000, 8));
    EXPECT_FALSE(CheckPartialFileHeader(handle, 40000, 7));
    // Size and version are not passed here; they come from the trailer. The handle stays the
    // caller's: it must still close properly after the partial file on top of it is gone.
    Opened over(OpenPartialFile(handle, false, false));
    ASSERT_TRUE(over);
    EXPECT_EQ(over->dataSize, 40000);
    EXPECT_EQ(over->fileVersion, 8);
    over.reset();
    EXPECT_TRUE(Tarnwell::File::CloseFile(handle));
}

// Each case puts a symbolic link where the open expects its own file. The open must fail without
// following the link, so the target keeps its text, and must fail quickly instead of waiting as it
// does for a file in use.
TEST_F(PartialFileTest, ALinkPlantedAtAFilesNameIsRefusedAtOnceAndItsTargetKept) {
    struct Case {
        const char* name;
        const char* linked;  // the name the link takes, after the file's path
        bool (*opens)(const std::string& path);
    };
    static const Case kCases[] = {
        {"single file", "",
         [](const std::string& p) {
             return Opened(OpenPartialFileOnDisk(p.c_str(), 40000, 1, NoPreallocation())) != nullptr;
         }},
        {"split data", "",
         [](const std::string& p) {
             return OpenedSplit(OpenSplitPartialFile(p.c_str(), 40000, 1, NoPreallocation())) != nullptr;
         }},
        {"split meta", ".meta",
         [](const std::string& p) {
             return OpenedSplit(OpenSplitPartialFile(p.c_str(), 40000, 1, NoPreallocation())) != nullptr;
         }},
    };
    for (const Case& c : kCases) {
        TestSupport::TempDir dir;
        const std::string victim = dir / "outside";
        std::ofstream(victim, std::ios::binary) << "kept";
        // The path join binds tighter than the plus, so the suffix lands on the full path:
        // "file.kvr" or "file.kvr.meta".
        ASSERT_EQ(::symlink(victim.c_str(), (dir / "file.kvr" + std::string(c.linked)).c_str()), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.opens(dir / "file.kvr")) << c.name;
        // The open's waits are for a busy file; they would last most of a minute.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
        EXPECT_EQ(TestSupport::ReadText(victim), "kept") << c.name;
    }
}

TEST_F(PartialFileTest, AFileOfExactlyItsDataSizeIsComplete) {
    std::ofstream(m_path, std::ios::binary) << std::string(40000, 'x');
    Opened file(OpenPartialFileOnDisk(m_path.c_str(), 40000, 1, NoPreallocation()));
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->Complete());
    EXPECT_EQ(file->Available(), 40000);
    file.reset();
    // 78 is the last data byte, 'x'. The bit byte is ff, with the five bits beyond the three
    // chunks set as well, so a complete file is not marked by 07 here.
    EXPECT_EQ(Hex(Tail(m_path, 26)),
              "78"
              "ff"
              "70747633"
              "03000000"
              "01000000"
              "409c000000000000"
              "00400000");
}

// Follows the split layout through create, write, reopen, a damaged ".meta" and a change of
// version. Each stage closes its file before the next one opens the same path.
TEST_F(PartialFileTest, TheSplitLayoutKeepsHeaderAndBitsInTheMetaFile) {
    const std::string meta = m_path + ".meta";
    {
        OpenedSplit file(OpenSplitPartialFile(m_path.c_str(), 40000, 7, NoPreallocation()));
        ASSERT_TRUE(file);
        // Already written by the open, before any chunk arrives: the text "PARTIAL1", then size,
        // version and chunk size as little-endian numbers, then the bits, 8 + 8 + 4 + 4 + 1 = 25
        // bytes.
        EXPECT_EQ(Hex(TestSupport::ReadText(meta)),
                  "5041525449414c31"
                  "409c000000000000"
                  "07000000"
                  "00400000"
                  "00");
        EXPECT_TRUE(file->Write(Pattern(0, 16384).data(), 0, 16384));
        EXPECT_FALSE(file->Write(Pattern(1, 7232).data(), 16384, 7232));
    }
    // The data file has its full size even though just chunk 0 was written, and carries no
    // trailer.
    EXPECT_EQ(TestSupport::ReadText(m_path).size(), 40000u);
    EXPECT_EQ(Hex(TestSupport::ReadText(meta)),
              "5041525449414c31"
              "409c000000000000"
              "07000000"
              "00400000"
              "01");
    {
        OpenedSplit file(OpenSplitPartialFile(m_path.c_str(), 40000, 7, NoPreallocation()));
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->IsAvailable(0, C));
        std::string back(C, '\0');
        EXPECT_TRUE(file->Read(back.data(), 0, std::uint32_t(C)));
        EXPECT_EQ(back, Pattern(0, 16384));
    }
    // A ".meta" of the wrong length is written again with every chunk missing.
    ASSERT_EQ(truncate(meta.c_str(), 30), 0);
    {
        OpenedSplit file(OpenSplitPartialFile(m_path.c_str(), 40000, 7, NoPreallocation()));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->Available(), 0);
        EXPECT_EQ(TestSupport::ReadText(meta).size(), 25u);
        // Sets a bit again, so that the open with version 8 below has something to discard.
        EXPECT_TRUE(file->Write(Pattern(0, 16384).data(), 0, 16384));
    }
    // Bits of another version of the data are not trusted.
    OpenedSplit file(OpenSplitPartialFile(m_path.c_str(), 40000, 8, NoPreallocation()));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Available(), 0);
    EXPECT_EQ(Hex(TestSupport::ReadText(meta)),
              "5041525449414c31"
              "409c000000000000"
              "08000000"
              "00400000"
              "00");
}

TEST_F(PartialFileTest, PiecesOfChunksCountUntilTheChunkIsWhole) {
    // Five chunks, the last one 100 bytes short: 16284 bytes.
    Opened file(OpenPartialFileOnDisk(m_path.c_str(), 5 * C - 100, 1, NoPreallocation()));
    ASSERT_TRUE(file);
    const std::string bytes(40000, 'b');
    // 384 bytes to chunk 0, chunk 1 whole, 3232 bytes to chunk 2.
    ASSERT_TRUE(file->WriteData(bytes.data(), 16000, 20000));
    // Just chunk 1 counts. The pieces of chunks 0 and 2 do not show until those chunks are whole.
    EXPECT_EQ(file->Span(0, 5 * C), C);
    EXPECT_TRUE(file->IsAvailable(C, C));
    EXPECT_FALSE(file->IsAvailable(0, 1));
    // 16000 bytes join the 384 already counted and complete chunk 0.
    ASSERT_TRUE(file->WriteData(bytes.data(), 0, 16000));
    EXPECT_TRUE(file->IsAvailable(0, 2 * C));
    // Counts are summed: the same 100 bytes twice count 200.
    ASSERT_TRUE(file->WriteData(bytes.data(), 3 * C, 100));
    ASSERT_TRUE(file->WriteData(bytes.data(), 3 * C, 100));
    ASSERT_TRUE(file->WriteData(bytes.data(), 3 * C + 200, std::uint32_t(C - 200)));
    EXPECT_TRUE(file->IsAvailable(3 * C, C));
    // The short last chunk completes with its own size.
    ASSERT_TRUE(file->WriteData(bytes.data(), 4 * C, std::uint32_t(C - 100)));
    EXPECT_TRUE(file->IsAvailable(4 * C, C - 100));

    // Chunks 0, 1, 3, 4 present; 2 missing.
    struct SpanCase {
        // Span adds up the present bytes inside the range, even across a gap. The last case runs
        // from C + 100 to 3 * C + 100: C - 100 bytes of chunk 1, none of chunk 2 and 100 of chunk
        // 3.
        std::int64_t offset, length, present;
    } spans[] = {{0, 2 * C, 2 * C}, {100, C, C}, {2 * C + 5, 100, 0}, {C + 100, 2 * C, C - 100 + 100}};
    for (const SpanCase& c : spans) EXPECT_EQ(file->Span(c.offset, c.length), c.present) << c.offset;
    ChunkSpan run;
    // The run of chunk 2 stops at the present chunk 3.
    EXPECT_FALSE(file->Missing(0, 5 * C - 100, &run));
    EXPECT_EQ(run.offset, 2 * C);
    EXPECT_EQ(run.count, 1);
    // The range starts inside chunk 3 and ends past the data. A chunk touched in part becomes
    // missing as a whole, so both 3 and 4 are lost.
    EXPECT_TRUE(file->MarkMissing(3 * C + 1, 2 * C));
    // Now the whole range is missing, so the result is true and the run covers chunks 2 to 4.
    EXPECT_TRUE(file->Missing(2 * C, 3 * C - 100, &run));
    EXPECT_EQ(run.offset, 2 * C);
    EXPECT_EQ(run.count, 3);
    EXPECT_EQ(run.length, 3 * C - 100);  // capped at the data size
    ChunkSpan skip{100, 3 * C, 0};
    // Moves the start past the present chunks 0 and 1 but keeps the end: 100 + 3 * C - 2 * C
    // leaves C + 100 bytes.
    EXPECT_TRUE(file->SkipAvailable(&skip));
    EXPECT_EQ(skip.offset, 2 * C);
    EXPECT_EQ(skip.length, C + 100);
    ChunkSpan align{C + 1, 10, 0};
    // Widens 10 bytes inside chunk 1 to the whole chunk and sets the count.
    file->AlignToChunks(&align);
    EXPECT_EQ(align.offset, C);
    EXPECT_EQ(align.length, C);
    EXPECT_EQ(align.count, 1);
    // Paths compare without regard to case, and below without regard to the kind of slash. Size
    // and version must match too.
    EXPECT_TRUE(file->Matches((m_dir.Path() + "/FILE.KVR").c_str(), 5 * C - 100, 1));
    std::string backslashed = m_path;
    for (char& ch : backslashed) ch = ch == '/' ? '\\' : ch;
    EXPECT_TRUE(file->Matches(backslashed.c_str(), 5 * C - 100, 1));
    EXPECT_FALSE(file->Matches(m_path.c_str(), 5 * C - 100, 2));
}

// Trailers whose data size no file can hold are refused before any sum or
// index is made of them (the sanitizers fail the test otherwise).
TEST_F(PartialFileTest, HostileDataSizesInATrailerAreRefused) {
    const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Negative sizes, sizes so near the maximum that adding bits and trailer would overflow, and
    // one of 2^40 bytes that is far larger than the 324-byte file made below.
    const std::int64_t sizes[] = {-1, -9, std::numeric_limits<std::int64_t>::min(), kMax, kMax - 30, 1ll << 40};
    for (const std::int64_t d : sizes) {
        std::string trailer = "ptv3";
        // The explicit length matters: the literal holds zero bytes, and without it the string
        // would end at the first one.
        trailer += std::string(
            "\x03\x00\x00\x00"
            "\x01\x00\x00\x00",
            8);
        // Writes the size low byte first. The shift is done on the unsigned value, so negative
        // sizes are well defined.
        for (int i = 0; i < 8; ++i) trailer += char((std::uint64_t(d) >> (8 * i)) & 0xFF);
        trailer += std::string("\x00\x40\x00\x00", 4);
        {
            std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
            out << std::string(300, 'a') << trailer;
        }
        Tarnwell::File::FileHandle handle = nullptr;
        ASSERT_TRUE(Tarnwell::File::OpenFile(m_path.c_str(), Tarnwell::File::kModeRead, &handle));
        Tarnwell::Util::Bitfield* field = nullptr;
        std::uint32_t chunk = 0;
        std::int64_t size = 0;
        std::int32_t version = 0;
        EXPECT_FALSE(ReadPartialFileHeader(handle, &field, &chunk, &size, &version)) << d;
        EXPECT_TRUE(Tarnwell::File::CloseFile(handle));
        // Asked for a size no file can have, the open refuses at once.
        if (d < 0 || d > kMaxPartialDataSize) {
            EXPECT_FALSE(Opened(OpenPartialFileOnDisk(m_path.c_str(), d, 1, NoPreallocation()))) << d;
        }
        std::remove(m_path.c_str());
    }
}

// The helper writes a chunk, flushes the bits and then prints the index, over and over. Killing it
// at an arbitrary point must leave a file whose present bits are each backed by the right bytes,
// and whose leftover lock does not stop the next open.
TEST_F(PartialFileTest, AFillKilledMidwayReopensWithOnlyChunksItsBytesHold) {
    // 50 chunks. The helper steps by 7, which shares no factor with 50, so its first 25 lines name
    // 25 different chunks.
    const std::int64_t size = 50 * C - 1000;
    Tarnwell::Platform::SpawnRequest request;
    request.path = PARTIAL_FILE_HELPER;
    request.argv = {"partial_file_helper", "fill", m_path, std::to_string(size)};
    request.captureStdout = true;
    Tarnwell::Platform::SpawnResult child;
    ASSERT_EQ(Tarnwell::Platform::Spawn(request, &child), 0);
    FILE* out = fdopen(child.stdoutFd, "r");
    char line[32];
    int reported = 0;
    while (reported < 25 && out && std::fgets(line, sizeof line, out)) ++reported;
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
    if (out) std::fclose(out);
    ASSERT_EQ(reported, 25);

    Opened file(OpenPartialFileOnDisk(m_path.c_str(), size, 1, NoPreallocation()));
    ASSERT_TRUE(file);
    int present = 0;
    for (std::int64_t chunk = 0; chunk < file->ChunkCount(); ++chunk) {
        const std::uint32_t length = std::uint32_t(std::min<std::int64_t>(C, size - chunk * C));
        // A missing chunk is no error here; just the chunks that claim to be present are compared.
        if (!file->IsAvailable(chunk * C, length)) continue;
        ++present;
        std::string bytes(length, '\0');
        ASSERT_TRUE(file->Read(bytes.data(), chunk * C, length));
        EXPECT_EQ(bytes, Pattern(chunk, length)) << "chunk " << chunk;
    }
    // Every chunk reported was flushed before it was reported.
    EXPECT_GE(present, 25);
}

TEST_F(PartialFileTest, TwoProcessesSeeEachOthersChunksThroughTheSharedTable) {
    // Must come before the open, so that the file takes its bit field from the shared factory.
    InstallSharedLocalityFactory();
    const std::int64_t size = 4 * C;
    Opened file(OpenPartialFileOnDisk(m_path.c_str(), size, 1, NoPreallocation()));
    ASSERT_TRUE(file);
    // Not flushed by the test before the child starts, so the child's "saw=1" has to come from the
    // shared table.
    ASSERT_TRUE(file->Write(Pattern(0, C).data(), 0, std::uint32_t(C)));

    Tarnwell::Platform::SpawnRequest request;
    request.path = PARTIAL_FILE_HELPER;
    request.argv = {"partial_file_helper", "mark", m_path, std::to_string(size), "2"};
    request.captureStdout = true;
    Tarnwell::Platform::SpawnResult child;
    ASSERT_EQ(Tarnwell::Platform::Spawn(request, &child), 0);
    FILE* out = fdopen(child.stdoutFd, "r");
    char seen[32] = {0}, written[32] = {0};
    ASSERT_TRUE(out && std::fgets(seen, sizeof seen, out) && std::fgets(written, sizeof written, out));
    EXPECT_STREQ(seen, "saw=1\n");
    EXPECT_STREQ(written, "written\n");
    // The child's chunk shows here without a reopen.
    EXPECT_TRUE(file->IsAvailable(2 * C, C));
    std::string bytes(C, '\0');
    ASSERT_TRUE(file->Read(bytes.data(), 2 * C, std::uint32_t(C)));
    EXPECT_EQ(bytes, Pattern(2, std::uint32_t(C)));
    ::kill(child.pid, SIGTERM);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    std::fclose(out);
    // The helper blocks SIGTERM and waits for it, so an exit status of 0 means it went through its
    // normal close and was not ended by the signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The lock holder writes the child's mark at close.
    file.reset();
    // The file is closed first because its bit field came from this factory.
    RemoveBitfieldFactory();
    SetBitfieldFactory(LocalBitfieldFactory::Instance());
    // 05 is chunks 0 and 2: the parent's own chunk and the one marked by the child.
    EXPECT_EQ(Hex(Tail(m_path, 25)).substr(0, 2), "05");
}

// When root shares a table for another user's file, the table must belong to that user, since with
// mode 0600 the user's own processes could not open one owned by root.
TEST_F(PartialFileTest, RootGivesASharedTableToTheFilesOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    std::ofstream(m_path) << "x";
    const uid_t user = 54321;
    // A group of -1 leaves the group as it is.
    ASSERT_EQ(chown(m_path.c_str(), user, gid_t(-1)), 0);
    SharedLocalityFactory factory;
    Tarnwell::Util::Bitfield* field = factory.Share(m_path.c_str(), 64, factory.Create(64));
    ASSERT_NE(field, nullptr);
    char name[33];
    // The name depends on the byte length, not the bit count: 64 bits are 8 bytes.
    ASSERT_TRUE(SharedLocalityTable::MakeName(m_path.c_str(), 8, name));
    // MakeName fills in more digits than the object name uses, so the text is cut to the name's
    // length.
    name[kSharedLocalityNameLength] = '\0';
    struct stat st {};
    ASSERT_EQ(stat((std::string("/dev/shm/") + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    factory.Release(field);
}

}  // namespace
