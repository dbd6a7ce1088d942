/*
 * Turns nested fractions into one overall value for the status board. Each stack entry is an
 * absolute offset and scale, so Report needs only the top one. The constructor's Reset and the
 * guard in PopRange keep at least one range there.
 */
#include "Agent/Installer/State/ProgressTracker.h"

#include <cmath>

#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/InstallerObjects.h"

namespace Agent {
namespace Installer {

ProgressTracker::ProgressTracker(InstallerStatusBoard& board) : m_board(board) { Reset(); }

void ProgressTracker::Reset() {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    m_ranges.clear();
    m_position = 0.0f;
    m_ranges.emplace_back(0.0f, 1.0f);
}

// Within a range of offset 0.5 and scale 0.2, a push of (0.5, 0.5) gives offset 0.6 and scale 0.1.
// The Report call locks again, which the recursive mutex allows.
void ProgressTracker::PushRange(float start, float size) {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    std::pair<float, float> cur = m_ranges.back();
    m_ranges.emplace_back(cur.first + start * cur.second, cur.second * size);
    Report(0.0f);
}

void ProgressTracker::PopRange() {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    // The bottom range stays: a stray pop must not leave an empty stack.
    if (m_ranges.size() > 1) m_ranges.pop_back();
}

void ProgressTracker::Report(float fraction) {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    std::pair<float, float> cur = m_ranges.back();
    float value = cur.first + fraction * cur.second + 0.001f;
    // NaN fails every comparison, so it needs its own test.
    if (std::isnan(value) || value >= 1.0f) value = 1.0f;
    m_board.SetProgress(value);
}

void ProgressTracker::SetPosition(float position) {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    m_position = position;
}

float ProgressTracker::GetPosition() const {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    return m_position;
}

ProgressTracker& GetProgressTracker() {
    static ProgressTracker tracker(GetStatusBoard());
    return tracker;
}

}  // namespace Installer
}  // namespace Agent
