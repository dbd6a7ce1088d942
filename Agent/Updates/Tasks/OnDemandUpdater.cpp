/*
 * Carries one product's update from the remote version query to the last finished stage. RunSteps
 * asks for the remote configuration and, while the product is not up to date, lets StepLoop drive
 * the state machine in m_step: initialise, sizing, then three stages, with a restart leading back
 * to sizing. A downloader, a patcher and an updater do the work and share m_status; the steps poll
 * them and move on when they are ready. State, error and step are atomic so that GetStatus can
 * read them during a run, while m_lock covers the creation and release of workers and the work
 * lists behind the progress figures.
 */
#include "Agent/Updates/Tasks/OnDemandUpdater.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/Http/HttpClient.h"
#include "Agent/Service/Store/AgentDatabase.h"
#include "Agent/Service/Text/StageReport.h"
#include "Agent/Updates/Fetch/ServiceAddress.h"
#include "Agent/Updates/Tasks/RepairTask.h"
#include "Source/Packages/Streaming/Manifest/ManifestSet.h"
#include "Source/Packages/Streaming/Storage/Streaming.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Hash/MD5.h"

namespace Agent {

namespace {

// The longest pause before a step that had to wait is tried again; Stop cuts it short through
// m_wake.
constexpr uint32_t kStepWaitMs = 1000;

bool FileDigest(const std::string& path, uint8_t digest[16]) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    Tarnwell::MD5::Context context;
    Tarnwell::MD5::Init(&context);
    char buffer[65536];
    // The last block is usually short, which makes read fail although bytes arrived; testing
    // gcount as well brings them into the digest.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        Tarnwell::MD5::Update(&context, buffer, static_cast<uint32_t>(in.gcount()));
    Tarnwell::MD5::Final(&context, digest);
    return true;
}

// A file that cannot be opened counts as not matching, so a missing file leads to a download just
// as a changed one does.
bool HasDigest(const std::string& path, const uint8_t expected[16]) {
    uint8_t digest[16];
    return FileDigest(path, digest) && std::memcmp(digest, expected, 16) == 0;
}

// Gives 0 past the end, so work lists that are still empty or short can be summed without a check.
double At(const std::vector<double>& values, size_t index) { return index < values.size() ? values[index] : 0; }

}  // namespace

// Turns the stored state into the one to show. While applying, a download problem shows as
// impeded; once the error is 0 again, a stored impeded shows as applying. Another error shows as
// failed, whatever the state.
int32_t ReportedState(int32_t state, int32_t error) {
    const int32_t applying = Code(TaskState::kApplying), impeded = Code(TaskState::kImpeded);
    // A download problem holds the download up; it goes on, so the update
    // has not failed.
    if (IsImpediment(error)) return state == applying || state == impeded ? impeded : state;
    if (state == impeded) state = applying;
    return error != 0 ? Code(TaskState::kFailed) : state;
}

// Decides by the step reached, not by the error alone: a run that reached its end has state kNone
// even if an error is passed along with it, and an unfinished run without an error counts as
// stopped.
RunEnd EndOfRun(int32_t step, int32_t error) {
    if (step == OnDemandUpdater::kStepFinished || step == OnDemandUpdater::kStepUpToDate) {
        // The download ended, so a problem it had met is over.
        return {Code(TaskState::kNone), IsImpediment(error) ? 0 : error};
    }
    // Ended with an error, a download problem included: it failed.
    return {error == 0 ? Code(TaskState::kStopped) : Code(TaskState::kFailed), error};
}

// True when the file at path has the expected digest at the end, whether it was there before or
// has just been fetched. If nothing was fetched, speed is left untouched, so callers must set it
// beforehand.
bool DownloadIfChanged(const std::string& path, const uint8_t expected[16], const std::vector<std::string>& urls,
                       int64_t* speed) {
    if (HasDigest(path, expected)) return true;
    std::vector<std::string> permitted;
    // Only addresses that pass the service check are tried; if none does, the call fails without a
    // request.
    for (const std::string& url : urls)
        if (IsPermittedServiceUrl(url)) permitted.push_back(url);
    if (permitted.empty()) return false;
    uint64_t bytes = 0;
    int64_t rate = 0;
    if (!TimedDownloadToFile(permitted, path.c_str(), bytes, rate)) return false;
    if (speed) *speed = rate;
    // A completed download is not enough: the content must match too, or the caller would go on
    // with the wrong file.
    return HasDigest(path, expected);
}

