// The result thread's handlers: each engine result becomes actions, signals
// for the windows, or follow-up commands.
#include <QCoreApplication>

#include <chrono>
#include <thread>

#include "Launcher/App/Common/AgentErrors.h"
#include "Launcher/App/Common/CommandLine.h"
#include "Launcher/App/Common/LauncherPaths.h"
#include "Launcher/App/Engine/Backend.h"
#include "Launcher/App/Flow/FlowController.h"
#include "Launcher/App/Flow/FlowControllerPrivate.h"
#include "Launcher/App/Product/ProductRegistry.h"
#include "Tarnwell/Agent/AgentCodes.h"

namespace Aurelis {

namespace {

// With a retry every half second, a game that stays open is checked about twenty times at most
// before the error.
constexpr auto kAlreadyRunningPatience = std::chrono::seconds(10);
constexpr auto kAlreadyRunningRetry = std::chrono::milliseconds(500);

QString Title() { return ProductRegistry::GetCurrentSpecific().GetTitle(); }
QString Utf8(const std::string& text) { return QString::fromUtf8(text.c_str()); }

}  // namespace

// Reading the type and running the handler both lie inside the try, so an EngineException from
// either becomes one report and the loop goes on to the next result. Other exception types are not
// caught here, and one that left the thread's function would end the program.
void FlowController::DispatchResult(ResultHandle& handle) {
    try {
        Dispatch(handle, handle.Get<CommandResult>().type);
    } catch (const EngineException& e) {
        LauncherLog("EngineException (%d)\n%s\n", e.GetCode(), e.GetMessage());
        ReportError(
            tr("A communication error occurred, please restart.  If problems persist contact customer support."));
    }
}

void FlowController::Dispatch(ResultHandle& handle, int type) {
    switch (type) {
        case CmdAgentStatus: return OnAgentProgress(handle);
        case CmdSubmitInstallTicket: return OnInstallTicketResult(handle);
        case CmdSelectLocale: return OnSelectLocaleResult(handle);
        case CmdInstallSetup: return OnInstallSetupResult(handle);
        case CmdInstallLanguages: return OnInstallLanguagesResult(handle);
        case CmdInstallFolder: return OnInstallModifyResult(handle);
        case CmdInstallProgress:
        case CmdUpdateProgress: return OnUpdateProgress(handle);
        case CmdVersionStatus:
        case CmdCheckRebase: return OnVersionResult(handle);
        // These six results share one handler, which tells them apart by the result's own type.
        // For CmdStopLauncherUpdate it offers nothing.
        case CmdPollCancelInstall:
        case CmdPollCancelUpdate:
        case CmdCancelInstall:
        case CmdCancelUpdate:
        case CmdCancelWithoutTask:
        case CmdStopLauncherUpdate: return OnDeleteResult(handle);
        case CmdClientInfo: return OnClientInfoResult(handle);
        case CmdInstallDataUrl: return OnInstallDataUrlResult(handle);
        case CmdCheckInstalled: return OnGamePresentResult(handle);
        case CmdConfigAgent: return OnConfigAgentResult(handle);
        case CmdUninstall: return OnUninstallResult(handle);
        case CmdStartUpdate: return OnUpdateResult(handle);
        case CmdLaunchGame: return OnLaunchResult(handle);
        case CmdCancelRunningTask: handle.Get<DeleteResult>(); return CheckInstalled();
        // The second half of the conflict path in OnLaunchResult. No action is offered: the launch
        // is tried again, and its new result goes back to that handler.
        case CmdResolveLaunchConflict:
            handle.Get<DeleteResult>();
            LauncherLog("[FlowController] Conflict resolve finished, attempting to launch game. \n");
            m_backend->LaunchGame(ProductRegistry::GetCurrent(),
                                  ProductRegistry::GetCurrentSpecific().ShouldRun64Bit());
            return;
        case CmdConnectionInfo: return OnConnectionInfoResult(handle);
        case CmdGetOptions: return OnGetOptionsResult(handle);
        case CmdSetOptions: handle.Get<SetOptionsResult>(); return;
        case CmdUpdateLauncher: handle.Get<UpdateResult>(); return;
        case CmdLauncherUpdateProgress: return OnLauncherUpdateProgress(handle);
        // A locale conflict works the same way: the locale in the game record is asked for again,
        // and OnSelectLocaleResult starts the update if that succeeds.
        case CmdResolveLocaleConflict: {
            handle.Get<DeleteResult>();
            Game& ctx = ProductRegistry::GetCurrent();
            m_backend->SelectLocale(ctx, ctx.gameLocale);
            return;
        }
        case CmdSetAlternate: return OnSetAlternateResult(handle);
        // This result ends the application directly, without an action.
        case CmdWaitForQueue: handle.Get<WaitForQueueResult>(); return m_d->ExitApplication();
        default: return;
    }
}

// In Canceling or Exit an error ends the application instead of showing a message, so a failing
// engine cannot hold up an exit. In other states only the signal goes out and the machine stays
// where it is.
void FlowController::ReportError(const QString& message) {
    const std::string state = GetCurrentStateName();
    if (state == "Canceling" || state == "Exit") {
        m_d->ExitApplication();
    } else {
        emit fatalErrorOccurred(message);
    }
}

// Starts the clock for the already-running retries too. Since the flag is never cleared, a later
// check that finds the game running counts its ten seconds from here.
void FlowController::RecheckInstalled() {
    if (!m_d->alreadyRunningArmed) {
        m_d->alreadyRunningArmed = true;
        m_d->alreadyRunningSince = std::chrono::steady_clock::now();
    }
    Game copy = ProductRegistry::GetCurrent();
    m_backend->CheckInstalled(copy);
}

QString FlowController::BuildBadFolderMessage() const {
    if (m_d->runMode == 2) return AgentErrors::FolderCannotBeUsed();
    return tr("%1 cannot be launched from a folder that has one of the following characters: *><|?\"").arg(Title());
}

void FlowController::OnGamePresentResult(ResultHandle& handle) {
    auto& result = handle.Get<GamePresentResult>();
    // A task in progress is dealt with before anything else in the result. The operation is tagged
    // CmdCancelRunningTask, so its result makes Dispatch run the installed check again; until then
    // no action is offered.
    if (result.installRunning || result.updateRunning) {
        m_backend->RunConflictOperation(ProductRegistry::GetCurrent(), result.message, CmdCancelRunningTask);
        return;
    }
    // A pid of -1 stands for no running game. A product that supports multibox goes on even when
    // one is running.
    if (result.pid == -1 || result.supportsMultibox) {
        if (!result.present) return OfferAction("install not found");
        Game& ctx2 = ProductRegistry::GetByCode(result.uid);
        ctx2.installed = true;
        ctx2.currentVersion = static_cast<std::uint32_t>(result.currentVersion);
        ctx2.installDir = result.installDir;
        ctx2.installedLocales = result.installedLocales;
        ctx2.displayLocales = result.displayLocales;
        std::string locale = result.selectedLocale;
        ProductRegistry::GetCurrentSpecific().ApplyConfiguredLocale(locale);
        // An empty locale, or the one already in the record, needs no reload. The request goes out
        // before "install found", whose step to CheckAgent emits a signal of its own.
        if (!locale.empty() && locale != ctx2.gameLocale) {
            LauncherLog("[FlowController] Detected new selected locale. Reloading localization for %s \n",
                        locale.c_str());
            emit requestLoadLocalization(locale);
        }
        return OfferAction("install found");
    }
    LauncherLog("[FlowController] Could not start client, as the game was already running.\n");
    if (!m_d->alreadyRunningArmed) {
        m_d->alreadyRunningArmed = true;
        m_d->alreadyRunningSince = std::chrono::steady_clock::now();
    }
    // The clock starts at the first sighting unless it is running already. At 9.9 seconds the
    // thread still sleeps 0.5 and checks again; the next answer, now past 10, ends in the error.
    // The sleep holds up the result thread, so other results wait for it.
    if (std::chrono::steady_clock::now() - m_d->alreadyRunningSince <= kAlreadyRunningPatience) {
        std::this_thread::sleep_for(kAlreadyRunningRetry);
        Game copy = ProductRegistry::GetCurrent();
        m_backend->CheckInstalled(copy);
    } else {
        ReportError(tr("%1 is already running.").arg(Title()));
    }
}

void FlowController::OnInstallSetupResult(ResultHandle& handle) {
    auto& result = handle.Get<InstallResult>();
    Game& ctx = ProductRegistry::GetCurrent();
    if (result.GetFirstErrorCode() == Agent::Code(Agent::AgentError::kFetchFailed)) {
        LauncherLog("[FlowController] Failed to download install data file from [%s].\n", ctx.blobUrl.c_str());
        return ReportError(AgentErrors::InstallFileDownloadFailed(Utf8(ctx.blobUrl)));
    }
    const int tomeError = result.tomePath.error;
    if (tomeError != 0) {
        // A missing source is not reported to the user: the engine is asked to set the path, and
        // the handler stops before installSetupAcquired.
        if (tomeError == Agent::Code(Agent::AgentError::kNoSource)) {
            m_backend->SetTomePath(ctx);
            return;
        }
        // The general text with the number stands unless one of the four codes tested below
        // replaces it.
        QString message = tr("Unknown Tome Path Error (%1)").arg(tomeError);
        if (tomeError == Agent::Code(Agent::AgentError::kSourceOnRemovableMedia))
            message = AgentErrors::DiscEjected(Title());
        if (tomeError == Agent::Code(Agent::AgentError::kNoPermission)) message = AgentErrors::NoFolderPermission();
        if (tomeError == Agent::Code(Agent::AgentError::kMissingSource))
            message = AgentErrors::InstallDataMissing(Title());
        if (tomeError == Agent::Code(Agent::AgentError::kInvalidPath)) message = AgentErrors::FolderCannotBeUsed();
        // Sent as errorOccurred, not through ReportError, because the flow goes on: the recheck's
        // "install found" or "install not found" takes InstallOptions to PlayWelcome or
        // InstallWelcome.
        emit errorOccurred(message);
        emit installSetupErrorOccurred();
        return RecheckInstalled();
    }
    // The folder comes from the first source that has one: the record, the engine's game folder,
    // the legacy_install_path option, then the default. A folder already in the record therefore
    // survives a later setup result.
    if (ctx.installDir.empty()) ctx.installDir = result.gameDir.gameDir;
    if (ctx.installDir.empty() && HasOption("legacy_install_path"))
        ctx.installDir = GetOptionValue("legacy_install_path", "");
    // Joined as they are, with no separator added: "/games/" and "Foo" give "/games/Foo", but
    // "/games" would give "/gamesFoo".
    const std::string joined = result.gameDir.defaultDir + result.gameDir.dirname;
    if (ctx.installDir.empty()) ctx.installDir = joined;
    ctx.defaultDir = joined;
    ctx.defaultGameDir = result.gameDir.dirname;
    ctx.requiredSpace = result.gameDir.requiredSpace;
    ctx.displayLocales = result.language.list;
    // Filled only when empty, so an earlier choice of languages is kept; the engine's languages
    // come before its defaults.
    if (ctx.installedLocales.empty())
        ctx.installedLocales = result.language.languages.empty() ? result.language.defaults : result.language.languages;
    LauncherLog(
        "[FlowController] Install setup acquired\n\tInstall Directory[%s]\n\tDefault Directory[%s]\n\tDefault "
        "Game Directory[%s]\n\tRequired Space[%lld]\n",
        ctx.installDir.c_str(), ctx.defaultDir.c_str(), ctx.defaultGameDir.c_str(),
        static_cast<long long>(ctx.requiredSpace));
    emit installSetupAcquired();
}

void FlowController::OnLaunchResult(ResultHandle& handle) {
    auto& result = handle.Get<LaunchResult>();
    if (result.Succeeded()) {
        LauncherLog("[FlowController] Game Launched Successfully\n");
        return OfferAction("game launched");
    }
    emit showUI();
    if (result.GetErrorCode() == Agent::Code(Agent::AgentError::kCommandFailed)) {
        LauncherLog("[FlowController] Game failed to launch.\n");
        ReportError(AgentErrors::LaunchFailed());
    } else if (result.GetErrorCode() == Agent::Code(Agent::AgentError::kOperationConflict)) {
        LauncherLog("[FlowController] Game failed to launch.  Attempting to resolve agent conflict at [%s].  \n",
                    result.message.c_str());
        m_backend->RunConflictOperation(ProductRegistry::GetCurrent(), result.message, CmdResolveLaunchConflict);
    } else {
        LauncherLog("[FlowController] Game failed to launch, it is already running.\n");
        ReportError(tr("Game is already running."));
    }
}

void FlowController::OnSelectLocaleResult(ResultHandle& handle) {
    auto& result = handle.Get<SelectLocaleResult>();
    if (result.Succeeded()) {
        LauncherLog("[FlowController] SelectLocale Successful\n");
        // Offered before the command, so the machine can reach Updating before the update starts.
        // The action has rows from InstallComplete, UpdateComplete and UpdateSkipped only.
        OfferAction("locale update requested");
        m_backend->StartUpdate(ProductRegistry::GetCurrent());
    } else if (result.GetErrorCode() == Agent::Code(Agent::AgentError::kOperationConflict)) {
        LauncherLog("[FlowController] SelectLocale failed.  Attempting to resolve agent conflict at [%s]. \n",
                    result.message.c_str());
        m_backend->RunConflictOperation(ProductRegistry::GetCurrent(), result.message, CmdResolveLocaleConflict);
    } else {
        LauncherLog("[FlowController] SelectLocale failed [%s]. \n", result.message.c_str());
        ReportError(AgentErrors::InstallFailed());
    }
}

void FlowController::OnConfigAgentResult(ResultHandle& handle) {
    auto& result = handle.Get<ConfigAgentResult>();
    if (!result.HasError()) {
        BaseProductSpecific& product = ProductRegistry::GetCurrentSpecific();
        const std::string& locale = ProductRegistry::GetCurrent().uiLocale;
        // A product with alternate archives, locale zhCN and no override gets SetAlternate(true);
        // with enUS the command is not sent at all. The flow does not wait for its result, which
        // OnSetAlternateResult only logs.
        if (product.UsesAlternateArchives() && (locale == "zhCN" || locale == "enCN"))
            SetAlternate(!product.IsAlternateArchiveOverridden());
        return m_d->PostRunModeAction();
    }
    ReportError(result.GetErrorCode() == Agent::Code(Agent::AgentError::kInvalidPath)
                    ? BuildBadFolderMessage()
                    : tr("The Tarnwell Launcher must be in the same folder as a Tarnwell game."));
}

void FlowController::OnClientInfoResult(ResultHandle& handle) {
    auto& result = handle.Get<AurelisInfoResult>();
    // The patch URL is the test of success here; the launch path is not checked. The record is
    // filled before the action is offered, as later handlers read it: OnInstallDataUrlResult names
    // the patch URL in its error.
    if (result.patchUrl.empty())
        return ReportError(tr("Failed to retrieve %1 properties.").arg(AurelisCommon::LauncherName()));
    ClientInfoRecord& record = GetClientInfoRecord();
    record.patchUrl = result.patchUrl;
    record.launchPath = result.launchPath;
    RegisterLauncherCrashHandler();
    OfferAction("client info found");
}

void FlowController::OnInstallDataUrlResult(ResultHandle& handle) {
    auto& result = handle.Get<URLResult>();
    if (result.found) {
        // Plain joining, so any separator has to come from one of the two parts. Stored before the
        // offer because OnInstallSetupResult names it when the download fails.
        ProductRegistry::GetCurrent().blobUrl = result.url + ProductRegistry::GetCurrentSpecific().GetInstallBlobName();
        return OfferAction("blob url downloaded");
    }
    ReportError(tr("%1: Failed to resolve install data URL from %2.  Please check your internet connection.")
                    .arg(AurelisCommon::LauncherName(), Utf8(GetClientInfoRecord().patchUrl)));
}

void FlowController::OnDeleteResult(ResultHandle& handle) {
    auto& result = handle.Get<DeleteResult>();
    // An answer can come before the cancel is done; only a finished one may move the machine out
    // of Canceling.
    if (!result.complete) return;
    switch (result.type) {
        case CmdPollCancelInstall:
        case CmdCancelInstall: return OfferAction("cancel install complete");
        case CmdPollCancelUpdate:
        case CmdCancelUpdate: return OfferAction("cancel update complete");
        // The state before Canceling decides here. Coming from Installing with the game not yet
        // installed, the action leads back to InstallOptions; coming from Updating, or with the
        // game already installed, it leads to Exit. The inner braces release the lock before the
        // offer.
        case CmdCancelWithoutTask: {
            std::string previous;
            {
                std::lock_guard<std::recursive_mutex> hold(m_d->machineLock);
                previous = m_d->machine.GetPreviousStateName();
            }
            const bool install = previous == "Installing" && !ProductRegistry::GetCurrent().installed;
            return OfferAction(install ? "cancel install complete" : "cancel update complete");
        }
        default: return;
    }
}

void FlowController::OnVersionResult(ResultHandle& handle) {
    auto& result = handle.Get<VersionResult>();
    if (result.complete) OfferAction(result.needsRebase ? "rebase needed" : "no rebase");
}

void FlowController::OnUpdateResult(ResultHandle& handle) {
    auto& result = handle.Get<UpdateResult>();
    // A conflict counts as nothing left to update: from UpdatingInit "update complete" leads to
    // UpdateSkipped, from which the game can be played.
    if (result.GetErrorCode() == Agent::Code(Agent::AgentError::kOperationConflict)) {
        OfferAction("update complete");
    } else if (result.GetErrorCode() == Agent::Code(Agent::AgentError::kNoInstallFolder)) {
        LauncherLog("[FlowController] Could not update game, as the installed game directory was not found.\n");
        // The message goes out first, because from UpdatingInit the cancel action leads straight
        // to Exit.
        emit errorOccurred(AgentErrors::InstallNotStarted(Title()));
        OfferAction("install cancel requested");
    }
}

void FlowController::OnUninstallResult(ResultHandle& handle) {
    handle.Get<DeleteResult>();
    LauncherLog("[FlowController] Uninstalling game. \n");
    OfferAction("uninstall complete");
}

void FlowController::OnInstallTicketResult(ResultHandle& handle) {
    auto& result = handle.Get<InstallTicketResult>();
    // A result URI is the sign that the install started, so it is tested before any error. Without
    // one no action is offered, and the machine stays put, so the ticket can be sent again. Code 0
    // tells the windows that the engine named no error.
    if (!result.resultUri.empty()) return OfferAction("install started");
    int code = 0;
    if (result.HasError()) {
        code = result.GetFirstErrorCode();
    } else {
        LauncherLog("[FlowController] Install failed to start, but the error was unknown.\n");
    }
    emit installTicketFailed(code, result.gameDir.gameDir);
}

void FlowController::OnInstallModifyResult(ResultHandle& handle) {
    auto& result = handle.Get<InstallResult>();
    // On an error the record is left alone, so the folder it held before stays in use.
    if (result.gameDir.error != 0) {
        emit showUI();
        emit installModifyHasError(result.gameDir.error, result.gameDir.gameDir);
        return;
    }
    emit installModifyOk();
    ProductRegistry::GetCurrent().installDir = result.gameDir.gameDir;
}

void FlowController::OnInstallLanguagesResult(ResultHandle& handle) {
    ProductRegistry::GetCurrent().installedLocales = handle.Get<InstallResult>().language.languages;
}

void FlowController::OnConnectionInfoResult(ResultHandle& handle) {
    auto& result = handle.Get<ConnectionInfoResult>();
    // The figures are copied into a value of their own, since the signal may be delivered after
    // the handle has gone. They are copied even when the error flag is set.
    ConnectionInfo info;
    info.error = result.HasError();
    info.total = result.total;
    info.completed = result.completed;
    info.downloaded = result.downloaded;
    info.downloadRate = result.downloadRate;
    info.localAddress = Utf8(result.localAddress);
    info.publicAddress = Utf8(result.publicAddress);
    info.p2pDownloaded = result.p2pDownload;
    info.p2pDownloadRate = result.p2pDownloadRate;
    info.directDownloaded = result.directDownload;
    info.directDownloadRate = result.directDownloadRate;
    info.uploaded = result.uploaded;
    info.uploadRate = result.uploadRate;
    emit showConnectionInfo(info);
}

void FlowController::OnGetOptionsResult(ResultHandle& handle) {
    auto& result = handle.Get<GetOptionsResult>();
    // Four bools in a row: the order must match the signal's, as a swap would still compile.
    emit downloaderPreferencesAcquired(result.P2PEnabled(), result.IgnoreSpeedTest(), result.BackfillWhilePlaying(),
                                       result.BackfillAfterQuitting());
}

void FlowController::OnSetAlternateResult(ResultHandle& handle) {
    auto& result = handle.Get<SetAlternateResult>();
    if (result.Succeeded()) {
        LauncherLog("[FlowController] SetAlternate Successful\n");
    } else {
        LauncherLog("[FlowController] SetAlternate failed [%s]. \n", result.message.c_str());
    }
}

}  // namespace Aurelis
