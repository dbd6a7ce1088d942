/*
 * Carries one game's installation from its configuration to a registered product. Command gathers
 * the configuration until the handshake is ready; Run then downloads the source if a torrent is
 * named, runs the installer, binds the product to its game resource and runs a first update where
 * the product wants one. Status and cancel calls may come while Run works, so m_mutex guards the
 * handover of downloader, updater and product, and the cancel flag. The installer's arguments and
 * status board are shared, so they are reset before the installer starts. OverallProgress joins
 * the phases into one rising share.
 */
#include "Agent/Products/Install/InstallerTask.h"

#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Agent/Installer/Run/RunInstaller.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Products/GameResources.h"
#include "Agent/Products/Install/BoundedFetch.h"
#include "Agent/Products/Operation.h"
#include "Agent/Service/Admin/RootFileSafety.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/App/ShutdownState.h"
#include "Agent/Service/Store/AgentDatabase.h"
#include "Agent/Service/Text/StageReport.h"
#include "Agent/Service/Tree/JsonMembers.h"
#include "Shared/Json/JsonDocument.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/File/Folders.h"

namespace Agent {

namespace {

namespace Inst = Agent::Installer;

constexpr int kInstallStage = 3;
constexpr uint32_t kPollMs = 200;
constexpr unsigned int kTorrentTimeoutMs = 60000;
// A torrent file names pieces and files; far larger answers are no torrent.
constexpr std::size_t kMaxTorrentBytes = 16u << 20;
// As a double this is slightly below 0.01, so 100 percent becomes about 0.99999998 and not 1.
// Double precision here would change the reported values.
constexpr float kOnePercent = 0.01f;  // single precision, as the reported shares always were

// It is constexpr because OverallProgress uses its results as case labels.
constexpr int32_t StateCode(TaskState state) { return Code(state); }

// The torrent file's own name from the URL's last path element; a name
// that could leave the folder becomes a plain one.
std::string TorrentFileName(const std::string& url) {
    // The query and fragment go first, since they may hold slashes themselves:
    // "/a/b.torrent?x=c/d" gives "b.torrent". A path that ends in a slash gives an empty name and
    // takes the plain one below.
    std::string path = url.substr(0, url.find_first_of("?#"));
    std::string name = path.substr(path.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos) name = "source.torrent";
    return name;
}

// Written beside its place and renamed over it, never through a link.
bool WriteFileAtomically(const std::string& path, const std::string& bytes) {
    // The partial file lies in the same folder, so the rename stays within one file system and
    // replaces the target in one step. On failure an older file at path is left as it was.
    const std::string partial = path + ".new";
    ::unlink(partial.c_str());
    // With O_EXCL the file must be newly made here; a leftover of an earlier run would make this
    // fail, hence the unlink before it.
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    // A write may take fewer bytes than offered, so the loop goes on from done. An error ends it
    // early, and the size check below then rejects the file.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool written = ::fsync(fd) == 0 && ::close(fd) == 0 && done == bytes.size();
    if (written && ::rename(partial.c_str(), path.c_str()) == 0) return true;
    ::unlink(partial.c_str());
    return false;
}

// The private folder of one uid's download, made 0700 or taken again when
// an earlier run of the same installation left it (ours, no link, private),
// so the download goes on from the pieces it holds.
bool TomeFolderFor(const std::string& uid, std::string& out) {
    char temp[1024] = {};
    if (!Tarnwell::File::GetTempFolder(temp, sizeof temp)) return false;
    const std::string base = std::string(temp) + "/Tarnwell";
    ::mkdir(base.c_str(), 0700);
    // The uid is spelled in hex so that no character of it can act as a path separator: "ab"
    // becomes "6162". At most 64 bytes are used, which keeps the name at 12 + 128 = 140
    // characters.
    static const char kHex[] = "0123456789abcdef";
    std::string leaf = "TomeTorrent_";
    for (std::size_t i = 0; i < uid.size() && i < 64; ++i) {
        const unsigned char c = static_cast<unsigned char>(uid[i]);
        leaf += kHex[c >> 4];
        leaf += kHex[c & 15];
    }
    out = base + "/" + leaf;
    struct stat info;
    for (const std::string& folder : {base, out}) {
        // The list puts base first, so the inner folder is made only after base has passed the
        // check. EEXIST is accepted because the check that follows judges a folder left by an
        // earlier run.
        if (folder == out && ::mkdir(out.c_str(), 0700) != 0 && errno != EEXIST) return false;
        // lstat looks at the entry itself, so a link fails S_ISDIR even when it leads to a folder.
        // Another owner, or any permission for group or others, also refuses the folder.
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
            (info.st_mode & 077) != 0)
            return false;
    }
    return true;
}

bool IsFile(const std::string& path) { return Tarnwell::File::IsRegularFile(path.c_str()); }

// What the torrent delivered inside the folder: its one file, or the
// folder of its name that holds its files.
std::string DownloadedSource(const std::string& folder, const std::vector<Shared::BitTorrent::FileSpan>& files) {
    // The first file's path decides. With the folder "/t/x", a single "/t/x/a.iso" is returned as
    // it is, "/t/x/Game/a.bin" gives "/t/x/Game", and several loose files give "/t/x".
    const std::string prefix = folder + "/";
    if (files.empty() || files.front().path.compare(0, prefix.size(), prefix) != 0) return folder;
    const std::string relative = files.front().path.substr(prefix.size());
    const std::size_t cut = relative.find('/');
    if (cut == std::string::npos) return files.size() == 1 ? prefix + relative : folder;
    const std::string top = relative.substr(0, cut);
    if (top.empty() || top == "." || top == "..") return folder;
    return prefix + top;
}

}  // namespace