OnDemandUpdater::OnDemandUpdater(Product* product, std::chrono::milliseconds engineWait)
    : OnDemandUpdateHandler("Update " + product->product, true),
      m_product(product),
      m_versioner(new OnDemandVersioner(product->patchUrl, product->product, product->GetOnDemandProductSpec())),
      m_engineWait(engineWait) {
    Tarnwell::Lock::Event::Init(&m_wake);
}

// The workers hold a pointer to m_status, so they are released here, before the members are
// destroyed.
OnDemandUpdater::~OnDemandUpdater() {
    Cancel();
    ReleaseWorkers();
    Tarnwell::Lock::Event::Close(&m_wake);
}

int OnDemandUpdater::Run() {
    const RunEnd end = RunSteps();
    // The operation ends before the end shows: whoever sees it may begin
    // the next one at once.
    ReleaseHeldObject();
    // The error goes in before the state, so whoever sees the end state and then reads the error
    // gets the one that belongs to it.
    m_error.store(end.error);
    m_state.store(end.state);
    return 0;
}

// Holds the product's session mutex for the whole run. A pass that reaches kStepFinished does not
// set m_stop, so the loop asks the remote service again: either IsUpToDate then confirms the
// result and stops the loop, or another pass begins. A failed query also ends the loop and leaves
// m_step as it was, so a finished update still counts as finished.
RunEnd OnDemandUpdater::RunSteps() {
    std::lock_guard<std::recursive_mutex> productLock(m_product->Sessions().SessionMutex());
    m_running.store(true);
    while (m_running.load() && !m_stop.load()) {
        if (!QueryRemote()) break;
        if (!IsUpToDate()) StepLoop();
    }
    const int32_t step = m_step.load();
    if (step == kStepFinished || step == kStepUpToDate) m_product->updateProgress = 100.0;
    const RunEnd end = EndOfRun(step, m_error.load());
    m_stop.store(true);
    ReleaseWorkers();
    // Comes after the workers are released, because the patcher was given the manifest set that
    // belongs to streaming.
    Tarnwell::Streaming::ShutdownStreaming();
    m_running.store(false);
    return end;
}

void OnDemandUpdater::Stop() {
    // The first call does the work; later ones, and calls after a run has ended, return at once.
    if (m_stop.exchange(true)) return;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Wakes StepLoop from its pause so that it sees m_stop without waiting out the second. The
    // workers are told to end but not waited for; ReleaseWorkers does that.
    Tarnwell::Lock::Event::Set(&m_wake);
    if (m_downloader) m_downloader->Cancel();
    if (m_patcher) m_patcher->Stop();
    if (m_updater) m_updater->Cancel();
}

// Cancels the downloader and the updater and waits for each before letting go of it. May be called
// again, as RunSteps and the destructor both do: the references are empty by then and nothing
// happens.
void OnDemandUpdater::ReleaseWorkers() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_downloader) {
        m_downloader->Cancel();
        m_downloader->Wait();
    }
    if (m_patcher) m_patcher->Stop();
    if (m_updater) {
        m_updater->Cancel();
        m_updater->Wait();
    }
    m_downloader = NodeRef<DownloaderObj>();
    m_patcher = Tarnwell::Lock::Ref<Patcher>();
    m_updater = NodeRef<Updater>();
}

