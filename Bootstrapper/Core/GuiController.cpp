/*
 * Turns a stage and the fraction done within it into one overall progress value, keeps the error
 * code and text behind a mutex, and deletes the object when its reference count, which starts at 1
 * for the creator, reaches zero.
 */
#include "Bootstrapper/Core/GuiController.h"

namespace Bootstrapper {

const float ProgressStageBounds[kProgressStageCount] = {0.05f, 0.25f, 0.30f, 0.35f, 0.60f, 0.65f, 0.95f, 1.0f};

int GuiController::AddRef() { return m_references.fetch_add(1, std::memory_order_relaxed) + 1; }

int GuiController::Release() {
    const int left = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

void GuiController::SetError(int code, const char* text) {
    std::lock_guard<std::mutex> hold(m_errorLock);
    m_errorCode = code;
    m_errorText = text ? text : "";
}

int GuiController::GetErrorCode() const {
    std::lock_guard<std::mutex> hold(m_errorLock);
    return m_errorCode;
}

std::string GuiController::GetErrorText() const {
    std::lock_guard<std::mutex> hold(m_errorLock);
    return m_errorText;
}

// Scales the fraction into the span between the previous stage's bound and this stage's own: stage
// 4 at 0.5 lies between 0.35 and 0.60 and gives 0.475.
void GuiController::SetStage(int stage, float fraction) {
    const int at = stage < 0 ? 0 : stage >= kProgressStageCount ? kProgressStageCount - 1 : stage;
    const float lower = at == 0 ? 0.0f : ProgressStageBounds[at - 1];
    const float upper = ProgressStageBounds[at];
    m_stage.store(stage, std::memory_order_release);
    m_progress.store(lower + (upper - lower) * fraction, std::memory_order_release);
}

}  // namespace Bootstrapper
