// Shared by the patcher tests: a per-process deployment key (a key file the
// archive library reads at its first check), signed patch archives made on
// the spot, an installed game folder, and a test patcher whose answers the
// tests set.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/PatchList/PatcherSpecific.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Tarnwell/Sys/Hash/SHA1.h"
#include "Tools/SignatureTool.h"

namespace PatcherTest {

using Files = std::map<std::string, std::string>;

// A little-endian number as hexadecimal digits, most significant first.
inline std::string Hex(const SignatureTool::Bytes& littleEndian) {
    // Walks the bytes from last to first, so {0x01, 0x02} gives "0201". Each byte adds exactly two
    // digits, zeros included, and an empty input gives an empty string.
    std::string hex;
    for (auto it = littleEndian.rbegin(); it != littleEndian.rend(); ++it) {
        // Room for two digits and the terminating null that snprintf adds.
        char two[3];
        std::snprintf(two, sizeof two, "%02X", *it);
        hex += two;
    }
    return hex;
}

// The key the archive library checks patch archives with in this process.
inline SignatureTool::TestKey& DeploymentKey() {
    // The lambda runs once, on the first call; later calls return the same key. The key is never
    // freed, so the reference stays valid for the whole process.
    static SignatureTool::TestKey* key = [] {
        // Static, so the folder lives as long as the process and not just as long as this lambda:
        // the key file must still be there when the library reads it.
        static TestSupport::TempDir dir;
        auto* made = new SignatureTool::TestKey;
        // EXPECT and not ASSERT, because a fatal assertion returns void and this lambda has to
        // return a pointer.
        EXPECT_TRUE(SignatureTool::MakeTestKey(dir, "deployment", made));
        std::string path = dir / "deployment.key";
        InstallerTest::WriteText(path, Hex(made->modulus) + "\n");
        chmod(path.c_str(), 0600);
        // The last argument replaces a value inherited from the shell, so the tests use the key
        // made here.
        setenv("TARNWELL_ARCHIVE_KEY_FILE", path.c_str(), 1);
        return made;
    }();
    return *key;
}

// The key as the file list's head writes it: bytes least significant first.
inline std::string DeploymentKeyText() {
    // The modulus is reversed here and Hex reverses it again, so the digits come out in storage
    // order: {0x01, 0x02} gives "0102". Both calls return the same object, so the two iterators
    // belong to one container.
    std::string hex = Hex(SignatureTool::Bytes(DeploymentKey().modulus.rbegin(), DeploymentKey().modulus.rend()));
    return hex + "/01000100/ARCHIVE";
}

// Made before any test runs, so the library's first look finds the setting.
class DeploymentKeyEnvironment : public ::testing::Environment {
public:
    // The returned reference is not needed; the call matters for the key file it writes and the
    // environment variable it sets.
    void SetUp() override { DeploymentKey(); }
};

// Entries are written in name order, since Files is a sorted map. A failed ASSERT leaves only this
// function, not the test that called it, so the caller goes on after the failure is recorded.
inline void MakeArchive(const std::string& path, const Files& files) {
    HKArchive a = 0;
    ASSERT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, nullptr)) << path;
    for (const auto& f : files) {
        HKFile h = nullptr;
        // The entry's size is fixed here, before its data, so the write below has to deliver
        // exactly that many bytes.
        ASSERT_TRUE(KFileCreateFile(a, f.first.c_str(), static_cast<uint32_t>(f.second.size()), 0, &h)) << f.first;
        // An empty text still makes an entry, of size 0 and without a write. The empty revert.lst
        // and delete.lst of the tests come about this way.
        if (!f.second.empty()) {
            ASSERT_TRUE(KFileWriteFile(h, f.second.data(), static_cast<uint32_t>(f.second.size())));
        }
        KFileCloseUnwritten(h);
    }
    // The archive must be closed before it is signed, because Sign reads the finished bytes back
    // from the path.
    ASSERT_TRUE(KFileCloseArchive(a));
}