// Asks with force set, so an answer from moments ago is not reused. On failure the error is stored
// and reported here, and RunSteps leaves its loop.
bool OnDemandUpdater::QueryRemote() {
    m_state.store(Code(TaskState::kAsking));
    if (m_versioner->Query(true)) {
        m_product->ApplyRemoteConfig(m_versioner->buildConfig, m_versioner->buildConfig.build);
        return true;
    }
    m_error.store(Code(AgentError::kNoRemoteVersion));
    StageReport::Report(kStage, Code(AgentError::kNoRemoteVersion));
    AgentErrorLog("OnDemandUpdater - Failed to get remote version info for '%s'.\n", m_product->Uid().c_str());
    return false;
}

// Answers whether there is nothing left to do and corrects the product's flags on the way. A
// changed configuration or a different build settles it at once; after that the data files and the
// two completion flags decide.
bool OnDemandUpdater::IsUpToDate() {
    if (m_product->buildConfig.changed) return false;
    const int installed = m_product->version.info.GetVersion(true).Part(3);
    if (installed != m_product->currentVersion) {
        m_product->playable = false;
        return false;
    }
    // One missing data file is enough to withdraw the completed download, which sends the product
    // through the steps again.
    for (const ArchiveEntry& set : m_product->GetActiveDataSetPaths()) {
        if (!Tarnwell::File::IsRegularFile(set.name.c_str())) {
            m_product->version.downloadComplete = false;
            m_product->playable = false;
            break;
        }
    }
    if (!m_product->version.downloadComplete) return false;
    // With the download complete the product can be played, even if patches are still to be
    // applied and the answer is therefore false.
    m_product->SetPlayable(true);
    if (!m_product->version.patchApplicationComplete) return false;
    m_step.store(kStepUpToDate);
    // Ends the loop in RunSteps; kStepUpToDate tells EndOfRun that this is a success and not a
    // stop.
    m_stop.store(true);
    return true;
}

// Runs steps until the update finishes, fails or is stopped. A step returns true when the next one
// can run at once, and false when it is waiting for a worker, which brings a pause of up to a
// second.
void OnDemandUpdater::StepLoop() {
    m_step.store(kStepInitialise);
    m_state.store(Code(TaskState::kApplying));
    while (m_running.load() && !m_stop.load() && m_step.load() != kStepFinished)
        if (!RunStep()) Tarnwell::Lock::Event::WaitTimeout(kStepWaitMs, &m_wake);
    // Keeps the downloader's speed with the product, where ConfigureDownloader finds it in a later
    // run. There is no configuration if initialising failed before it was made.
    if (m_configuration) m_product->version.speed = m_configuration->GetSpeed();
}

bool OnDemandUpdater::RunStep() {
    switch (m_step.load()) {
        case kStepInitialise: return Initialise();
        case kStepSizing: return Sizing();
        case kStepStage0: return StageStep(0);
        case kStepStage1: return StageStep(1);
        case kStepStage2: return StageStep(2);
        case kStepRestart: Restart(); return true;
        default: return true;
    }
}

// An error of 0 means that m_error already holds the reason, as in CommonChecks, and must not be
// overwritten. Setting m_stop ends both StepLoop and the loop in RunSteps.
void OnDemandUpdater::FailStep(int error) {
    if (error != 0) m_error.store(error);
    m_step.store(kStepFailed);
    m_stop.store(true);
}

// Writes the file that Initialise afterwards hands to InitializeStreaming, so it must succeed
// first.
bool OnDemandUpdater::WriteManifestRequest() {
    const std::string text = MakeManifestRequest(m_product->buildConfig, m_product->product);
    return Tarnwell::File::WriteWholeFile(m_product->GetManifestFilePath().c_str(), text.data(), text.size());
}

