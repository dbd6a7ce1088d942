/*
 * Registers games found in existing folders and answers the requests for it. A known uid gets its
 * game's address or has the game moved to another folder; for a new one, instructions either in
 * the request or fetched by a background task name the folders to test. Register tries the
 * registry entry first and then the listed folders, remembering the best result and its folder
 * while the product object is pointed at each candidate in turn. AddGame records whatever product
 * Register left behind, so it is called only after kRegisterOk.
 */
#include "Agent/Products/GameRegistration.h"

#include <cctype>

#include "Agent/Products/GameResources.h"
#include "Agent/Products/Operation.h"
#include "Agent/Products/ProductRoots.h"
#include "Agent/Products/ProductUninstall.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/Store/AgentDatabase.h"
#include "Agent/Service/Tasks/AsyncTaskResource.h"
#include "Agent/Service/Text/StageReport.h"
#include "Agent/Service/Tree/JsonMembers.h"
#include "Shared/Json/JsonDocument.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"
#include "Shared/Shared/Util/SharedFolders.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {

namespace {

constexpr int kErrorFetchFailed = Code(AgentError::kFetchFailed);
constexpr int kErrorMissingUid = Code(AgentError::kMissingMember);
constexpr int kErrorConflict = Code(AgentError::kOperationConflict);
constexpr int kErrorFolderFile = Code(AgentError::kFolderFileUnreadable);
constexpr int kStatusNotStarted = Code(TaskState::kNotStarted);
constexpr int kStatusRunning = Code(TaskState::kRunning);
constexpr int kStatusEnded = Code(TaskState::kEnded);
constexpr int kMoveStage = 6;
constexpr unsigned int kFetchTimeoutMs = 60000;
// Instructions are a few lines of JSON; a larger answer is no instructions.
constexpr std::size_t kMaxInstructions = 1 << 20;
// More candidate folders than any installer names; the rest are ignored.
constexpr std::size_t kMaxFolders = 64;
constexpr std::size_t kMaxUidSuffix = 10000;

std::string GameUri(const std::string& uid) { return "/game/" + uid; }
std::string TaskUri(const std::string& uid) { return "/register/" + uid; }

// When several members match the name, the last one wins. The pointer leads into the object and is
// good only while that object lives unchanged.
const json::UnknownElement* Member(const json::Object& object, const char* name) {
    const json::UnknownElement* found = nullptr;
    for (const json::Object::Member& member : object)
        if (IsMemberNamed(member.name, name)) found = &member.element;
    return found;
}

// "registry_info" with its three members of the right kinds, else null.
bool RegistryInfo(const json::Object& instructions, std::string& key, std::string& value, uint32_t& flags) {
    const json::UnknownElement* info = Member(instructions, "registry_info");
    if (!info || !json::JsonIsObject(*info)) return false;
    const json::Object& fields = info->CastTo<json::Object>();
    double number = 0;
    // A failure may leave some of the outputs already written, so the caller has to go by the
    // answer.
    if (!ReadStringMember(fields, "key", key) || !ReadStringMember(fields, "value", value) ||
        !ReadNumberMember(fields, "flags", number))
        return false;
    flags = static_cast<uint32_t>(NumberToInt(number));
    return true;
}

}  // namespace

// "My Game" becomes "registered_user_game_my_game"; if that uid is taken, "_1", "_2" and so on are
// tried up to "_10000". When all are taken the uid is cleared and the answer is false. Only case
// and spaces are changed, so other characters of the name pass into the uid.
bool MakeRegisteredUid(const std::string& name, std::string& uid) {
    std::string base = "registered_user_game_" + name;
    // std::tolower is undefined for negative values other than EOF, hence the cast for bytes above
    // 127.
    for (char& c : base) c = c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    uid = base;
    for (std::size_t n = 1; FindProduct(uid); ++n) {
        if (n > kMaxUidSuffix) {
            uid.clear();
            break;
        }
        uid = base + "_" + std::to_string(n);
    }
    return !uid.empty();
}

