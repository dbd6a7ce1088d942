/*
 * Holds the progress, texts, error code and requirements of the installation, and passes a cancel
 * on to registered callbacks. The texts share one map keyed by name, which the public setters fill
 * through SetText. Where both locks are needed, m_cancelMutex is taken before m_mutex, and new
 * code must keep that order to avoid a deadlock. m_mutex is not recursive, so a method that holds
 * it must not call another one that locks it.
 */
#include "Agent/Installer/State/InstallerStatusBoard.h"

#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Tarnwell/Sys/String/Path.h"

namespace Agent {
namespace Installer {

// Taking the cancel lock first makes this wait for a Cancel running on another thread. The
// registrations go too, so callbacks have to be registered again afterwards.
void InstallerStatusBoard::Reset() {
    std::lock_guard<std::recursive_mutex> cancelHold(m_cancelMutex);
    std::lock_guard<std::mutex> hold(m_mutex);
    m_texts.clear();
    m_progress = 0.0f;
    m_errorCode = 0;
    m_canceled = false;
    m_requirements = Requirements();
    m_callbacks.clear();
}

float InstallerStatusBoard::GetProgress() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_progress;
}

void InstallerStatusBoard::SetProgress(float progress) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_progress = progress;
}

int InstallerStatusBoard::GetErrorCode() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_errorCode;
}

void InstallerStatusBoard::SetText(const std::string& name, const std::string& text) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_texts[name] = text;
}

// A nonzero code outlives later calls with 0, which change the text alone; Reset is what sets it
// back to 0.
void InstallerStatusBoard::SetError(int code, const std::string& text) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_texts["errorMessage"] = text;
    if (code != 0) m_errorCode = code;
}

std::string InstallerStatusBoard::GetText(int kind) const {
    const char* name = kind == kProgressNotes     ? "progressNotes"
                       : kind == kProgressMessage ? "progressMessage"
                       : kind == kErrorMessage    ? "errorMessage"
                                                  : "";
    std::lock_guard<std::mutex> hold(m_mutex);
    // Looked up with find, since operator[] would add an entry. A text that was never set reads
    // the same as an empty one.
    auto it = m_texts.find(name);
    return it == m_texts.end() ? std::string() : it->second;
}

std::string InstallerStatusBoard::GetUninstallPath() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    auto it = m_texts.find("uninstall_path");
    return it == m_texts.end() ? std::string() : it->second;
}

void InstallerStatusBoard::SetUninstallPath(const std::string& folder) {
    SetText("uninstall_path", InstallerJoinPath(folder, "Uninstall.exe"));
}

void InstallerStatusBoard::SetProgressNotes(const std::string& text) { SetText("progressNotes", text); }

void InstallerStatusBoard::SetProgressMessageText(const std::string& text) { SetText("progressMessage", text); }

// Expanding and formatting are done before SetText takes the lock, so readers of the board do not
// wait for them.
void InstallerStatusBoard::SetProgressMessage(const std::string& argument, const std::string& formatKey) {
    std::string format = Format::ExpandChecked(GetInstallerLocalization(), formatKey.c_str());
    SetText("progressMessage", Format::FormatOneString(format, argument.c_str()));
}

// An empty argument keeps the earlier value, so requirements reported by separate calls add up
// until Reset.
void InstallerStatusBoard::SetRequirements(const std::string& os, const std::string& cpu, const std::string& memory) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!os.empty()) m_requirements.os = os;
    if (!cpu.empty()) m_requirements.cpu = cpu;
    if (!memory.empty()) m_requirements.memory = memory;
}

Requirements InstallerStatusBoard::GetRequirements() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_requirements;
}

bool InstallerStatusBoard::IsCanceled() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_canceled;
}

// The flag and the copy are made under m_mutex, which is released before the callbacks run, so a
// callback may read the board or unregister itself. One registered meanwhile is not in the copy
// and is not called by this cancel. The registrations stay, so a second Cancel calls them again.
void InstallerStatusBoard::Cancel() {
    std::lock_guard<std::recursive_mutex> cancelHold(m_cancelMutex);
    std::map<CancelCallback, void*> copy;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_canceled = true;
        copy = m_callbacks;
    }
    for (const auto& entry : copy) entry.first(entry.second);
}

// The function pointer is the key: registering the same function again replaces its context. Null
// is refused because Cancel calls each entry without a check. Registering after a cancel does not
// trigger the callback, so the caller has to ask IsCanceled.
void InstallerStatusBoard::RegisterCancelCallback(CancelCallback callback, void* context) {
    if (callback == nullptr) return;
    std::lock_guard<std::mutex> hold(m_mutex);
    m_callbacks[callback] = context;
}

// Returns 1 when the callback was registered, else 0. It can wait for a Cancel on another thread,
// so the caller must not hold a lock that a callback needs.
int InstallerStatusBoard::UnregisterCancelCallback(CancelCallback callback) {
    std::lock_guard<std::recursive_mutex> cancelHold(m_cancelMutex);
    std::lock_guard<std::mutex> hold(m_mutex);
    return static_cast<int>(m_callbacks.erase(callback));
}

std::string InstallerJoinPath(const std::string& first, const std::string& second) {
    char buffer[1025];
    Tarnwell::String::JoinPath(buffer, sizeof buffer, first.c_str(), second.c_str());
    return buffer;
}

InstallerStatusBoard& GetStatusBoard() {
    static InstallerStatusBoard board;
    return board;
}

}  // namespace Installer
}  // namespace Agent