void OnDemandUpdater::ConfigureDownloader(int64_t measuredSpeed) {
    m_configuration = Downloader::ConfigurationRef(new Downloader::Configuration());
    m_configuration->RefreshIgnoreSpeedTest();
    m_configuration->RefreshP2PEnabled();
    m_configuration->SetTargetPath(m_product->installDir);
    m_configuration->AddTags(m_product->activeDataSets);
    std::vector<DownloadThreshold> thresholds;
    for (const ProductBuildConfig::Threshold& t : m_product->buildConfig.thresholds)
        thresholds.push_back(DownloadThreshold{t.red, t.yellow, t.speed});
    m_configuration->SetThresholds(thresholds);
    const std::pair<int, int> ports = m_product->buildConfig.GetPortRange();
    m_configuration->SetListenPortRange({ports.first, ports.second});
    // The speed measured while fetching the torrent file is preferred. It is 0 if that file was
    // already up to date, and then the speed remembered from before is used.
    m_configuration->SetSpeed(measuredSpeed > 0 ? measuredSpeed : m_product->version.speed);
    m_configuration->SetPriorityFilePath(m_product->GetPriorityFilePath());
    m_configuration->SetUseSparse(m_product->useSparse);
}

NodeRef<DownloaderObj> OnDemandUpdater::MakeDownloader(const std::string& torrent, StatusInfo* status,
                                                       Downloader::Configuration* configuration) {
    NodeRef<DownloaderObj> downloader(new DownloaderObj(torrent, status, configuration));
    downloader->OpenSession();
    return downloader;
}

// Creates the workers that do not exist yet and keeps the others. A downloader that does not start
// makes the call fail; a patcher or updater that does not start is dropped, and Sizing then fails
// on the empty reference.
bool OnDemandUpdater::CreateWorkers() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const std::string torrent = m_product->GetTorrentFilePath();
    if (!m_downloader && Tarnwell::File::IsRegularFile(torrent.c_str())) {
        m_downloader = MakeDownloader(torrent, &m_status, m_configuration.Get());
        if (!m_downloader->Start()) return false;
        int64_t speed = m_product->version.speed;
        const int64_t configured = m_configuration->GetSpeed();
        // Takes the configured speed if the product has none or a lower one: 500 remembered and
        // 800 configured gives 800, while 900 remembered stays.
        if (speed <= 0 || speed < configured) {
            speed = configured;
            m_product->version.speed = configured;
            if (configured == 0)
                AgentErrorLog("OnDemandUpdater - Unable to determine download speed. Defaulting to 1Mb/s.\n");
        }
        m_status.SetSpeed(speed);
    }
    if (!m_patcher) {
        m_patcher = Tarnwell::Lock::Ref<Patcher>(
            new Patcher(m_product.Get(), &m_status, Tarnwell::Streaming::Manifests::GetManifestSet(), m_engineWait));
        if (!m_patcher->Start()) m_patcher = Tarnwell::Lock::Ref<Patcher>();
    }
    if (!m_updater) {
        m_updater = NodeRef<Updater>(new Updater(m_product.Get(), &m_status));
        if (!m_updater->Start()) m_updater = NodeRef<Updater>();
    }
    return true;
}

// Prepares files, streaming and workers in a fixed order, each part needing the one before. The
// first failure skips the rest and ends the update through FailStep. The result is true either
// way, since there is nothing to wait for.
bool OnDemandUpdater::Initialise() {
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        // Amounts from an earlier pass would make Sizing take the lists as already filled.
        for (std::vector<double>& work : m_work) work.clear();
    }
    int error = 0;
    int64_t speed = 0;
    ProductBuildConfig& config = m_product->buildConfig;
    if (!WriteManifestRequest()) {
        error = Code(AgentError::kTempNames);
    } else if (!DownloadIfChanged(m_product->GetTorrentFilePath(), config.torrentHash,
                                  config.GetTorrentUrls(m_product->product), &speed)) {
        error = Code(AgentError::kTorrentFetchFailed);
    } else {
        // The priority file is optional: with no address it is skipped, and a failed download is
        // ignored.
        ProductBuildConfig::PriorityFile& priority =
            config.FindPriorityFile(m_product->priorityFileLayout, m_product->selectedLocale);
        if (!priority.url.empty())
            DownloadIfChanged(m_product->GetPriorityFilePath(), priority.digest, {priority.url}, nullptr);
        ConfigureDownloader(speed);
        // Must come before CreateWorkers, which passes the manifest set to the patcher, and after
        // the manifest request and torrent file are in place.
        if (!Tarnwell::Streaming::InitializeStreaming(m_product->GetManifestFilePath().c_str(),
                                                      m_product->installDir.c_str(), nullptr, nullptr)) {
            error = Code(AgentError::kStreamingFailed);
        } else {
            // Marks the files of the active data sets before the patcher exists, so that it starts
            // with the right selection.
            if (Tarnwell::Streaming::Manifests::ManifestSet* manifests =
                    Tarnwell::Streaming::Manifests::GetManifestSet())
                manifests->ActivateFilesByTags(m_product->activeDataSets);
            m_product->DeletePlaceholderArchive();
            if (!CreateWorkers()) error = Code(AgentError::kThreadCreate);
        }
    }
    if (error == 0) {
        m_step.store(kStepSizing);
        return true;
    }
    FailStep(error);
    StageReport::Report(kStage, error);
    AgentErrorLog("OnDemandUpdater - Failed to initialize update - %d.\n", error);
    return true;
}