// Appends the strong signature block of the file's bytes and the name
// patch archives are signed with.
inline void Sign(const std::string& path) {
    // The signature covers each byte the file holds now, so signing has to be the last change. A
    // second call would also hash the first signature block.
    std::string bytes = InstallerTest::ReadText(path);
    Tarnwell::SHA1::Context context;
    Tarnwell::SHA1::Init(&context);
    Tarnwell::SHA1::Update(&context, bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Seven letters, without the terminating null, go into the same hash after the file's bytes.
    // The name is part of the digest but is not written to the file.
    Tarnwell::SHA1::Update(&context, "ARCHIVE", 7);
    uint8_t digest[20];
    Tarnwell::SHA1::Final(&context, digest);
    SignatureTool::Bytes block;
    const SignatureTool::TestKey& key = DeploymentKey();
    // The modulus goes in with a fixed length of 256 bytes, so the key must have at least that
    // many; the exponent is passed with its own size.
    ASSERT_TRUE(SignatureTool::CreateSignature(digest, key.modulus.data(), 256, key.privateExponent.data(),
                                               key.privateExponent.size(), &block));
    // Writes the file anew as the unchanged archive followed by the block.
    InstallerTest::WriteText(path, bytes + std::string(block.begin(), block.end()));
}

inline void MakeSignedArchive(const std::string& path, const Files& files) {
    MakeArchive(path, files);
    Sign(path);
}

// Makes only what a version lookup needs: the Contents folder and an Info.plist with
// CFBundleVersion. The single quotes keep a path with spaces, such as one ending in "Test
// Game.app", together in the shell; the path must not contain a single quote itself.
inline void MakeBundle(const std::string& bundle, const std::string& version) {
    ASSERT_EQ(std::system(("mkdir -p '" + bundle + "/Contents'").c_str()), 0);
    InstallerTest::WriteText(bundle + "/Contents/Info.plist",
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                             "  <key>CFBundleVersion</key>\n  <string>" +
                                 version + "</string>\n</dict>\n</plist>\n");
}

// With -p the missing parents are made too, and a folder that already exists is no error. The path
// is quoted for the shell as in MakeBundle.
inline void MakeFolders(const std::string& path) { ASSERT_EQ(std::system(("mkdir -p '" + path + "'").c_str()), 0); }

// A patcher whose product answers the tests choose.
class TestPatcher : public Agent::Installer::PatcherSpecific {
public:
    TestPatcher() { m_bundleName = "Test Game.app"; }

    // Ignores the folder it is asked about and answers with the installed field, so no locale data
    // has to be on disk.
    Agent::Installer::InstallerStatus SelectLanguages(const std::string&, Agent::Installer::LocaleList& out) override {
        out = installed;
        return Agent::Installer::InstallerStatus();
    }
    void ExpandLocalePattern(std::string& out, const std::string& pattern, const std::string& locale,
                             const std::string&) override {
        // The result is built by appending, so old text must go first. For the same reason out and
        // pattern have to be different strings.
        out.clear();
        // Each star becomes the first four letters of the locale: "patch-*.KVR" with "enUS" gives
        // "patch-enUS.KVR". A shorter locale is used whole.
        for (char c : pattern) out += c == '*' ? locale.substr(0, 4) : std::string(1, c);
    }
    std::string GetPatchNotesName(const std::string& locale) override { return "patch-" + locale + ".txt"; }
    const char* GetPatchArchiveName(bool isBase, int n, const std::string& locale, const std::string&, int) override {
        using Agent::Installer::MakeFormattedString;
        // The first archive has no number and the next ones count from 2: n = 0 gives
        // Data\patch.KVR, n = 1 gives Data\patch-2.KVR. The formatted string is a temporary, so
        // the pointer returned has to come from InternName and not from the string itself.
        if (isBase) return InternName(n == 0 ? "Data\\patch.KVR" : MakeFormattedString("Data\\patch-%d.KVR", n + 1));
        // The same numbering after the locale: for "enUS", n = 0 gives Data\patch-enUS.KVR and n =
        // 1 gives Data\patch-enUS-2.KVR.
        return InternName(n == 0 ? MakeFormattedString("Data\\patch-%s.KVR", locale.c_str())
                                 : MakeFormattedString("Data\\patch-%s-%d.KVR", locale.c_str(), n + 1));
    }
    std::string GetLocaleArchivePath(const std::string&, const std::string&, int) override { return ""; }
    std::string GetBackupArchivePath(const std::string& locale, const std::string&, int) override {
        return "Data\\backup-" + locale + ".KVR";
    }
    std::string GetBaseArchivePath(const std::string&) override { return "Data\\base.KVR"; }
    Agent::Installer::InstallerStatus GetExpectedVersionText(int) override {
        // The text is fixed, so a test can tell this error from others by its message.
        return Agent::Installer::InstallerStatus::Error("{TestExpectedVersion}");
    }
    int GetInstalledExpansionLevel(const std::string&) override { return expansionLevel; }
    std::string GetPartialArchiveName(int n, int, int) override {
        return Agent::Installer::MakeFormattedString("test-partial-%d.KVR", n);
    }
    // Accepts each name and leaves both numbers as the caller set them.
    bool ParsePatchArchiveName(const std::string&, int&, int&) override { return true; }
    int GetDataLayoutVersion(const std::string&) override { return 1; }
    const char* GetExpansionListName(int index) override {
        // An index past the end gives null; with the default lists, 0 gives "" and 1 gives null.
        // The pointer refers into expansionLists, so it holds only until that vector or its string
        // changes.
        return index < static_cast<int>(expansionLists.size()) ? expansionLists[index].c_str() : nullptr;
    }
    // Hands out the member itself, so a caller's changes to the rules are seen by later calls.
    std::vector<Agent::Installer::ArchiveRule>& GetArchiveRules(const std::string&, int, int) override { return rules; }
    const char* const* GetLocaleTable(int) override { return nullptr; }
    const char* GetTrialProductName() override { return ""; }
    const char* GetStreamingManifestName() override { return "Test Game.mfil"; }
    int GetLocaleTableSize(int) override { return 0; }
    int GetLocaleCount() override { return localeCount; }
    int QueryNumberB() override { return 0; }
    int GetExpansionListCount() override { return static_cast<int>(expansionLists.size()); }
    bool HasBaseArchive(const std::string&) override { return true; }
    bool PatchesHDFilesFrom(const std::string&, const std::string& locale) override {
        // An empty set means every locale. Once a test puts {"base"} in it, "base" gives true and
        // "enUS" gives false.
        return hdFromBase.empty() || hdFromBase.count(locale) != 0;
    }
    bool RequiresArchiveFile(const std::string&, bool) override { return true; }
    bool FilterArchive(const std::string&, std::string&) override { return true; }
    bool IsStreamingPatch() override { return streaming; }
    void ApplySubNameKey(const std::string& name) override { subName = name; }
    Agent::Installer::InstallerStatus CheckProductCode(const std::string&, const std::string& code) override {
        // Recorded before the check, so refused codes are in the list as well, in call order. Only
        // the code "wrong" is refused.
        productCodes.push_back(code);
        return code == "wrong" ? Agent::Installer::InstallerStatus::Error("{WrongProduct}")
                               : Agent::Installer::InstallerStatus();
    }

    Agent::Installer::LocaleList installed{"base", "enUS"};
    // One list with an empty name, not an empty vector, so GetExpansionListCount answers 1 by
    // default.
    std::vector<std::string> expansionLists{""};
    std::vector<Agent::Installer::ArchiveRule> rules;
    std::set<std::string> hdFromBase;
    int expansionLevel = 0;
    int localeCount = 9;
    bool streaming = false;
    std::vector<std::string> productCodes;
    // Holds the last name given to ApplySubNameKey, unlike productCodes, which keeps them all.
    std::string subName;
};

}  // namespace PatcherTest