// Copies the configuration without the members that the product must not take from the form:
// RunInstallerPhase sets the uninstall path from the status board, and MakeProduct sets the folder
// from the handshake.
json::Object ProductConfigFrom(const json::Object& config) {
    json::Object out;
    for (const json::Object::Member& member : config) {
        if (IsMemberNamed(member.name, "uninstall_path") || IsMemberNamed(member.name, "config_url") ||
            IsMemberNamed(member.name, "install_dir"))
            continue;
        out[member.name] = member.element;
    }
    return out;
}

InstallerObj::InstallerObj(const std::string& uid)
    : IAsyncHandler("AgentInstallerObj", true), m_uid(uid), m_state(StateCode(TaskState::kWaiting)) {}

// An operation still open at this point is closed, so it does not outlast its task.
InstallerObj::~InstallerObj() {
    Cancel();
    EndInstallOperation();
}

// ---- configuration -----------------------------------------------------------

int InstallerObj::Command(const json::Object& in, json::Object& out) {
    // A configuration the handshake does not apply is neither merged nor answered, yet the result
    // is 200.
    if (!m_handshake.ApplyConfig(in)) return 200;
    m_config = MergeInstallConfig(m_config, in);
    m_handshake.WriteAnswer(out, m_uid);
    // 201 tells the client that more configuration is needed. Later calls are merged into
    // m_config, so the form may arrive in several parts.
    return m_handshake.IsReady() ? 200 : 201;
}

bool InstallerObj::ShouldStartAfterCommand(const json::Object&) { return m_handshake.IsReady(); }

// Also while the task runs: a task that the Agent's end interrupted comes
// back with its form and goes on where its download stopped.
void InstallerObj::WriteConfig(const char* name, json::Object& out) { out[name] = m_config; }

const char* InstallerObj::TypeName() const { return m_hasUpdater.load() ? "update" : kTypeName; }

// ---- the run ------------------------------------------------------------------

