/*
 * Runs the commands packed in an archive. RunPrepatchList opens and authenticates it, then loads
 * "prepatch.lst", and Walk hands each line to RunLine, which picks Extract, Execute or Delete by
 * the line's first word. The PrepatchRunner passed along carries the skip flags and base folder in
 * and the outcome back. Its result is also the loop's condition, so the first failure recorded
 * there ends the run.
 */
#include "Agent/Updates/Fetch/PrepatchList.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Signature/BuiltInArchiveKey.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Platform/Spawn.h"

namespace Zedaz {

namespace {

constexpr size_t kMaxTargetBytes = 1024;
constexpr uint32_t kAuthenticLevel = 5;

struct LoadedList {
    void* data = nullptr;
    uint32_t size = 0;
    ~LoadedList() {
        if (data) (void)KFileUnloadFile(data);  // only frees memory
    }
};

// RunPrepatchList declares this before its LoadedList, so on return the list's buffer is unloaded
// first and the archive closed after it.
struct OpenArchive {
    HKArchive handle = 0;
    ~OpenArchive() {
        if (handle) KFileCloseUnchangedArchive(handle);
    }
};

bool Authentic(HKArchive archive) {
    const Tarnwell::Kivra::BuiltInArchiveKey* key = Tarnwell::Kivra::BuiltInArchiveKey::Get();
    if (!key) return false;
    uint32_t level = 0;
    if (!KFileAuthenticateArchiveEx(archive, &level, key->Modulus(), Tarnwell::Kivra::BuiltInArchiveKey::kModulusLength,
                                    key->Exponent(), Tarnwell::Kivra::BuiltInArchiveKey::kExponentLength, "ARCHIVE"))
        return false;
    // A successful call is not enough: the level it reports must also reach kAuthenticLevel.
    return level >= kAuthenticLevel;
}

void Extract(PrepatchRunner& runner, HKArchive archive, const std::string& name) {
    if (name.empty()) {
        runner.result = kPrepatchExtractFailed;
        return;
    }
    LoadedList file;
    // The load comes before the target check, so a name the archive cannot deliver ends the run
    // even when its path would only have been passed over.
    if (!KFileLoadFile(archive, name.c_str(), &file.data, &file.size, 0, 0)) {
        runner.result = kPrepatchExtractFailed;
        runner.detail = runner.archivePath;
        return;
    }
    // A name that would leave the folder is passed over like a target that
    // cannot be written.
    const std::string target = ConfinedTarget(runner.baseFolder, name);
    if (target.empty()) return;
    // ConfinedTarget joins with '/', so a non-empty target has a slash to find. With base "/x",
    // the name "a\b.txt" gives "/x/a/b.txt" and the folder "/x/a".
    const size_t slash = target.find_last_of('/');
    const std::string folder = target.substr(0, slash);
    if (!Tarnwell::File::IsDirectory(folder.c_str()) && !Tarnwell::File::CreateDirectory(folder.c_str(), true)) return;
    (void)Tarnwell::File::WriteWholeFile(target.c_str(), file.data, file.size);  // passed over like the names above
}

void Execute(PrepatchRunner& runner, const std::string& name) {
    if (name.empty()) {
        runner.result = kPrepatchExecuteFailed;
        return;
    }
    const std::string target = ConfinedTarget(runner.baseFolder, name);
    Tarnwell::Platform::SpawnRequest request;
    request.path = target;
    request.argv = {target};
    Tarnwell::Platform::SpawnResult spawned;
    // Unlike in Extract, a refused name is a failure here. Only the start of the program counts;
    // its exit status is not looked at.
    if (target.empty() || ::access(target.c_str(), X_OK) != 0 || Tarnwell::Platform::Spawn(request, &spawned) != 0) {
        runner.result = kPrepatchExecuteFailed;
        runner.detail = target.empty() ? runner.baseFolder + "/" + name : target;
        return;
    }
    Tarnwell::Platform::ReapLater(spawned.pid);
}

void Delete(PrepatchRunner& runner, const std::string& name) {
    if (name.empty()) {
        runner.result = kPrepatchDeleteFailed;
        return;
    }
    const std::string target = ConfinedTarget(runner.baseFolder, name);
    struct stat info;
    if (target.empty()) {
        runner.result = kPrepatchDeleteFailed;
        runner.detail = runner.baseFolder + "/" + name;
        return;
    }
    // When lstat fails, as for a file already gone, the command counts as done. lstat looks at a
    // link itself, so a dangling link still reaches unlink, which removes the link.
    if (::lstat(target.c_str(), &info) != 0) return;
    if (::unlink(target.c_str()) != 0) {
        runner.result = kPrepatchDeleteFailed;
        runner.detail = target;
    }
}

// Sets rest only on a match. The prefixes end in a blank, so "extract" alone is no command, while
// "extract " gives an empty name, which Extract reports as a failure.
bool StartsWith(const std::string& line, const char* prefix, std::string& rest) {
    const size_t length = std::strlen(prefix);
    if (line.compare(0, length, prefix) != 0) return false;
    rest = line.substr(length);
    return true;
}

void RunLine(PrepatchRunner& runner, HKArchive archive, const std::string& line) {
    std::string name;
    if (StartsWith(line, "extract ", name)) {
        if (!(runner.skipFlags & kSkipExtract)) Extract(runner, archive, name);
    } else if (StartsWith(line, "execute ", name)) {
        if (!(runner.skipFlags & kSkipExecute)) Execute(runner, name);
    } else if (StartsWith(line, "delete ", name)) {
        if (!(runner.skipFlags & kSkipDelete)) Delete(runner, name);
    }
}

// A line counts only when "\r\n" closes it, so an unclosed tail is ignored, and a zero byte at a
// line's start ends the list. For "delete a\r\n", end is at 8 and the next line starts at 10.
void Walk(PrepatchRunner& runner, HKArchive archive, const char* data, size_t size) {
    for (size_t at = 0; at < size && runner.result == kPrepatchRunning && data[at] != '\0';) {
        const char* end = static_cast<const char*>(memmem(data + at, size - at, "\r\n", 2));
        if (!end) return;
        RunLine(runner, archive, std::string(data + at, end));
        at = static_cast<size_t>(end - data) + 2;
    }
}

}  // namespace

std::string ConfinedTarget(const std::string& baseFolder, const std::string& name) {
    std::string relative = name;
    for (char& c : relative)
        if (c == '\\') c = '/';
    if (relative.empty() || relative[0] == '/') return std::string();
    size_t start = 0;
    // Checks the name piece by piece; min turns a missing slash into the text's end. In "a/.." the
    // second piece runs from 2 to 4 and is refused, while "a..b" is a single piece and passes.
    while (start <= relative.size()) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        if (relative.compare(start, end - start, "..") == 0 && end - start == 2) return std::string();
        start = end + 1;
    }
    const std::string target = baseFolder + "/" + relative;
    return target.size() >= kMaxTargetBytes ? std::string() : target;
}