// Raises m_state but does not lower it. If another thread changes the state in between,
// compare_exchange_weak loads the new value into current and the comparison is made again.
void OnDemandUpdater::RaiseState(int state) {
    int current = m_state.load();
    while (current < state && !m_state.compare_exchange_weak(current, state)) {}
}

// Checks shared by Sizing and the stages. False means that m_step has been changed, to failed or
// to restart, so the caller returns true and the loop acts on the new step without a pause.
bool OnDemandUpdater::CommonChecks(bool withUpdater) {
    if (m_downloader) {
        const int code = m_status.GetErrorCode();
        // Overwritten at each check, so a download problem that has passed disappears from the
        // error, and ReportedState shows applying again although m_state stays impeded.
        m_error.store(code);
        if (IsImpediment(code)) RaiseState(Code(TaskState::kImpeded));
        else if (IsFailure(code)) RaiseState(Code(TaskState::kFailed));
        if (m_state.load() >= Code(TaskState::kFailed)) {
            FailStep(0);
            return false;
        }
    }
    // The updater's errors matter during sizing and stage 0; the later stages do not depend on it
    // and pass false.
    if (withUpdater && m_updater && m_updater->IsDone() && m_updater->GetErrorCode() != 0) {
        FailStep(m_updater->GetErrorCode());
        return false;
    }
    if (m_patcher && m_patcher->IsReady() && m_patcher->GetError() != 0) {
        FailStep(m_patcher->GetError());
        return false;
    }
    // New priority information makes the collected amounts out of date, so the sizes are taken
    // again through kStepRestart.
    if (m_status.WaitForEvent(kEventPriorityInfoSecond, 1)) {
        m_step.store(kStepRestart);
        return false;
    }
    return true;
}

// Adds up a stage's work. m_work[0] holds the updater's single total, which counts for stage 0;
// m_work[1] and m_work[2] hold the downloader's and the patcher's amounts per stage. With {5},
// {10, 20, 30} and {1, 2, 3} the stages come to 16, 22 and 33.
double OnDemandUpdater::StageWork(int stage) const {
    const double installer = stage == 0 ? At(m_work[0], 0) : 0;
    return installer + At(m_work[1], static_cast<size_t>(stage)) + At(m_work[2], static_cast<size_t>(stage));
}

// Gathers the amounts of work from the three workers, which become ready in no fixed order. It is
// called again until all are there; each list is filled once, while it is empty, so repeated calls
// do not add an amount twice.
bool OnDemandUpdater::Sizing() {
    if (!CommonChecks(true)) return true;
    if (!m_patcher || !m_updater || !m_downloader) {
        FailStep(Code(AgentError::kThreadCreate));
        return true;
    }
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_patcher->IsReady()) {
        if (m_work[2].empty()) {
            m_patcher->GetStageWork(m_work[2]);
            m_updateTotal.clear();
            for (int stage = 0; stage < 3; ++stage) m_updateTotal.push_back(m_patcher->GetStageFiles(stage));
        }
    } else if (!m_patcher->IsThreadRunning()) {
        FailStep(m_patcher->GetError() != 0 ? m_patcher->GetError() : Code(AgentError::kPatcherEnded));
        return true;
    }
    if (m_status.HasPriorityProgress() && m_work[1].empty()) m_status.GetClassTimes(m_work[1]);
    if (!m_updater->IsDone()) return false;
    if (m_work[0].empty()) m_updater->AppendTotalSeconds(m_work[0]);
    if (!m_patcher->IsReady() || m_work[1].empty()) return false;
    m_totalWork = StageWork(0) + StageWork(1) + StageWork(2);
    // Set after the totals are complete, because WriteProgress takes it as leave to report sizes.
    m_sizesKnown.store(true);
    m_step.store(kStepStage0);
    return true;
}

