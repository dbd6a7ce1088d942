// Test helper: adds entries of any name to setup archives and signs them
// with a test key, for the setup tool's black-box tests (the setup tool's
// "pack" makes the archives).
//
//   setup_archive_helper add ARCHIVE NAME TEXT one more entry (any name)
//   setup_archive_helper sign ARCHIVE PEM      appends the strong signature
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Tarnwell/Sys/Hash/SHA1.h"
#include "Tools/SignatureTool.h"

namespace {

// Gives true when the entry was created, written and closed. An empty text skips the write and
// still counts as written, so an entry of size 0 can be added.
bool AddEntry(HKArchive archive, const std::string& name, const std::string& bytes) {
    HKFile file = nullptr;
    if (!KFileCreateFile(archive, name.c_str(), uint32_t(bytes.size()), kCreateCompressed, &file)) return false;
    const bool written = bytes.empty() || KFileWriteFile(file, bytes.data(), uint32_t(bytes.size()));
    // The close stands left of the && so that the file handle is closed after a failed write as
    // well.
    return KFileCloseFile(file) && written;
}

// A path that can't be opened gives an empty string, the same as an empty file.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An existing path is opened for writing and never created anew: if it can't be opened as an
// archive, the result is 0 and the file is not replaced. 0 also stands for a failed creation.
HKArchive OpenOrCreate(const std::string& path) {
    HKArchive archive = 0;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return KFileOpenArchive(path.c_str(), 0, kOpenWritable, &archive) ? archive : 0;
    return KFileCreateArchiveAtPath(path.c_str(), 0, 0, &archive, nullptr) ? archive : 0;
}

// The result is the exit code: 3 when the archive can't be opened or the entry not added, 4 when
// closing the archive fails.
int Add(const std::string& archivePath, const std::string& name, const std::string& text) {
    const HKArchive archive = OpenOrCreate(archivePath);
    if (!archive || !AddEntry(archive, name, text)) return 3;
    return KFileCloseArchive(archive) ? 0 : 4;
}

// The digest covers the whole file as it lies on disk, so sign after the last add; signing twice
// would hash the first signature too. Exit code 5 means the key text gave no 256-byte modulus or
// no private exponent.
int Sign(const std::string& archivePath, const std::string& pem) {
    const std::string text = TestSupport::CommandOutput("openssl rsa -in '" + pem + "' -noout -text 2>/dev/null");
    const SignatureTool::Bytes modulus = SignatureTool::Section(text, "modulus", 256);
    const SignatureTool::Bytes exponent = SignatureTool::Section(text, "privateExponent", 256);
    if (modulus.size() != 256 || exponent.empty()) return 5;
    const std::string bytes = ReadAll(archivePath);
    Tarnwell::SHA1::Context context;
    Tarnwell::SHA1::Init(&context);
    Tarnwell::SHA1::Update(&context, bytes.data(), uint32_t(bytes.size()));
    uint8_t digest[20];
    Tarnwell::SHA1::Final(&context, digest);
    SignatureTool::Bytes block;
    if (!SignatureTool::CreateSignature(digest, modulus.data(), 256, exponent.data(), exponent.size(), &block))
        return 6;
    // Append mode leaves the bytes that were just hashed in place and puts the block behind them.
    std::ofstream(archivePath, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The program name is dropped, so the sizes below count the command and its operands: "add"
    // with three makes 4.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "add") return Add(args[1], args[2], args[3]);
    if (args.size() == 3 && args[0] == "sign") return Sign(args[1], args[2]);
    std::printf("usage: setup_archive_helper add ARCHIVE NAME TEXT | sign ARCHIVE PEM\n");
    return 64;
}