RegisterGameHandler::RegisterGameHandler(const std::string& uid, const std::string& instructionsUrl)
    : m_uid(uid), m_instructionsUrl(instructionsUrl) {}

RegisterGameHandler::RegisterGameHandler(const std::string& uid, const json::Object& instructions)
    : m_uid(uid), m_instructions(instructions) {}

int32_t RegisterGameHandler::CheckFolder(const std::string& folder) {
    // A game never lives in "/" or a system folder: registering one would
    // let an uninstall delete it.
    if (!Tarnwell::File::IsDirectory(folder.c_str()) || IsProtectedFolder(folder)) return kRegisterNoFolder;
    // The launch and version paths are asked of the product afterwards, so the folder has to be
    // set first. It stays set when the check fails; SearchFolders puts the best one back.
    m_product->SetInstallDir(folder);
    if (m_needsFolderFile && !m_product->ReadGameFolderFile(m_uid)) return kRegisterNoFolder;
    const std::string launch = m_product->GetLaunchPath(), version = m_product->GetBinaryVersionPath();
    if (Tarnwell::File::GetPathType(launch.c_str()) == 0 || Tarnwell::File::GetPathType(version.c_str()) == 0)
        return kRegisterMissingFiles;
    // The launch file must be readable and executable, the version file only readable.
    if (Shared::CheckAccess(launch.c_str(), Shared::kAccessRead | Shared::kAccessExecute) &&
        Shared::CheckAccess(version.c_str(), Shared::kAccessRead))
        return kRegisterOk;
    return kRegisterUnusableFiles;
}

void RegisterGameHandler::TryFolder(const std::string& folder) {
    const int32_t checked = CheckFolder(folder);
    // Missing files only improve on having no folder or no preferences, so they never displace
    // unusable files. Results of missing, unusable, missing end as unusable with the second
    // folder. A folder that fails with kRegisterNoFolder changes nothing.
    const bool better =
        checked == kRegisterOk || checked == kRegisterUnusableFiles ||
        (checked == kRegisterMissingFiles && (m_code == kRegisterNoFolder || m_code == kRegisterNoPreferences));
    if (!better) return;
    m_code = checked;
    m_bestFolder = m_product->installDir;
}

void RegisterGameHandler::SearchFolders(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        if (m_code == kRegisterOk) return;
        TryFolder(folder);
    }
    // After a failed search the product still points at the last folder tried, so it is set back
    // to the best one. On success the loop tried nothing further and the product is already right.
    if (m_code != kRegisterOk) m_product->SetInstallDir(m_bestFolder);
}

void RegisterGameHandler::TryPreferences(const json::Object& instructions) {
    std::string key, value;
    uint32_t flags = 0;
    // The answer is not tested because Register calls this only after the same read succeeded.
    RegistryInfo(instructions, key, value, flags);
    // The store keeps every key inside its own folder (a key's first part is
    // one file name), so the entry cannot name another file.
    char folder[1024] = {};
    // An entry that loads as an empty string counts as absent. The code set for that stays if
    // every listed folder then fails with kRegisterNoFolder.
    if (KRegCompat::LoadString(key.c_str(), value.c_str(), flags, folder, sizeof folder) && folder[0])
        TryFolder(folder);
    else m_code = kRegisterNoPreferences;
}