int InstallerObj::Run() {
    m_running.store(true);
    m_error.store(0);  // a failed installation may be started again
    // The source of an earlier run must not be used again: RunInstallerPhase prefers m_tomeSource
    // over the paths in the form.
    m_tomeSource.clear();
    bool installed = true;
    if (!m_handshake.preinstalled) {
        // Without a torrent the download is skipped and the installer reads the path given in the
        // form. A failed download keeps the installer from starting.
        installed = (m_handshake.tomeTorrent.empty() || RunTorrentPhase()) && RunInstallerPhase();
        if (installed) DeleteTomeFolder();
    } else {
        // A game already in place needs no installer, so the product is made straight from the
        // form and goes on to the finish phase like an installed one.
        ProductRef product = MakeProduct();
        std::lock_guard<std::mutex> hold(m_mutex);
        m_product = product;
        m_operationOpen = true;
    }
    if (installed) {
        bool cancelled;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            cancelled = m_cancelled;
        }
        if (!cancelled && RunFinishPhase()) {
            // Does nothing when RunFinishPhase has already ended the operation. After a first
            // update it is the call that ends it, and WriteUpdaterStatus waits for that before it
            // takes over the update's final state.
            EndInstallOperation();
        } else if (m_product) {
            // A game that was in place before the task is the player's:
            // only what this task installed is uninstalled again.
            if (!m_handshake.preinstalled) m_product->RunUninstall();
            if (cancelled) m_state.store(StateCode(TaskState::kCancelled));
        }
    }
    // Nothing of a failed or cancelled run stays: neither its downloaded
    // source nor the game folder it made for the installer. A run the
    // Agent's end interrupted keeps its download for the next start.
    if (!GetShutdownState().IsShutdownRequested()) DeleteTomeFolder();
    // m_madeGameDir is set only if this task made the folder, and a successful installer run
    // clears it. The folder goes only while empty, so files left in it are kept.
    if (!m_madeGameDir.empty() && Tarnwell::File::IsDirectoryEmpty(m_madeGameDir.c_str()))
        ::rmdir(m_madeGameDir.c_str());
    m_running.store(false);
    return 0;
}

void InstallerObj::DeleteTomeFolder() {
    // m_tomeFolder is set by the torrent phase alone, so a source that the client named by path is
    // never deleted. Clearing it at the end makes a second call harmless.
    if (m_tomeFolder.empty()) return;
    // The game is installed whatever becomes of its source: a folder that
    // stays behind is noted, and the game is still bound.
    if (!Admin::DeleteTreeSafely(m_tomeFolder))
        AgentErrorLog("InstallerObj - Failed to delete the installation source (%s).\n", m_tomeFolder.c_str());
    m_tomeFolder.clear();
}

void InstallerObj::StopDownloadCallback(void* context) {
    auto* task = static_cast<InstallerObj*>(context);
    // Takes m_mutex because RunTorrentPhase replaces m_downloader while the callback may still
    // come.
    std::lock_guard<std::mutex> hold(task->m_mutex);
    if (task->m_downloader) task->m_downloader->Stop();
}

bool InstallerObj::FetchTorrentFile(const std::string& folder, std::string& path) {
    // The torrent file lies in the download folder and is deleted together with it.
    path = folder + "/" + TorrentFileName(m_handshake.tomeTorrent);
    m_state.store(StateCode(TaskState::kRunning));
    BoundedFetch fetch(m_handshake.tomeTorrent, kMaxTorrentBytes, kTorrentTimeoutMs);
    std::string bytes;
    if (fetch.Fetch(bytes) && WriteFileAtomically(path, bytes)) return true;
    m_error.store(Code(AgentError::kTorrentFetchFailed));
    m_state.store(StateCode(TaskState::kFailed));
    return false;
}

