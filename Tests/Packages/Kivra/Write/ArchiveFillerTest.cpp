// Filling an archive from disk files read and digested ahead by workers:
// the archive matches, byte for byte, one written file by file through
// KFileCreateFile and KFileWriteFile; a file that cannot be read stops the
// filling with nothing of it or of the files after it written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Write/ArchiveFiller.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

using namespace KvrrefFixture;
using System_Kivra::ArchiveFiller;

namespace {

// Writes one list of disk files into two archives, once with a plain create, write and close loop
// and once through the filler, and compares the results as raw bytes. Each entry pairs a path on
// disk with the name the archive stores, and both writers walk the list in the same order, so a
// difference can't come from the input. The failure test slips a bad entry into the middle and
// builds its expected archive from the entries before it.
struct Source {
    std::string path;
    std::string name;
};

// Sizes around the read-ahead limit, an empty file, and more files than
// the filler reads ahead.
std::vector<Source> MakeTree(const TestSupport::TempDir& dir) {
    std::vector<size_t> sizes = {0, 1, ArchiveFiller::kWholeLimit, ArchiveFiller::kWholeLimit + 1, 300000};
    // These sizes climb in steps of 97 bytes (100, 197, 294 and so on) and the content is seeded
    // by index, so two files written in the wrong order would change the archive.
    for (size_t i = 0; i < 3 * ArchiveFiller::kAhead; ++i) sizes.push_back(100 + 97 * i);
    std::vector<Source> files;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = "f" + std::to_string(i) + ".dat";
        WriteFile(dir / name, Content(sizes[i], uint32_t(i)));
        files.push_back({dir / name, "data/" + name});
    }
    return files;
}

bool WritePlain(const std::string& path, const std::vector<Source>& files, uint32_t flags) {
    HKArchive a = 0;
    KvrCreateOptions options = KvrInstallerCreateOptions();
    if (!KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, &options)) return false;
    bool ok = true;
    for (const Source& s : files) {
        const Bytes b = ReadFile(s.path);
        HKFile f = nullptr;
        // Once a step fails, ok short-circuits the calls for the remaining files, so f stays null
        // for them and the archive still gets closed at the end.
        ok = ok && KFileCreateFile(a, s.name.c_str(), uint32_t(b.size()), flags, &f);
        // An empty file gets no write call; it is just created and closed.
        ok = ok && (b.empty() || KFileWriteFile(f, b.data(), uint32_t(b.size())));
        if (f) KFileCloseUnwritten(f);
    }
    return KFileCloseArchive(a) && ok;
}

// The filler's result and the files it appended; the archive is closed.
bool WriteFilled(const std::string& path, const std::vector<Source>& files, uint32_t flags, uint32_t workers,
                 size_t* appended) {
    HKArchive a = 0;
    KvrCreateOptions options = KvrInstallerCreateOptions();
    if (!KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, &options)) return false;
    bool ok = true;
    {
        // The filler has its own block so that it is destroyed before the archive it writes to is
        // closed.
        ArchiveFiller filler(a, flags, workers);
        for (const Source& s : files) ok = ok && filler.Add(s.path, s.name);
        // A failed Add skips Finish, but the count is taken either way because the failure test
        // checks it.
        ok = ok && filler.Finish();
        *appended = filler.Appended();
    }
    return KFileCloseArchive(a) && ok;
}

TEST(ArchiveFiller, ArchiveMatchesOneWrittenFileByFile) {
    TestSupport::TempDir dir;
    const std::vector<Source> files = MakeTree(dir);
    for (const uint32_t flags : {0u, uint32_t(kCreateCompressed)}) {
        const std::string plain = dir / ("plain" + std::to_string(flags) + ".kvr");
        ASSERT_TRUE(WritePlain(plain, files, flags));
        // The plain archive is the same for all three worker counts, so neither their number nor
        // their timing may show in the bytes.
        for (const uint32_t workers : {0u, 1u, 3u}) {
            const std::string filled =
                dir / ("filled" + std::to_string(flags) + "-" + std::to_string(workers) + ".kvr");
            size_t appended = 0;
            ASSERT_TRUE(WriteFilled(filled, files, flags, workers, &appended)) << filled;
            EXPECT_EQ(appended, files.size());
            EXPECT_TRUE(ReadFile(filled) == ReadFile(plain)) << filled;
            EXPECT_TRUE(Tool("verify '" + filled + "'")) << filled;
        }
    }
}

TEST(ArchiveFiller, UnreadableFileStopsTheFilling) {
    TestSupport::TempDir dir;
    const std::vector<Source> tree = MakeTree(dir);
    const size_t at = tree.size() / 2;
    struct Case {
        const char* what;
        std::string path;
    } cases[] = {{"vanished", dir / "gone.dat"}, {"a folder", dir.Path()}};
    for (const Case& c : cases) {
        std::vector<Source> files = tree;
        // Entries 0 to at - 1 stay good and the bad one takes index at, so exactly at files must
        // have been appended.
        files.insert(files.begin() + long(at), Source{c.path, "data/bad.dat"});
        const std::string path = dir / (std::string(c.what) + ".kvr");
        size_t appended = 0;
        EXPECT_FALSE(WriteFilled(path, files, 0, 3, &appended)) << c.what;
        EXPECT_EQ(appended, at) << c.what;
        const std::vector<Source> before(tree.begin(), tree.begin() + long(at));
        const std::string expected = dir / (std::string(c.what) + "-before.kvr");
        ASSERT_TRUE(WritePlain(expected, before, 0));
        EXPECT_TRUE(ReadFile(path) == ReadFile(expected)) << c.what;
    }
}

}  // namespace
