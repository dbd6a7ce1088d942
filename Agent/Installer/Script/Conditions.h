// The registry of named yes/no conditions: a base set and a runtime set,
// under one recursive mutex. This holds the sets themselves; the system
// conditions and the file list's tests of them come with the script model.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace Agent {
namespace Installer {

class Conditions {
public:
    bool IsSet(const std::string& name) const;
    void Set(const std::string& name, bool flag);
    void SetRuntime(const std::string& name, bool flag);
    void ClearRuntime();
    void ClearAll();

private:
    mutable std::recursive_mutex mutex_;
    std::set<std::string> base_;
    std::set<std::string> runtime_;
};

}  // namespace Installer
}  // namespace Agent
