// Nested progress ranges: every level reports a fraction of its own share,
// and the tracker maps it onto the board's one overall number. One mutex
// keeps the install thread and the write pool from interleaving; a caller
// that pushes, reports and pops as one step holds a Scope.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace Agent {
namespace Installer {

class InstallerStatusBoard;

class ProgressTracker {
public:
    explicit ProgressTracker(InstallerStatusBoard& board);

    void Reset();
    // [start, start + size] of the current range; reports 0.
    void PushRange(float start, float size);
    void PopRange();
    // offset + fraction * scale + 0.001, at most 1 (also for NaN).
    void Report(float fraction);
    void SetPosition(float position);
    float GetPosition() const;

    // Holds the tracker for a push-report-pop sequence of one thread.
    std::unique_lock<std::recursive_mutex> Scope() { return std::unique_lock<std::recursive_mutex>(m_mutex); }

private:
    InstallerStatusBoard& m_board;
    mutable std::recursive_mutex m_mutex;
    std::vector<std::pair<float, float>> m_ranges;
    float m_position = 0.0f;
};

}  // namespace Installer
}  // namespace Agent