int32_t RegisterGameHandler::Register() {
    m_product = ProductRef(new Product(m_uid, false));
    // The configuration is read before any folder is tried, because it decides whether CheckFolder
    // must read the game's folder file.
    if (const json::UnknownElement* config = Member(m_instructions, "config"))
        if (json::JsonIsObject(*config)) m_product->ReadFields(config->CastTo<json::Object>(), true);
    // The joined launch path is never empty (it is at least the folder), so
    // the configuration's own launch name decides.
    m_needsFolderFile = m_product->binaryLaunchPath.empty() && m_product->binaryLaunchPath64.empty();

    std::vector<std::string> folders;
    std::string installDir;
    // The explicit folder goes ahead of the search list and counts toward kMaxFolders: with it
    // present, at most 63 entries of "search_dirs" are used.
    if (ReadStringMember(m_instructions, "install_dir", installDir)) folders.push_back(installDir);
    if (const json::UnknownElement* dirs = Member(m_instructions, "search_dirs"))
        if (json::JsonIsArray(*dirs))
            for (const json::UnknownElement& element : dirs->CastTo<json::Array>())
                if (json::JsonIsString(element) && folders.size() < kMaxFolders)
                    folders.push_back(element.CastTo<json::String>().Value());

    std::string key, value;
    uint32_t flags = 0;
    if (RegistryInfo(m_instructions, key, value, flags)) {
        // A good registry folder sets kRegisterOk, and SearchFolders then returns before trying
        // anything.
        TryPreferences(m_instructions);
        SearchFolders(folders);
        return m_code;
    }
    if (folders.empty()) return kRegisterNoInstructions;
    SearchFolders(folders);
    return m_code;
}

void RegisterGameHandler::AddGame() {
    if (!m_product) return;
    // The qualifier is needed because this method hides the free function of the same name. A
    // flush is requested only when the game was really added.
    if (Agent::AddGame(m_product.Get())) RequestDatabaseFlush();
}

bool AsyncRegisterGameHandler::Fetch::OnData(const void* data, uint32_t length) {
    // Tested before the piece is passed on: with 1048570 bytes held, 10 more would make 1048580,
    // over the limit of 1048576, so the whole piece is dropped and the fetch is told to stop.
    if (text.size() + length > kMaxInstructions) {
        m_tooLarge = true;
        return false;
    }
    return HttpDownloadCallback::OnData(data, length);
}

AsyncRegisterGameHandler::AsyncRegisterGameHandler(RegisterGameHandler* handler)
    : IAsyncHandler("Register Game " + handler->Uid(), true), m_handler(handler) {}

int AsyncRegisterGameHandler::Run() {
    Fetch fetch(m_handler->InstructionsUrl(), m_stopped);
    fetch.timeoutMs = kFetchTimeoutMs;
    std::string text;
    const std::string& url = m_handler->InstructionsUrl();
    // The scheme test is case-sensitive and comes first in the condition below, so any other
    // address fails without a request being made.
    const bool web = url.compare(0, 7, "http://") == 0 || url.compare(0, 8, "https://") == 0;
    if (!web || !FetchText(fetch, text) || fetch.TooLarge()) {
        m_code.store(kErrorFetchFailed);
        // The task's exit code is 0 for failures too; the outcome travels in m_code, which
        // GetStatus reports.
        return 0;
    }
    json::JsonDocumentPtr document(json::JsonDocument::Create(text.c_str()));
    // Text that is not valid JSON sets no instructions, and Register's own code then becomes the
    // task's error.
    if (document && document->IsValid()) m_handler->SetInstructions(document->Root());
    const int32_t code = m_handler->Register();
    if (code == kRegisterOk) m_handler->AddGame();
    m_code.store(code);
    return 0;
}

int AsyncRegisterGameHandler::GetStatus(json::Object& out) {
    if (!HasStarted()) {
        out["status"] = kStatusNotStarted;
    } else if (!HasFinished()) {
        // m_code is consulted only after the task has finished, so a half-done registration never
        // shows as a result.
        out["status"] = kStatusRunning;
    } else if (m_code.load() == kRegisterOk) {
        out["result_uri"] = GameUri(m_handler->Uid());
        out["status"] = kStatusEnded;
    } else {
        out["error"] = m_code.load();
        out["status"] = kStatusEnded;
    }
    return 200;
}

