/*
 * Asks the patch service for the newest setup and reads an optional control file that lies beside
 * the bundle. Check runs the query, turns certain status values into exceptions and takes the
 * manifest URL and version from the reply's entry for this product. The control file is found from
 * the bundle path and, in a root process, has to pass ownership and permission tests before it is
 * read.
 */
#include "Bootstrapper/Core/Versioner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Bootstrapper/Core/BuildConfig.h"
#include "Bootstrapper/Core/Errors.h"
#include "Bootstrapper/Core/SetupLog.h"
#include "Bootstrapper/Core/SetupPaths.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/String/Path.h"

namespace Bootstrapper {
namespace {

// The control file is plain text of a few lines.
constexpr std::uint64_t kMaxControlFile = 1u << 20;

Version::ComponentRecord Record(const char* program, const char* component) {
    return Version::ComponentRecord(Version::ProductCode(program), Version::ProductCode(component), "1", "");
}

// Who started the process as root: the sudo caller, else the login user.
uid_t InvokingUser() {
    // Under sudo the real user id is already root's, so the caller is taken from the variable sudo
    // sets.
    if (const char* sudo = std::getenv("SUDO_UID")) return uid_t(std::strtoul(sudo, nullptr, 10));
    return getuid();
}

bool MayTrustControlFile(const std::string& path) {
    // The tests below apply only when the process runs with root's rights.
    if (geteuid() != 0) return true;
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link is refused and not followed.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != InvokingUser()) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// The URL is copied here, so SetupPaths must have its patchUrl before a Versioner is made.
Versioner::Versioner() : m_patchUrl(SetupPaths::Get().patchUrl) {}

bool Versioner::Query() {
    Version::ComponentRecordList records;
    records.PushBack(Record("Rpnt", GetPlatformCode()));
    records.PushBack(Record("Agnt", "cdn"));
    // This is the record whose answer Check looks up.
    records.PushBack(Record(GetProductCode().c_str(), GetPlatformCode()));
    return m_reply.Query(records, m_patchUrl.c_str(), &SetupLogCallback);
}

// On false, out keeps its value, and Check depends on that for missing answers.
bool Versioner::GetValue(std::string& out, const PatchReply::Values* list, unsigned index) const {
    if (!list) return false;
    if (index >= list->size()) {
        SetupLog::Get().Printf("Versioner caught string out of range exception using index: %u - %s", index,
                               "vector index out of range");
        return false;
    }
    out = (*list)[index];
    return true;
}

void Versioner::Check(std::string& manifestUrl, int& latestVersion) {
    // The return value is not needed, since the status below decides whether the call failed.
    Query();
    switch (m_reply.Status()) {
        case 1:
        case 2:
        case 7:
        case 8: throw BadConnectionException();
        case 3:
        case 6:
        case 10: throw ServerErrorException();
        default: break;
    }
    const PatchReply::Values* list = m_reply.Find(GetProductCode(), GetPlatformCode(), "1");
    // Value 0 of the entry is the manifest URL and value 3 the version number. Each is taken on
    // its own, so one may be updated without the other.
    GetValue(manifestUrl, list, 0);
    std::string text;
    if (GetValue(text, list, 3)) latestVersion = std::atoi(text.c_str());
}

// Administrator rights are root's on this system; asking never prompts.
bool IsRunningAsAdmin() { return geteuid() == 0; }
bool NeedsElevation() { return !IsRunningAsAdmin(); }
const char* GetPlatformCode() { return "Mac"; }

std::string ControlFilePath() {
    const std::string& bundle = SetupPaths::Get().bundlePath;
    // The extension pointer must point into the bundle string for the subtraction to hold.
    // "/Apps/Setup.app" gives "/Apps/Setup.DEBUG".
    const char* extension = Tarnwell::String::FindExtension(bundle.c_str());
    return bundle.substr(0, std::size_t(extension - bundle.c_str())) + ".DEBUG";
}

std::string ReadControlFile(SetupLog& log) {
    const std::string path = ControlFilePath();
    if (!Tarnwell::File::IsRegularFile(path.c_str()) || !MayTrustControlFile(path)) return "";
    Tarnwell::File::FileHandle file = nullptr;
    if (!Tarnwell::File::OpenFile(path.c_str(), Tarnwell::File::kModeRead | Tarnwell::File::kModeShareRead, &file))
        return "";
    std::string text;
    Tarnwell::File::FileInfo info{};
    // An empty file, or one above 1 MiB, gives an empty text without a log line.
    if (Tarnwell::File::GetFileInfo(file, &info) && info.size > 0 && info.size <= kMaxControlFile) {
        text.assign(std::size_t(info.size), '\0');
        if (!Tarnwell::File::ReadFileAt(file, text.data(), 0, std::uint32_t(text.size()), 0)) {
            log.Write("Problem reading control file!");
            text.clear();
        }
    }
    Tarnwell::File::CloseUnwritten(file);
    // A text shorter than three bytes simply compares unequal, so no length test is needed.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return text;
}

}  // namespace Bootstrapper