bool InstallerObj::RunTorrentPhase() {
    std::string folder;
    if (!TomeFolderFor(m_uid, folder)) {
        m_error.store(Code(AgentError::kTempFolder));
        m_state.store(StateCode(TaskState::kFailed));
        return false;
    }
    // Remembered before anything is fetched, so that Run also cleans up after a failed fetch.
    m_tomeFolder = folder;
    std::string torrentPath;
    if (!FetchTorrentFile(folder, torrentPath)) return false;

    Downloader::ConfigurationRef configuration(new Downloader::Configuration());
    configuration->RefreshOptions();
    configuration->SetTargetPath(folder);
    configuration->SetThresholds({{99, 98, 0}});
    auto status = std::make_unique<StatusInfo>();
    NodeRef<DownloaderObj> downloader(new DownloaderObj(torrentPath, status.get(), configuration.Get()));
    downloader->OpenSession();
    downloader->SetConfiguration(configuration.Get());
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Both are set under one lock: GetStatus takes its download branch only when it sees the
        // downloader and its status together.
        m_status = std::move(status);
        m_downloader = downloader;
        // A cancel that came while the torrent file was fetched stops the
        // download before it begins.
        if (m_cancelled) downloader->Stop();
    }
    Inst::InstallerStatusBoard& board = Inst::GetStatusBoard();
    board.RegisterCancelCallback(&StopDownloadCallback, this);
    // m_downloader was set before the callback was registered, so a cancel through the board finds
    // something to stop from here on.
    bool fetched = downloader->Start() && FollowDownload(*downloader, *m_status);
    board.UnregisterCancelCallback(&StopDownloadCallback);
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Clearing the member and changing the state under one lock means that GetStatus sees
        // either the download or the installation, not a mix of both.
        m_downloader = NodeRef<DownloaderObj>();
        if (fetched) {
            m_tomeSource = DownloadedSource(folder, m_status->GetFiles());
            // The installation's share follows the download's at once, so
            // the reported progress never falls back while the engine ends.
            board.Reset();
            m_state.store(StateCode(TaskState::kInstalling));
        }
    }
    // Stop and Wait run without m_mutex, so status requests are not held up while the engine ends.
    downloader->Stop();
    downloader->Wait();
    downloader = NodeRef<DownloaderObj>();  // ends the engine before its record goes
    std::lock_guard<std::mutex> hold(m_mutex);
    // The downloader was built on a raw pointer to this status, so the status may go only after
    // the last reference to the downloader.
    m_status.reset();
    return fetched;
}

bool InstallerObj::FollowDownload(DownloaderObj& downloader, StatusInfo& status) {
    while (downloader.IsRunning()) {
        status.WaitForEvent(kEventStatus, kPollMs);
        const int32_t error = status.GetErrorCode();
        // Copied on every turn, also when it is 0, so an impediment that has passed disappears
        // from the answer. A failure ends the loop; an impediment only changes the state and the
        // download goes on.
        m_error.store(error);
        if (IsFailure(error)) {
            m_state.store(StateCode(TaskState::kFailed));
            return false;
        }
        m_state.store(StateCode(IsImpediment(error) ? TaskState::kDownloadProblem : TaskState::kRunning));
    }
    std::lock_guard<std::mutex> hold(m_mutex);
    // A cancel stops the download short: nothing more runs on what came.
    if (m_cancelled) {
        m_state.store(StateCode(TaskState::kCancelled));
        return false;
    }
    // The loop ends with the downloader, whatever the reason, so its final state still has to be
    // asked for.
    return status.GetState() != kDownloadFailed;
}

bool InstallerObj::RunInstallerPhase() {
    // A downloaded source comes before tomePath, and tomePath before tomeDir.
    const std::string source = !m_tomeSource.empty()           ? m_tomeSource
                               : !m_handshake.tomePath.empty() ? m_handshake.tomePath
                                                               : m_handshake.tomeDir;
    const std::string& gameDir = m_handshake.gameDir;
    // mkdir makes one level only, so the parent must exist. The folder is noted only if it was
    // made here, because Run may remove it later.
    if (!Tarnwell::File::IsDirectory(gameDir.c_str()) && ::mkdir(gameDir.c_str(), 0755) == 0) m_madeGameDir = gameDir;
    // The arguments and the board are shared by all installations, so what an earlier one left
    // must be cleared before this one sets its own.
    Inst::InstallerClearArguments();
    Inst::GetStatusBoard().Reset();
    m_state.store(StateCode(TaskState::kInstalling));
    Inst::InstallerSetArgument(source.c_str(), IsFile(source) ? Inst::ArgInstallerFile : Inst::ArgDataFolder);
    Inst::InstallerSetArgument(gameDir.c_str(), Inst::ArgInstallPath);
    Inst::InstallerSetArgument(m_handshake.patchUrl.c_str(), Inst::ArgLdapPatchUrl);
    Inst::InstallerSetArgument(std::to_string(m_handshake.GetProductVariant()).c_str(), Inst::ArgLdapProductVariant);
    Inst::InstallerSetArgument(m_handshake.product.c_str(), Inst::ArgLdapProductCode);
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // A cancel that came before the board was reset still holds.
        if (m_cancelled) Inst::GetStatusBoard().Cancel();
    }
    const int outcome = Inst::RunInstaller(m_handshake.product, &m_handshake.selectedLanguages);
    // 0 means installed and 2 cancelled; any other outcome counts as a failure.
    if (outcome == 0) {
        ProductRef product = MakeProduct();
        product->uninstallPath = Inst::GetStatusBoard().GetUninstallPath();
        std::lock_guard<std::mutex> hold(m_mutex);
        m_product = product;
        // Marks the install operation as one that EndInstallOperation still has to end.
        m_operationOpen = true;
        // The folder now belongs to the installed game, so Run's cleanup must not touch it.
        m_madeGameDir.clear();
        return true;
    }
    if (outcome == 2) {
        AgentLog("Installation of '%s' Canceled\n", m_uid.c_str());
        m_state.store(StateCode(TaskState::kCancelled));
        return false;
    }
    StageReport::Report(kInstallStage, 0);
    AgentErrorLog("Installation of '%s' Failed\n", m_uid.c_str());
    m_state.store(StateCode(TaskState::kFailed));
    return false;
}

