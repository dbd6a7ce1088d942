#include "Agent/Installer/State/ProgressTracker.h"

#include <cmath>

#include "Agent/Installer/State/InstallerStatusBoard.h"

namespace Agent {
namespace Installer {

ProgressTracker::ProgressTracker(InstallerStatusBoard& board) : board_(board) { Reset(); }

void ProgressTracker::Reset() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    ranges_.clear();
    position_ = 0.0f;
    ranges_.emplace_back(0.0f, 1.0f);
}

void ProgressTracker::PushRange(float start, float size) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    std::pair<float, float> cur = ranges_.back();
    ranges_.emplace_back(cur.first + start * cur.second, cur.second * size);
    Report(0.0f);
}

void ProgressTracker::PopRange() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // The bottom range stays: a stray pop must not leave an empty stack.
    if (ranges_.size() > 1) ranges_.pop_back();
}

void ProgressTracker::Report(float fraction) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    std::pair<float, float> cur = ranges_.back();
    float value = cur.first + fraction * cur.second + 0.001f;
    if (std::isnan(value) || value >= 1.0f) value = 1.0f;
    board_.SetProgress(value);
}

void ProgressTracker::SetPosition(float position) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    position_ = position;
}

float ProgressTracker::GetPosition() const {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return position_;
}

std::pair<float, float> ProgressTracker::Current() const {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return ranges_.back();
}

}  // namespace Installer
}  // namespace Agent
