// What the setup's work reports to its window and asks of it: the stage
// and fraction shown, and whether the player asked to cancel. The window
// gives its own; the tool and tests give theirs.
#pragma once

#include <atomic>

namespace Bootstrapper {

class UiController {
public:
    virtual ~UiController() = default;
    virtual void SetStage(int step, float fraction) {
        stage_.store(step, std::memory_order_relaxed);
        fraction_.store(fraction, std::memory_order_relaxed);
    }
    virtual int GetStage() const { return stage_.load(std::memory_order_relaxed); }
    virtual float GetFraction() const { return fraction_.load(std::memory_order_relaxed); }
    virtual bool IsCancelRequested() const { return cancel_.load(std::memory_order_acquire); }
    void RequestCancel() { cancel_.store(true, std::memory_order_release); }

private:
    std::atomic<int> stage_{0};
    std::atomic<float> fraction_{0.0f};
    std::atomic<bool> cancel_{false};
};

}  // namespace Bootstrapper
