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
    int GetStage() const override { return m_stage.load(std::memory_order_acquire); }
    int GetUiState() const override { return m_uiState.load(std::memory_order_acquire); }
    bool IsCancelRequested() const override { return m_cancelRequested.load(std::memory_order_acquire); }
    void SetFinished() override { m_finished.store(true, std::memory_order_release); }
    void SetError(int code, const char* text) override;
    // Overall progress from the stage's bounds; stages outside 0 to 7 are
    // kept at the nearest one.
    void SetStage(int stage, float fraction) override;
    void SetHidden(bool hidden) override { m_hidden.store(hidden, std::memory_order_release); }
    bool IsHidden() const override { return m_hidden.load(std::memory_order_acquire); }
    void SetPathRequest(bool requested) override { m_pathRequested.store(requested, std::memory_order_release); }
    bool IsPathRequested() const override { return m_pathRequested.load(std::memory_order_acquire); }
    void SetPathAccepted(bool accepted) override { m_pathAccepted.store(accepted, std::memory_order_release); }
    bool IsPathAccepted() const override { return m_pathAccepted.load(std::memory_order_acquire); }

    // The window's side.
    float GetProgress() const { return m_progress.load(std::memory_order_acquire); }
    int GetErrorCode() const;
    std::string GetErrorText() const;
    bool IsFinished() const { return m_finished.load(std::memory_order_acquire); }
    void SetUiState(int state) { m_uiState.store(state, std::memory_order_release); }
    void RequestCancel() { m_cancelRequested.store(true, std::memory_order_release); }

private:
    std::atomic<int> m_stage{0};
    std::atomic<float> m_progress{0.0f};
    mutable std::mutex m_errorLock;
    int m_errorCode = 0;
    std::string m_errorText;
    std::atomic<bool> m_finished{false};
    std::atomic<int> m_uiState{0};
    std::atomic<bool> m_cancelRequested{false};
    std::atomic<bool> m_hidden{false};
    std::atomic<bool> m_pathRequested{false};
    std::atomic<bool> m_pathAccepted{false};
    std::atomic<int> m_references{1};
};

}  // namespace Bootstrapper
