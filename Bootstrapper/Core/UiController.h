// What the setup's work reports to its window and asks of it: the progress
// stage and fraction, an error, the end of the work, the hidden flag and the
// folder question; and whether the player asked to cancel. GuiController
// is the one implementation; the worker sees only this interface.
#pragma once

namespace Bootstrapper {

// The upper end of the overall progress at the end of each progress stage.
constexpr int kProgressStageCount = 8;
extern const float ProgressStageBounds[kProgressStageCount];

class UiController {
public:
    virtual int AddRef() = 0;
    virtual int Release() = 0;
    virtual int GetStage() const { return 0; }
    virtual int GetUiState() const { return 0; }
    virtual bool IsCancelRequested() const { return false; }
    virtual void SetFinished() {}
    virtual void SetError(int /*code*/, const char* /*text*/) {}
    virtual void SetStage(int stage, float fraction) = 0;
    virtual void SetHidden(bool hidden) = 0;
    virtual bool IsHidden() const = 0;
    virtual void SetPathRequest(bool requested) = 0;
    virtual bool IsPathRequested() const = 0;
    virtual void SetPathAccepted(bool accepted) = 0;
    virtual bool IsPathAccepted() const = 0;

protected:
    virtual ~UiController() = default;
};

}  // namespace Bootstrapper
