#include "Agent/Installer/State/InstallerStatusBoard.h"

#include "Agent/Installer/Script/InstallerStrings.h"
#include "Agent/Installer/Script/SymbolTable.h"
#include "Agent/Installer/State/InstallerObjects.h"
#include "Tarnwell/Sys/String/Path.h"

namespace Agent {
namespace Installer {

void InstallerStatusBoard::Reset() {
    std::lock_guard<std::recursive_mutex> cancelHold(cancelMutex_);
    std::lock_guard<std::mutex> hold(mutex_);
    texts_.clear();
    progress_ = 0.0f;
    errorCode_ = 0;
    canceled_ = false;
    requirements_ = Requirements();
    callbacks_.clear();
}

float InstallerStatusBoard::GetProgress() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return progress_;
}

void InstallerStatusBoard::SetProgress(float progress) {
    std::lock_guard<std::mutex> hold(mutex_);
    progress_ = progress;
}

int InstallerStatusBoard::GetErrorCode() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return errorCode_;
}

void InstallerStatusBoard::SetText(const std::string& name, const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    texts_[name] = text;
}

void InstallerStatusBoard::SetError(int code, const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    texts_["errorMessage"] = text;
    if (code != 0) errorCode_ = code;
}

std::string InstallerStatusBoard::GetText(int kind) const {
    const char* name = kind == kProgressNotes     ? "progressNotes"
                       : kind == kProgressMessage ? "progressMessage"
                       : kind == kErrorMessage    ? "errorMessage"
                                                  : "";
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = texts_.find(name);
    return it == texts_.end() ? std::string() : it->second;
}

std::string InstallerStatusBoard::GetUninstallPath() const {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = texts_.find("uninstall_path");
    return it == texts_.end() ? std::string() : it->second;
}

void InstallerStatusBoard::SetUninstallPath(const std::string& folder) {
    SetText("uninstall_path", InstallerJoinPath(folder, "Uninstall.exe"));
}

void InstallerStatusBoard::SetProgressNotes(const std::string& text) { SetText("progressNotes", text); }

void InstallerStatusBoard::SetProgressMessageText(const std::string& text) { SetText("progressMessage", text); }

void InstallerStatusBoard::SetProgressMessage(const std::string& argument, const std::string& formatKey) {
    std::string format = Format::ExpandChecked(GetInstallerLocalization(), formatKey.c_str());
    SetText("progressMessage", Format::FormatOneString(format, argument.c_str()));
}

void InstallerStatusBoard::SetRequirements(const std::string& os, const std::string& cpu, const std::string& memory) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!os.empty()) requirements_.os = os;
    if (!cpu.empty()) requirements_.cpu = cpu;
    if (!memory.empty()) requirements_.memory = memory;
}

Requirements InstallerStatusBoard::GetRequirements() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requirements_;
}

bool InstallerStatusBoard::IsCanceled() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return canceled_;
}

void InstallerStatusBoard::Cancel() {
    std::lock_guard<std::recursive_mutex> cancelHold(cancelMutex_);
    std::map<CancelCallback, void*> copy;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        canceled_ = true;
        copy = callbacks_;
    }
    for (const auto& entry : copy) entry.first(entry.second);
}

void InstallerStatusBoard::RegisterCancelCallback(CancelCallback callback, void* context) {
    if (callback == nullptr) return;
    std::lock_guard<std::mutex> hold(mutex_);
    callbacks_[callback] = context;
}

int InstallerStatusBoard::UnregisterCancelCallback(CancelCallback callback) {
    std::lock_guard<std::recursive_mutex> cancelHold(cancelMutex_);
    std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<int>(callbacks_.erase(callback));
}

std::string InstallerJoinPath(const std::string& first, const std::string& second) {
    char buffer[1025];
    Tarnwell::String::JoinPath(buffer, sizeof buffer, first.c_str(), second.c_str());
    return buffer;
}

}  // namespace Installer
}  // namespace Agent