// Keeps this update's work per stage, the same units as StageWork despite the field's name.
// Fraction later subtracts it as the baseline, and patchApplicationComplete lets IsUpToDate
// succeed.
void OnDemandUpdater::RecordStageSizes() {
    std::vector<double> sizes;
    for (int stage = 0; stage < 3; ++stage) sizes.push_back(StageWork(stage));
    m_product->version.baseBytes = sizes;
    m_product->version.patchApplicationComplete = true;
}

// Moves on when both download and patching of the stage are done: red for stage 0, yellow for
// stage 1, green for stage 2. Stage 0 also waits for the updater, and after it the product can be
// played while the rest continues.
bool OnDemandUpdater::StageStep(int stage) {
    if (!CommonChecks(stage == 0)) return true;
    if (!m_patcher || !m_updater) return false;
    if (stage == 0) {
        if (!m_status.IsRedComplete() || !m_patcher->StageComplete(0) || !m_updater->IsUpToDate()) return false;
        const bool wasPlayable = m_product->playable;
        m_product->SetPlayable(true);
        // Asks for the database to be written when the product has just become playable, not when
        // it already was.
        if (!wasPlayable) RequestDatabaseFlush();
        m_step.store(kStepStage1);
        return true;
    }
    if (stage == 1) {
        if (!m_status.IsYellowComplete() || !m_patcher->StageComplete(1)) return false;
        m_step.store(kStepStage2);
        return true;
    }
    // Recorded as soon as the download is complete, even if the patcher is still at work, so the
    // two parts of the update are remembered separately.
    if (m_status.IsGreenComplete()) m_product->version.downloadComplete = true;
    if (!m_status.IsGreenComplete() || !m_patcher->StageComplete(2)) return false;
    RecordStageSizes();
    m_step.store(kStepFinished);
    return true;
}

// Goes back to Sizing and not to Initialise: the workers carry on, and just the amounts are
// collected anew. m_sizesKnown is cleared first so that WriteProgress stops reporting sizes.
void OnDemandUpdater::Restart() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_sizesKnown.store(false);
    for (std::vector<double>& work : m_work) work.clear();
    m_updateTotal.clear();
    m_totalWork = 0;
    m_step.store(kStepSizing);
}

// Share of the work done, less the baseline recorded by an earlier update. With stages of 16, 22
// and 33, in stage 1 with 4 live and 10 downloaded, done is 4 + 16 = 20 and the result 30 / 71,
// about 0.42. With 10 recorded for each stage the baseline is 20, giving 10 / 51, about 0.20.
double OnDemandUpdater::Fraction(int32_t step, const std::vector<double> work[3], double totalWork, double liveDone,
                                 double download, const std::vector<double>& recorded) {
    int stage;
    switch (step) {
        case kStepStage0: stage = 0; break;
        case kStepStage1: stage = 1; break;
        case kStepStage2: stage = 2; break;
        case kStepFinished:
        case kStepUpToDate: return 1.0;
        default: return 0;
    }
    double done = liveDone;
    // Stages already passed count with their full work; the current one counts through liveDone
    // and download.
    for (int earlier = 0; earlier < stage; ++earlier)
        done += (earlier == 0 ? At(work[0], 0) : 0) + At(work[1], static_cast<size_t>(earlier)) +
                At(work[2], static_cast<size_t>(earlier));
    double baseline = 0;
    for (int i = 0; i <= stage; ++i) baseline += At(recorded, static_cast<size_t>(i));
    // No work beyond the baseline counts as finished, which also avoids dividing by zero.
    if (totalWork - baseline == 0) return 1.0;
    // A baseline larger than the total or than what has been done would make the share negative or
    // meaningless, so it is dropped.
    if (baseline > totalWork || baseline > download + done) baseline = 0;
    return (download + done - baseline) / (totalWork - baseline);
}