ProductRef InstallerObj::MakeProduct() {
    ProductRef product(new Product(m_uid, true));
    // The order matters: the form's fields come first, then the folder the handshake settled on.
    product->ReadFields(ProductConfigFrom(m_config), true);
    product->SetInstallDir(m_handshake.gameDir);
    return product;
}

// Finds or makes the game resource under "/game" and hands it the product. Success also needs the
// folder file to be written, since a later move or adoption reads that file.
bool InstallerObj::BindGame() {
    std::shared_ptr<AgentDatabase> database = GetAgentDatabase();
    CompositeResourcePtr games = database ? CompositePtrFromNode(database->Find(UriKey("/game")).Get()) : nullptr;
    if (!games) return false;
    UriNodePtr child = games->FindChild(UriKey(m_uid));
    auto* game = dynamic_cast<GameResource*>(child.Get());
    // Declared outside the if so that a new resource stays referenced while game, a plain pointer,
    // is used below.
    NodeRef<GameResource> made;
    if (!game) {
        made = NodeRef<GameResource>(new GameResource(UriKey(m_uid, true)));
        if (!games->AddChild(made.Get())) return false;
        game = made.Get();
    }
    game->SetProduct(m_product.Get());
    return m_product->WriteGameFolderFile(m_uid);
}

bool InstallerObj::RunFinishPhase() {
    if (!m_product || !BindGame()) {
        StageReport::Report(kInstallStage, 0);
        AgentErrorLog("InitGameResource Failed\n");
        m_state.store(StateCode(TaskState::kFailed));
        return false;
    }
    RequestDatabaseFlush();
    OnDemandUpdateRef updater;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Returning true leaves the bound game in place and starts no update.
        if (m_cancelled) return true;
        const char* method = m_product->updateMethod.c_str();
        // Case does not matter in the method's name. A name that matches none of the three leaves
        // m_updater as it was.
        if (::strcasecmp(method, "patch on demand") == 0) m_updater = MakeOnDemandUpdate(*m_product);
        else if (::strcasecmp(method, "simple update") == 0 || ::strcasecmp(method, "client update") == 0)
            m_updater = OnDemandUpdateRef();
        // The update runs from this copy after the lock is released. Run may take long, and Stop
        // and CancelRequest need m_mutex to reach the updater.
        updater = m_updater;
        m_hasUpdater.store(static_cast<bool>(updater));
        if (updater) m_state.store(StateCode(TaskState::kUpdating));
    }
    if (updater) {
        updater->Run();
        return true;
    }
    // Without a first update to run, the installation is the whole task: it
    // is complete, or a client would wait on it for ever. Its operation ends
    // first, so whoever sees the end may begin the next one at once.
    EndInstallOperation();
    m_state.store(StateCode(TaskState::kComplete));
    return true;
}

bool InstallerObj::IsOperationOpen() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_product && m_operationOpen;
}

