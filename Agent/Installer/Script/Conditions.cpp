#include "Agent/Installer/Script/Conditions.h"

namespace Agent {
namespace Installer {

bool Conditions::IsSet(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return base_.count(name) != 0 || runtime_.count(name) != 0;
}

void Conditions::Set(const std::string& name, bool flag) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (flag) {
        base_.insert(name);
    } else {
        base_.erase(name);
    }
}

void Conditions::SetRuntime(const std::string& name, bool flag) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (flag) {
        runtime_.insert(name);
    } else {
        runtime_.erase(name);
    }
}

void Conditions::ClearRuntime() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    runtime_.clear();
}

void Conditions::ClearAll() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    base_.clear();
    runtime_.clear();
}

}  // namespace Installer
}  // namespace Agent
