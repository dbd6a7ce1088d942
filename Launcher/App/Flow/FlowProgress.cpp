// The three progress handlers: the Agent's and the launcher's own updates,
// and the game's install or update.
#include <algorithm>

#include "Launcher/App/Common/AgentErrors.h"
#include "Launcher/App/Common/LauncherPaths.h"
#include "Launcher/App/Flow/FlowController.h"
#include "Launcher/App/Flow/FlowControllerPrivate.h"
#include "Launcher/App/Product/ProductRegistry.h"
#include "Launcher/Backend/AgentClient/AgentClient.h"
#include "Launcher/Backend/Engine/CommandResult.h"
#include "Tarnwell/Agent/AgentCodes.h"
#include "Tarnwell/Sys/Log/Log.h"

namespace Aurelis {

namespace {

constexpr int kStateApplying = 1003;
constexpr int kStateComplete = 1004;

// The state numbers fall into separate bands: 1001 to 1099, 1100 to 1199 and 1200 to 1299. A
// number outside them, such as 1000, is none of the three.
bool Running(int state) { return state >= 1001 && state <= 1099; }
bool Impeded(int state) { return state >= 1100 && state <= 1199; }
bool Failed(int state) { return state >= 1200 && state <= 1299; }
bool AgentError(int code) { return Agent::IsFailure(code); }
// The cast cuts off rather than rounds: 0.999 gives 99, and 100 needs the full 1.0.
int Percent(double fraction) { return static_cast<int>(fraction * 100); }

#define PROGRESS_LOG(...) Tarnwell::Log::Printf(2, AgentClient::GetLogPath(), __VA_ARGS__)

}  // namespace

// Keeps no memory of the last record, so the windows get one of the two signals each time, also
// when nothing has changed.
void FlowController::ImpededOrNot(const UpdateProgressResult& result) {
    if (Impeded(result.state)) {
        emit updateImpeded(result.GetErrorCode());
    } else {
        emit updateNotImpeded();
    }
}

void FlowController::OnAgentProgress(ResultHandle& handle) {
    auto& result = handle.Get<UpdateProgressResult>();
    ImpededOrNot(result);
    if (result.complete) return NotifyAgentReady();
    if (AgentError(result.GetErrorCode())) {
        emit showUI();
        return ReportError(tr("Failed to update tools."));
    }
    // Lower state numbers count too, while 1004 and above, impeded states included, draw no new
    // text.
    if (result.state <= kStateApplying) {
        emit showUI();
        emit toolsPatchText(Percent(result.progress), QStringLiteral("Tools"));
    }
}

void FlowController::OnLauncherUpdateProgress(ResultHandle& handle) {
    auto& result = handle.Get<AurelisUpdateProgressResult>();
    ImpededOrNot(result);
    if (result.complete) {
        if (result.updateApplied) {
            LauncherLog("Aurelis update %s complete.\n",
                        result.criticalUpdate ? "(critical update)" : "(non critical)");
            emit showUI();
            emit relaunchNeeded(result.criticalUpdate);
            // A non-critical update reports ready as well as asking for a relaunch, so the
            // launcher can go on; a critical one only asks for the relaunch.
            if (!result.criticalUpdate) emit aurelisIsReady();
        } else {
            emit aurelisIsReady();
        }
        return;
    }
    if (AgentError(result.GetErrorCode())) {
        emit showUI();
        const QString text = AgentErrors::TextForCode(result.GetErrorCode(), QString());
        LauncherLog("Aurelis update error occurred: %s...\n", text.toUtf8().constData());
        // A failed update of the launcher itself is logged and still ends in ready, unlike the
        // Agent's, which goes through ReportError.
        emit aurelisIsReady();
        return;
    }
    if (result.state <= kStateApplying) {
        emit showUI();
        emit toolsPatchText(Percent(result.progress), AurelisCommon::LauncherName());
    }
}

void FlowController::OnUpdateProgress(ResultHandle& handle) {
    auto& result = handle.Get<UpdateProgressResult>();
    Game& ctx = ProductRegistry::GetCurrent();
    const bool wasInstalled = ctx.installed;
    // Only a running state changes the flag: 1002 clears it, 1003 and 1004 set it, and an impeded
    // 1150 leaves it alone. The old value is saved beforehand so that the step to installed can be
    // noticed further down.
    if (Running(result.state)) ctx.installed = result.state == kStateApplying || result.state == kStateComplete;

    // A record with system requirements gets its own signal in place of the general error. With
    // state 1200 the windows are told they cannot continue and a cancel is offered; with 1003 they
    // may continue.
    if (!result.systemRequirements.empty()) {
        const bool fatal = Failed(result.state);
        emit minSpecError(result.systemRequirements, !fatal);
        if (fatal) {
            PlayFailureSound();
            OfferAction("install cancel requested");
        }
    } else if (AgentError(result.GetErrorCode()) || Failed(result.state)) {
        emit showUI();
        PlayFailureSound();
        ReportError(AgentErrors::TextForCode(result.GetErrorCode(), QString::fromUtf8(result.message.c_str())));
    }
    ImpededOrNot(result);

    const UpdateProgressData data = BuildUpdateProgressData(result);
    const bool valid = data.GetTotalRequired() > 0;
    PROGRESS_LOG(
        result.type == CmdInstallProgress ? "Command::InstallProgress IsValid[%d]\n" : "Command::Other IsValid[%d]\n",
        valid ? 1 : 0);
    // A record with nothing to draw still carries the Agent's word on
    // whether the game plays and the task has ended.
    if (!valid) return ReportPlayableAndComplete(result);
    if (ctx.installed && !wasInstalled) emit installCompleted();
    // A record with something to draw ends Rebasing. If an exit request has moved the machine to
    // Canceling since the name was read, this action has no row there.
    if (std::string(GetCurrentStateName()) == "Rebasing") OfferAction("done rebasing");
    if (result.state == kStateApplying) {
        // Keeps later applying records from opening the update screen again. "updating game" has a
        // row from UpdatingInit alone.
        if (!m_d->updateSeen) {
            emit showUI();
            emit switchToUpdateUI();
            OfferAction("updating game");
        }
        m_d->updateSeen = true;
    }
    PROGRESS_LOG(
        "gameUpdateProgressed %% Complete[%d], Remaining Bytes[%lld] Total Bytes[%lld], StageCount[%d] "
        "CurrentTotalBytes[%lld]\n",
        Percent(data.GetProgress()), static_cast<long long>(data.GetTotalRemaining()),
        static_cast<long long>(data.GetTotalRequired()), data.GetStageCount(),
        static_cast<long long>(data.GetCurrentTotal()));
    emit gameUpdateProgressed(data);
    ReportPlayableAndComplete(result);
}

void FlowController::ReportPlayableAndComplete(const UpdateProgressResult& result) {
    LauncherLog("gameIsPlayable [%d]\n", result.playable ? 1 : 0);
    ProductRegistry::GetCurrent().playable = result.playable;
    emit gameIsPlayable(result.playable);
    LauncherLog("IsComplete [%d]\n", result.complete ? 1 : 0);
    if (result.complete) {
        LauncherLog("emitting update complete\n");
        // Leads Installing to InstallComplete, Updating to UpdateComplete and UpdatingInit to
        // UpdateSkipped. In Canceling it means the task ended before the cancel did, and leads to
        // InstallComplete.
        OfferAction("update complete");
    }
}

UpdateProgressData FlowController::BuildUpdateProgressData(const UpdateProgressResult& result) {
    UpdateProgressData data;
    data.SetProgress(result.progress);
    data.SetDownloadRate(result.downloadRate);
    if (result.thresholds.empty()) {
        // Without thresholds the whole task becomes one stage of 1000 units: progress 0.5 gives
        // 500 of 1000.
        data.SetStage(0, 1000, static_cast<std::int64_t>(result.progress * 1000), 0, 0, 1.0);
        return data;
    }
    // Only the stages every list reports, and no more than the record holds.
    const std::size_t count =
        std::min({result.downloadCurrent.size(), result.downloadTotal.size(), result.updateCurrent.size(),
                  result.updateTotal.size(), result.thresholds.size(), static_cast<std::size_t>(data.GetStageCount())});
    for (std::size_t i = 0; i < count; ++i) {
        // Totals go before current values, and a swap would still compile. Lists of 3, 3, 2, 2 and
        // 3 entries fill two stages, if the record holds that many.
        data.SetStage(static_cast<int>(i), static_cast<std::int64_t>(result.downloadTotal[i]),
                      static_cast<std::int64_t>(result.downloadCurrent[i]),
                      static_cast<std::int64_t>(result.updateTotal[i]),
                      static_cast<std::int64_t>(result.updateCurrent[i]), result.thresholds[i]);
    }
    return data;
}

}  // namespace Aurelis