void InstallerObj::EndInstallOperation() {
    std::lock_guard<std::mutex> hold(m_mutex);
    // The flag makes this safe to repeat: Run, RunFinishPhase, CancelRequest and the destructor
    // may all call it, and the operation is ended once.
    if (m_product && m_operationOpen) m_product->EndOperation(kOperationInstall);
    m_operationOpen = false;
}

// ---- control ------------------------------------------------------------------

void InstallerObj::Stop() {
    // The board is cancelled before m_mutex is taken, because StopDownloadCallback, which the
    // download registers with the board, locks the same mutex. The board is shared, so a task that
    // is not running leaves it alone.
    if (m_running.load()) Inst::GetStatusBoard().Cancel();
    std::lock_guard<std::mutex> hold(m_mutex);
    m_cancelled = true;
    if (m_downloader) m_downloader->Stop();
    if (m_updater) m_updater->Stop();
}

int InstallerObj::CancelRequest(json::Object& out) {
    // The same order as in Stop. Beyond that, this ends the operation at once and stops the
    // updater without holding m_mutex.
    if (m_running.load()) Inst::GetStatusBoard().Cancel();
    OnDemandUpdateRef updater;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_cancelled = true;
        if (m_downloader) m_downloader->Stop();
        updater = m_updater;
    }
    EndInstallOperation();
    if (updater) {
        updater->Stop();
        // With an updater present the game is already bound, so the client is pointed to its
        // resource.
        out["result_uri"] = "/game/" + m_uid;
    }
    return 200;
}

// ---- status -------------------------------------------------------------------

double OverallProgress(int32_t state, double fraction, double installPercent, double tomePercent) {
    // w is the installation's share of the whole task, download included, and t is the download's
    // share of w. With 50 and 40 percent, the download fills 0 to 0.2, the installer 0.2 to 0.5
    // and the update 0.5 to 1.
    const double w = kOnePercent * installPercent;
    const double t = kOnePercent * tomePercent;
    // Each phase starts where the one before it ends: with w = 0.5 and t = 0.4 a finished download
    // gives 1 * 0.4 * 0.5 = 0.2, and an installer at 0 gives 0.4 * 0.5 = 0.2. Waiting, failed and
    // cancelled tasks report 0.
    switch (state) {
        case StateCode(TaskState::kRunning): return fraction * t * w;
        case StateCode(TaskState::kInstalling): return ((1 - t) * fraction + t) * w;
        case StateCode(TaskState::kUpdating): return (1 - w) * fraction + w;
        case StateCode(TaskState::kComplete): return 1;
        default: return 0;
    }
}

double InstallerObj::Overall(double fraction) const {
    return OverallProgress(m_state.load(), fraction, m_handshake.installProgressPercent,
                           m_handshake.tomeDownloadProgressPercent);
}

void InstallerObj::WriteUpdaterStatus(json::Object& out, OnDemandUpdateHandler& updater, bool& problem) {
    const int32_t error = updater.GetErrorCode();
    m_error.store(error);
    // Both 0 and 200 count as no error. An impediment is passed back through problem and leaves
    // m_state alone, while any other error fails the task.
    if (error != 0 && error != 200) {
        problem = IsImpediment(error);
        if (!problem) m_state.store(StateCode(TaskState::kFailed));
        out["error_message"] = Inst::GetStatusBoard().GetText(Inst::InstallerStatusBoard::kErrorMessage);
    } else if (error == 0 && !IsOperationOpen()) {
        // The update's end is the task's once the installation's operation
        // has ended after it.
        const int32_t state = updater.GetState();
        if (state == StateCode(TaskState::kComplete) || state == StateCode(TaskState::kCancelled)) m_state.store(state);
    }
    json::Object progress;
    updater.WriteProgress(progress);
    const double w = kOnePercent * m_handshake.installProgressPercent;
    json::Object::iterator thresholds = progress.Find("thresholds");
    if (thresholds != progress.End() && json::JsonIsArray(thresholds->element)) {
        json::Array scaled;
        for (const json::UnknownElement& entry : thresholds->element.CastTo<json::Array>()) {
            const double x = json::JsonIsNumber(entry) ? entry.CastTo<json::Number>().Value() : 0;
            // Moves a threshold from the update's own scale to the whole task's: with w = 0.5, 40
            // becomes 100 * (0.5 + 0.4 * 0.5) = 70. An entry that is no number counts as 0 and
            // lands at 50.
            scaled.Insert(json::UnknownElement(100 * (w + (x / 100) * (1 - w))));
        }
        thresholds->element = scaled;
    }
    // The update's share always follows the installation's: an update that
    // reports no thresholds yet must not show the whole task back at 0.
    json::Object::iterator p = progress.Find("progress");
    const double own =
        p != progress.End() && json::JsonIsNumber(p->element) ? p->element.CastTo<json::Number>().Value() : 0;
    // Overall goes by m_state, which may have changed above: once the task is complete this is
    // 100, whatever the update reports.
    progress["progress"] = 100 * Overall(own / 100);
    for (const json::Object::Member& member : progress) out[member.name] = member.element;
}