void RunPrepatchList(PrepatchRunner& runner, const std::string& archivePath, int skipFlags) {
    // Clears what an earlier run left. archivePath must not refer to a string inside runner, since
    // it would be emptied here before being read.
    runner = PrepatchRunner();
    runner.archivePath = archivePath;
    runner.skipFlags = skipFlags;
    OpenArchive archive;
    if (!KFileOpenArchive(archivePath.c_str(), 0, 0, &archive.handle)) {
        // Zero keeps the destructor from closing a handle that was never opened.
        archive.handle = 0;
        runner.result = kPrepatchNotOpened;
        runner.detail = archivePath;
        return;
    }
    if (!Authentic(archive.handle)) {
        runner.result = kPrepatchNotAuthentic;
        runner.detail = archivePath;
        return;
    }
    const size_t slash = archivePath.find_last_of('/');
    runner.baseFolder = slash == std::string::npos ? std::string(".") : archivePath.substr(0, slash);
    LoadedList list;
    if (!KFileLoadFile(archive.handle, "prepatch.lst", &list.data, &list.size, 0, 0)) {
        runner.result = kPrepatchNoList;
        runner.detail = archivePath;
        return;
    }
    Walk(runner, archive.handle, static_cast<const char*>(list.data), list.size);
    // Only a walk that met no failure becomes done; an empty list also ends here.
    if (runner.result == kPrepatchRunning) {
        runner.result = kPrepatchDone;
        runner.detail.clear();
    }
}

}  // namespace Zedaz