namespace {

void MoveGame(Product* product, const std::string& uid, const std::string& installDir, ResourceResult& result) {
    StageReport::Report(kMoveStage, 1);
    // The operation is held until the function returns. If it cannot begin, the product is left
    // untouched and the answer names the conflicting operation.
    OperationRef operation = product->BeginOperation(kOperationMove);
    if (operation->GetResult() != kOperationOk) {
        result.body["error"] = kErrorConflict;
        result.body["conflict_uri"] = operation->GetConflictUri();
        return;
    }
    product->SetInstallDir(installDir);
    if (product->ReadGameFolderFile(uid)) return;
    // A new folder whose file cannot be read costs the game its registration. The product itself
    // outlives this call through the reference held in DoPost.
    RemoveGame(uid);
    const std::string file = installDir + "/.agent.db";
    json::Object details;
    details["file"] = file;
    result.body["error_details"] = details;
    result.body["error"] = kErrorFolderFile;
    StageReport::Report(kMoveStage, kErrorFolderFile);
    AgentErrorLog("InstallRootResource - Failed to read file (%s).\n", file.c_str());
}

}  // namespace

void RegisterRootResource::DoPost(const ResourceCall& call, ResourceResult& result) {
    // Most failures keep status 200 and are told by "error" in the body; 400 is kept for a request
    // with neither uid nor name and for a uid that IsSafeUid refuses.
    result.status = 200;
    static const json::Object kEmpty;
    const json::Object& body = call.body ? *call.body : kEmpty;
    std::string uid;
    if (ReadStringMember(body, "uid", uid)) {
        if (ProductRef product = FindProduct(uid)) {
            std::string installDir;
            // Without a folder, or with the one the game already has, the request only looks up
            // the address. A uid that is not known falls through to a new registration.
            if (ReadStringMember(body, "install_dir", installDir) && installDir != product->installDir)
                MoveGame(product.Get(), uid, installDir, result);
            else result.body["result_uri"] = GameUri(uid);
            return;
        }
    } else {
        std::string name;
        if (!ReadStringMember(body, "name", name)) {
            result.status = 400;
            result.body["error"] = kErrorMissingUid;
            return;
        }
        if (!MakeRegisteredUid(name, uid)) {
            result.body["error"] = static_cast<int>(kRegisterNoFolder);
            return;
        }
    }
    // Also a uid made from a name: it becomes a task's name and the game's.
    if (!IsSafeUid(uid)) {
        result.status = 400;
        result.body["error"] = Code(AgentError::kBadRequest);
        return;
    }

    std::string url;
    if (ReadStringMember(body, "instructions_url", url)) {
        RegisterGameHandlerRef handler(new RegisterGameHandler(uid, url));
        AsyncHandlerPtr task(new AsyncRegisterGameHandler(handler.Get()));
        NodeRef<AsyncTaskResource> resource(new AsyncTaskResource(UriKey(uid, true), task.Get()));
        // The task starts only once its resource hangs in the tree, so the address given in the
        // answer can be asked at once.
        if (!AddChild(resource.Get())) return;
        task->Start();
        result.body["response_uri"] = TaskUri(uid);
        // Without a database the interest is not recorded, but the task runs and the answer is the
        // same.
        if (std::shared_ptr<AgentDatabase> database = GetAgentDatabase())
            database->Registry().AddUriInterest(call.token, TaskUri(uid));
        // Given before the outcome is known; whether the game really got registered is told by the
        // task at "response_uri".
        result.body["result_uri"] = GameUri(uid);
        return;
    }
    // Without an address the request body itself serves as the instructions, and the folders are
    // tested before the request is answered.
    RegisterGameHandlerRef handler(new RegisterGameHandler(uid, body));
    const int32_t code = handler->Register();
    if (code != kRegisterOk) {
        result.body["error"] = code;
        return;
    }
    handler->AddGame();
    result.body["result_uri"] = GameUri(uid);
}

}  // namespace Agent