void InstallerObj::WriteBoardStatus(json::Object& out, bool& problem) {
    Inst::InstallerStatusBoard& board = Inst::GetStatusBoard();
    out["progress"] = 100 * Overall(board.GetProgress());
    // The board's error is taken over while it has one. When it has none, only an impediment is
    // cleared, so an earlier failure, such as a torrent that could not be fetched, stays visible.
    if (board.GetErrorCode() != 0) m_error.store(board.GetErrorCode());
    else if (IsImpediment(m_error.load())) m_error.store(0);
    Inst::Requirements requirements = board.GetRequirements();
    if (!requirements.os.empty() || !requirements.memory.empty() || !requirements.cpu.empty()) {
        json::Object system;
        if (!requirements.os.empty()) system["os"] = requirements.os;
        if (!requirements.memory.empty()) system["memory"] = requirements.memory;
        if (!requirements.cpu.empty()) system["cpu"] = requirements.cpu;
        out["system_requirements"] = system;
    }
    problem = IsImpediment(m_error.load());
    out["error_message"] = board.GetText(Inst::InstallerStatusBoard::kErrorMessage);
    out["progressBarNotes"] = board.GetText(Inst::InstallerStatusBoard::kProgressNotes);
    out["progressMessage"] = board.GetText(Inst::InstallerStatusBoard::kProgressMessage);
    // A completed task answers what the game's resource says.
    ProductRef product;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        product = m_product;
    }
    out["playable"] = m_state.load() == StateCode(TaskState::kComplete) && product && product->playable;
}

int InstallerObj::GetStatus(json::Object& out) {
    out["uid"] = m_uid;
    bool problem = false;
    std::unique_lock<std::mutex> hold(m_mutex);
    // Copied under the lock, so the updater stays alive while its status is written without it.
    OnDemandUpdateRef updater = m_updater;
    if (m_downloader && m_status) {
        out["progress"] = 100 * Overall(m_status->GetProgress());
        out["playable"] = false;
        out["download_rate"] = m_status->GetDownloadRate();
        hold.unlock();
    } else {
        // The lock must be released first: WriteUpdaterStatus can reach m_mutex through
        // IsOperationOpen, and WriteBoardStatus locks it for the product. Locking it twice on one
        // thread would hang.
        hold.unlock();
        if (updater) WriteUpdaterStatus(out, *updater, problem);
        else WriteBoardStatus(out, problem);
    }
    const int32_t error = m_error.load();
    // RunInstallerPhase and RunFinishPhase can fail by setting the state alone, so a failed task
    // without a code gets a general one.
    if (error != 0) out["error"] = error;
    else if (m_state.load() == StateCode(TaskState::kFailed)) out["error"] = Code(AgentError::kTaskFailed);
    // A problem replaces the state in this answer only. m_state keeps the phase, which the next
    // progress value depends on.
    out["state"] = problem ? StateCode(TaskState::kDownloadProblem) : m_state.load();
    return 200;
}

void InstallerObj::WriteDownloadStatus(json::Object& out) {
    OnDemandUpdateRef updater;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        updater = m_updater;
    }
    // Without an updater nothing is written and out stays as the caller passed it.
    if (updater) updater->WriteDownloadStatus(out);
}

}  // namespace Agent
