// The record the setup's worker thread and its window share. Each field has
// one writer; the error code and text travel together under a lock, and
// the folder answer is published in order (folder, answer, request cleared)
// with release and acquire ordering.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "Bootstrapper/Core/UiController.h"

namespace Bootstrapper {

class GuiController : public UiController {
public:
    GuiController() = default;
    ~GuiController() override = default;
    GuiController(const GuiController&) = delete;
    GuiController& operator=(const GuiController&) = delete;

    int AddRef() override;
    // The last release destroys the object.
    int Release() override;
    int GetStage() const override { return stage_.load(std::memory_order_acquire); }
    int GetUiState() const override { return uiState_.load(std::memory_order_acquire); }
    bool IsCancelRequested() const override { return cancelRequested_.load(std::memory_order_acquire); }
    void SetFinished() override { finished_.store(true, std::memory_order_release); }
    void SetError(int code, const char* text) override;
    // Overall progress from the stage's bounds; stages outside 0 to 7 are
    // kept at the nearest one.
    void SetStage(int stage, float fraction) override;
    void SetHidden(bool hidden) override { hidden_.store(hidden, std::memory_order_release); }
    bool IsHidden() const override { return hidden_.load(std::memory_order_acquire); }
    void SetPathRequest(bool requested) override { pathRequested_.store(requested, std::memory_order_release); }
    bool IsPathRequested() const override { return pathRequested_.load(std::memory_order_acquire); }
    void SetPathAccepted(bool accepted) override { pathAccepted_.store(accepted, std::memory_order_release); }
    bool IsPathAccepted() const override { return pathAccepted_.load(std::memory_order_acquire); }

    // The window's side.
    float GetProgress() const { return progress_.load(std::memory_order_acquire); }
    int GetErrorCode() const;
    std::string GetErrorText() const;
    bool IsFinished() const { return finished_.load(std::memory_order_acquire); }
    void SetUiState(int state) { uiState_.store(state, std::memory_order_release); }
    void RequestCancel() { cancelRequested_.store(true, std::memory_order_release); }

private:
    std::atomic<int> stage_{0};
    std::atomic<float> progress_{0.0f};
    mutable std::mutex errorLock_;
    int errorCode_ = 0;
    std::string errorText_;
    std::atomic<bool> finished_{false};
    std::atomic<int> uiState_{0};
    std::atomic<bool> cancelRequested_{false};
    std::atomic<bool> hidden_{false};
    std::atomic<bool> pathRequested_{false};
    std::atomic<bool> pathAccepted_{false};
    std::atomic<int> references_{1};
};

}  // namespace Bootstrapper
