// The program's log (channel 0) kept in a test's own folder for one scope.
#pragma once

#include <string>

#include "Tarnwell/Sys/Log/Log.h"
#include "Tarnwell/Sys/String/Path.h"

namespace TestSupport {

// Closes the log's files and points it at the folder; at the end of the
// scope closes them again and points the log back at the program's own
// folder, so that a later test's lines do not bring a removed folder back.
class ScopedLogRoot {
public:
    explicit ScopedLogRoot(const std::string& folder) { PointAt(folder + "/"); }
    ~ScopedLogRoot() {
        char own[4096] = "";
        Tarnwell::Process::GetBundleDirectory(own, sizeof own);
        PointAt(own);
    }
    ScopedLogRoot(const ScopedLogRoot&) = delete;
    ScopedLogRoot& operator=(const ScopedLogRoot&) = delete;

private:
    static void PointAt(const std::string& root) {
        Tarnwell::Log::CloseAll();
        Tarnwell::Log::SetOption(0, Tarnwell::Log::kOptionRoot, root.c_str());
    }
};

}  // namespace TestSupport
