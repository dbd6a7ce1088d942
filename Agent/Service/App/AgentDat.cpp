/*
 * Keeps the Agent's port in a small text file. Reading passes the file's text through
 * AgentDatPort, so a missing or empty file leaves the caller's port as it was. Writing fills a
 * temporary file first and renames it only after write, flush and close have all succeeded.
 */
#include "Agent/Service/App/AgentDat.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Agent/Service/App/AgentOptions.h"
#include "Agent/Service/App/AgentPlatform.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {

namespace {

namespace File = Tarnwell::File;

constexpr File::Mode kReadExisting = File::kModeRead | File::kModeShareRead | File::kModeMustExist;
constexpr File::Mode kWriteTruncating = File::kModeWrite | File::kModeCreateOrTruncate;
constexpr uint64_t kLongestText = 64;

std::string ReadWholeFile(const std::string& path) {
    File::FileHandle handle = nullptr;
    if (!File::OpenFile(path.c_str(), kReadExisting, &handle)) return std::string();
    std::string text;
    File::FileInfo info;
    // A file of more than 64 bytes gives empty text, like one that cannot be opened, so the port
    // stays unchanged.
    if (File::GetFileInfo(handle, &info) && info.size > 0 && info.size <= kLongestText) {
        std::vector<char> bytes(info.size);
        uint32_t count = static_cast<uint32_t>(info.size);
        if (File::ReadFileAt(handle, bytes.data(), 0, &count) && count > 0) text.assign(bytes.data(), count);
    }
    File::CloseUnwritten(handle);
    return text;
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
    File::FileHandle handle = nullptr;
    if (!File::OpenFile(path.c_str(), kWriteTruncating, &handle)) return false;
    bool written = File::WriteFile(handle, text.data(), static_cast<uint32_t>(text.size())) && File::Flush(handle);
    // CloseFile stands first so that the handle is closed even after a failed write.
    written = File::CloseFile(handle) && written;
    return written;
}

}  // namespace

std::string AgentDatPath() { return GetAgentRootDirectory() + "Agent.dat"; }

int AgentDatPort(const std::string& text, int port) {
    // The mask clears the sign, so the result is never negative: "8080" gives 8080, "-1" gives
    // 2147483647.
    if (!text.empty()) port = static_cast<int>(std::strtol(text.c_str(), nullptr, 10) & 0x7FFFFFFF);
    return port;
}

int ReadAgentDat(int& port) {
    port = AgentDatPort(ReadWholeFile(AgentDatPath()), port);
    return port;
}

void WriteAgentDat(int port) {
    if (GetAgentOptions().adminPort != 0) return;
    std::string path = AgentDatPath();
    // The process id keeps two running processes from writing to the same temporary file.
    std::string temporary = path + ".new" + std::to_string(getpid());
    if (!WriteWholeFile(temporary, std::to_string(port)) || !File::MoveFileReplacing(temporary.c_str(), path.c_str()))
        (void)File::DeleteFile(temporary.c_str());  // a stray temporary is never read
}

}  // namespace Agent