double OnDemandUpdater::CurrentFraction() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const int32_t step = m_step.load();
    const int stage = step == kStepStage0 ? 0 : step == kStepStage1 ? 1 : step == kStepStage2 ? 2 : -1;
    double live = 0, download = 0;
    if (stage >= 0) {
        // The updater's seconds count in stage 0 alone, just as StageWork adds its total there;
        // later stages get them through the finished work.
        if (stage == 0 && m_updater) live += m_updater->GetProgressSeconds();
        if (m_patcher) live += m_patcher->GetStageWorkDone(stage);
        download = m_status.GetClassDoneTime(stage);
    }
    return Fraction(step, m_work, m_totalWork, live, download, m_product->version.baseBytes);
}

void OnDemandUpdater::WriteProgress(json::Object& out) {
    out["playable"] = json::Boolean(m_product->playable);
    const double fraction = CurrentFraction();
    // Below a tenth of a percent no progress is written, and the product keeps its last known
    // value.
    if (fraction >= 0.001) {
        out["progress"] = json::Number(fraction * 100);
        m_product->updateProgress = fraction * 100;
    }
    out["download_rate"] = json::Number(m_status.GetDownloadRate());
    if (!m_sizesKnown.load()) return;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto array = [](const std::vector<double>& values) {
        json::Array list;
        for (double value : values) list.Insert(json::Number(value));
        return list;
    };
    std::vector<double> totals, present;
    if (m_status.HasPriorityProgress()) {
        m_status.GetClassTotals(totals);
        m_status.GetClassDone(present);
    }
    double size = 0;
    // A negative total counts as 0 here, so it cannot reduce the size.
    for (double total : totals) size += std::max(0.0, total);
    out["size"] = json::Number(size);
    // The points, in percent, where the stages begin: amounts of 16, 22 and 33 give 0, about 22.5
    // and about 53.5. Without any work they are left out.
    if (m_totalWork > 0)
        out["thresholds"] =
            array({0, 100 * StageWork(0) / m_totalWork, 100 * (StageWork(0) + StageWork(1)) / m_totalWork});
    if (!totals.empty()) out["download_total"] = array(totals);
    if (!present.empty()) out["download_current"] = array(present);
    if (m_running.load() && !m_stop.load() && m_patcher) {
        m_updateCurrent.clear();
        for (int stage = 0; stage < 3; ++stage) m_updateCurrent.push_back(m_patcher->GetStageFilesDone(stage));
    } else {
        m_updateCurrent = m_updateTotal;
    }
    if (!m_updateCurrent.empty()) out["update_current"] = array(m_updateCurrent);
    if (!m_updateTotal.empty()) out["update_total"] = array(m_updateTotal);
}

// Only reads: the step loop alone decides that the update failed.
int32_t OnDemandUpdater::GetState() { return ReportedState(m_state.load(), m_error.load()); }

int OnDemandUpdater::GetStatus(json::Object& out) {
    out["state"] = json::Number(GetState());
    NodeRef<Updater> updater;
    {
        // Takes its own reference under the lock, so the updater stays alive for the calls below
        // even if ReleaseWorkers drops it meanwhile.
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        updater = m_updater;
    }
    // The updater's error comes before the general one because it has a message text to go with
    // it.
    if (updater && updater->GetErrorCode() != 0) {
        out["error"] = json::Number(updater->GetErrorCode());
        out["error_message"] = json::String(Installer::GetStatusBoard().GetText(0));
    } else if (m_error.load() != 0) {
        out["error"] = json::Number(m_error.load());
    }
    WriteProgress(out);
    return 200;
}

}  // namespace Agent
