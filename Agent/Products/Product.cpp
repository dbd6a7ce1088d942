#include "Agent/Products/Product.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Agent/Products/GameSession.h"
#include "Agent/Products/Operation.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/App/AgentSettings.h"
#include "Agent/Service/App/PathLimits.h"
#include "Agent/Service/Tree/JsonMembers.h"
#include "Shared/Json/JsonDocument.h"
#include "Shared/Json/Writer.h"

namespace Agent {

namespace {

// A game folder's file holds one product's configuration.
constexpr std::streamsize kFolderFileReadLimit = 4 << 20;

// Written beside the old file and renamed over it, so a crash leaves one
// of the two whole.
bool WriteFileReplacing(const std::string& path, const std::string& text) {
    std::string temporary = path + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written <= 0) break;
        done += static_cast<size_t>(written);
    }
    bool ok = done == text.size() && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

std::string ReadBoundedFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    std::string text(static_cast<size_t>(kFolderFileReadLimit), '\0');
    in.read(&text[0], kFolderFileReadLimit);
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

bool IsNull(const json::UnknownElement& element) {
    try {
        element.CastTo<json::Null>();
        return true;
    } catch (const json::Exception&) {
        return false;
    }
}

// Every element must be a string; the JSON library's "Bad cast" otherwise.
std::vector<std::string> Strings(const json::Array& array) {
    std::vector<std::string> out;
    for (const json::UnknownElement& element : array) out.push_back(element.CastTo<json::String>().Value());
    return out;
}

json::Array StringArray(const std::vector<std::string>& list) {
    json::Array array;
    for (const std::string& text : list) array.Insert(json::String(text));
    return array;
}

int32_t Truncated(double value) {
    if (!std::isfinite(value)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// A relative path that stays below the folder it is joined to.
bool IsConfinedRelative(const std::string& path) {
    if (path.empty() || path[0] == '/') return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

struct StringMember {
    const char* name;
    std::string Product::*field;
    bool path;
    bool fromRemote;  // a remote configuration may set it
};

const StringMember kConfigStrings[] = {
    {"archive_override_subpath", &Product::archiveOverrideSubpath, true, false},
    {"data_dir", &Product::dataDir, true, false},
    {"base_update_files_dir", &Product::baseUpdateFilesDir, true, false},
    {"patch_url", &Product::patchUrl, false, false},
    {"priority_file_layout", &Product::priorityFileLayout, false, true},
    {"product", &Product::product, false, true},
    {"updater_product", &Product::updaterProduct, false, true},
    {"update_identifier", &Product::updateIdentifier, false, true},
    {"update_method", &Product::updateMethod, false, true},
    {"update_regex", &Product::updateRegex, false, true},
    {"torrent_file_path", &Product::torrentFilePath, true, false},
    {"manifest_file_path", &Product::manifestFilePath, true, false},
    {"priority_file_path", &Product::priorityFilePath, true, false},
    {"binary_version_path", &Product::binaryVersionPath, true, false},
    {"binary_launch_path", &Product::binaryLaunchPath, true, false},
    {"binary_launch_path64", &Product::binaryLaunchPath64, true, false},
    {"uninstall_path", &Product::uninstallPath, true, false},
};

struct BoolMember {
    const char* name;
    bool Product::*field;
};

const BoolMember kConfigBooleans[] = {
    {"ptr", &Product::ptr},           {"beta", &Product::beta},         {"supports_multibox", &Product::supportsMultibox},
    {"fullpath_hash", &Product::fullpathHash}, {"switcher", &Product::switcher}, {"use_sparse", &Product::useSparse},
    {"run64bit", &Product::run64bit},
};

// The installed build's record, as both the saved state and the game's
// answer hold it.
void WriteVersionRecord(const ProductVersionRecord& version, json::Object& out) {
    json::Array bytes;
    for (double value : version.baseBytes) bytes.Insert(json::Number(value));
    if (!bytes.Empty()) out["base_bytes"] = bytes;
    out["patch_application_complete"] = version.patchApplicationComplete;
    out["perform_ogg_to_wav"] = version.performOggToWav;
    out["download_complete"] = version.downloadComplete;
    out["speed"] = static_cast<double>(version.speed);
    out["baseline"] = version.baseline;
}

}  // namespace

std::string StoredPath(const std::string& path) {
    std::string stored = path.substr(0, kMaxPathLength);
    for (char& c : stored)
        if (c == '\\') c = '/';
    return stored;
}

Product::Product(const std::string& uid, bool installing) : m_uid(uid) {
    m_runningKinds.push_back(kOperationGame);
    if (installing) m_runningKinds.push_back(kOperationInstall);
}

Product::~Product() = default;

// ---- reading ----------------------------------------------------------------

void Product::ReadFields(const json::Object& fields, bool all) {
    ReadMembers(fields, all ? Scope::kAll : Scope::kConfig);
}

bool Product::ApplyConfigText(const std::string& text) {
    json::JsonDocument* document = json::JsonDocument::Create(text.c_str());
    bool valid = document && document->IsValid();
    try {
        if (valid) ReadMembers(document->Root(), Scope::kRemote);
    } catch (const json::Exception& fault) {
        AgentErrorLog("Product: configuration overrides of %s not applied: %s\n", m_uid.c_str(), fault.what());
        valid = false;
    }
    json::JsonDocument::Destroy(document);
    return valid;
}

// A member that cannot be read ends the read; what was read before it is
// still made consistent (tags, paths) before the fault goes on.
void Product::ReadMembers(const json::Object& fields, Scope scope) {
    try {
        for (const json::Object::Member& member : fields) {
            const json::UnknownElement& value = member.element;
            if (json::JsonIsString(value)) ReadString(member.name, value.CastTo<json::String>().Value(), scope);
            else if (json::JsonIsNumber(value)) ReadNumber(member.name, value.CastTo<json::Number>().Value(), scope);
            else if (json::JsonIsBoolean(value)) ReadBoolean(member.name, value.CastTo<json::Boolean>().Value(), scope);
            else ReadOther(member.name, value, scope);
        }
    } catch (const json::Exception&) {
        FinishRead();
        throw;
    }
    FinishRead();
}

bool Product::ReadString(const std::string& name, const std::string& value, Scope scope) {
    for (const StringMember& member : kConfigStrings) {
        if (!IsMemberNamed(name, member.name)) continue;
        if (scope == Scope::kRemote && !member.fromRemote) return false;
        this->*member.field = member.path ? StoredPath(value) : value;
        if (member.field == &Product::baseUpdateFilesDir) baseUpdateFilesDirGiven = true;
        return true;
    }
    if (scope != Scope::kAll) return false;
    if (IsMemberNamed(name, "install_dir")) installDir = StoredPath(value);
    // The persisted form always holds both locales, also empty ones, which
    // select nothing and add no data set.
    else if (IsMemberNamed(name, "selected_locale")) value.empty() ? selectedLocale.clear() : void(SetSelectedLocale(value));
    else if (IsMemberNamed(name, "selected_locale_audio"))
        value.empty() ? selectedLocaleAudio.clear() : void(SetSelectedLocaleAudio(value));
    else if (IsMemberNamed(name, "config_url")) buildConfig.configUrl = value;
    else if (IsMemberNamed(name, "torrent_hash")) HexToHash(value, buildConfig.torrentHash);
    else if (IsMemberNamed(name, "mfil_hash")) HexToHash(value, buildConfig.mfilHash);
    else if (IsMemberNamed(name, "baseline")) version.baseline = value;
    else if (IsMemberNamed(name, "config_xml")) {
        if (!buildConfig.LoadXml(value, product)) buildConfig.configUrl.clear();
    } else return false;
    return true;
}

bool Product::ReadNumber(const std::string& name, double value, Scope scope) {
    if (IsMemberNamed(name, "expansion_level")) SetExpansionLevel(Truncated(value));
    else if (IsMemberNamed(name, "last_played")) lastPlayed = std::isfinite(value) ? static_cast<int64_t>(value) : 0;
    else if (scope != Scope::kAll) return false;
    else if (IsMemberNamed(name, "speed")) version.speed = std::isfinite(value) ? static_cast<int64_t>(value) : 0;
    else if (IsMemberNamed(name, "update_progress")) updateProgress = value;
    else if (IsMemberNamed(name, "current_version")) currentVersion = buildConfig.build = Truncated(value);
    else return false;
    return true;
}

bool Product::ReadBoolean(const std::string& name, bool value, Scope scope) {
    for (const BoolMember& member : kConfigBooleans) {
        if (!IsMemberNamed(name, member.name)) continue;
        this->*member.field = value;
        return true;
    }
    if (IsMemberNamed(name, "perform_ogg_to_wav")) version.performOggToWav = value;
    else if (IsMemberNamed(name, "alternate")) SetAlternate(value);
    else if (scope != Scope::kAll) return false;
    else if (IsMemberNamed(name, "playable")) SetPlayable(value);
    else if (IsMemberNamed(name, "ever_playable")) everPlayable = value || playable;
    else if (IsMemberNamed(name, "patch_application_complete")) version.patchApplicationComplete = value;
    else if (IsMemberNamed(name, "download_complete")) version.downloadComplete = value;
    else return false;
    return true;
}

void Product::ReadOther(const std::string& name, const json::UnknownElement& value, Scope scope) {
    bool isObject = json::JsonIsObject(value), isArray = json::JsonIsArray(value), isNull = IsNull(value);
    if (isObject && IsMemberNamed(name, "archive_list")) ReadArchiveList(value.CastTo<json::Object>(), scope);
    else if (isObject && IsMemberNamed(name, "form")) {
        if (scope != Scope::kRemote) ReadForm(value.CastTo<json::Object>());
    } else if (isArray && IsMemberNamed(name, "launch_arguments")) launchArguments = Strings(value.CastTo<json::Array>());
    else if (isArray && IsMemberNamed(name, "display_locales")) displayLocales = Strings(value.CastTo<json::Array>());
    else if (isArray && IsMemberNamed(name, "supported_locales")) supportedLocales = Strings(value.CastTo<json::Array>());
    else if (isArray && IsMemberNamed(name, "active_data_sets")) activeDataSets = Strings(value.CastTo<json::Array>());
    else if (isNull && IsMemberNamed(name, "archive_list")) archiveList.clear();
    else if (isNull && IsMemberNamed(name, "launch_arguments")) launchArguments.clear();
    else if (scope != Scope::kAll) return;
    else if (isObject && IsMemberNamed(name, "sessions")) ReadSessions(value.CastTo<json::Object>());
    else if (isArray && IsMemberNamed(name, "installed_locales")) SetInstalledLocales(value.CastTo<json::Array>());
    else if (isArray && IsMemberNamed(name, "base_bytes")) {
        std::vector<double> bytes;
        for (const json::UnknownElement& element : value.CastTo<json::Array>())
            bytes.push_back(element.CastTo<json::Number>().Value());
        version.baseBytes = bytes;
    }
}

void Product::ReadArchiveList(const json::Object& list, Scope scope) {
    std::vector<ArchiveEntry> entries;
    for (const json::Object::Member& member : list) {
        if (!json::JsonIsObject(member.element)) continue;
        const json::Object& fields = member.element.CastTo<json::Object>();
        if (fields.Empty()) continue;
        ArchiveEntry entry;
        entry.name = StoredPath(member.name);
        if (scope == Scope::kRemote && !IsConfinedRelative(entry.name)) continue;
        for (const json::Object::Member& field : fields) {
            const json::UnknownElement& value = field.element;
            if (IsMemberNamed(field.name, "priority") && json::JsonIsNumber(value))
                entry.priority = Truncated(value.CastTo<json::Number>().Value());
            else if (IsMemberNamed(field.name, "expansion") && json::JsonIsNumber(value))
                entry.expansion = Truncated(value.CastTo<json::Number>().Value());
            else if (IsMemberNamed(field.name, "cache") && json::JsonIsBoolean(value))
                entry.cache = value.CastTo<json::Boolean>().Value();
            else if (IsMemberNamed(field.name, "dataset") && json::JsonIsArray(value))
                entry.datasets = Strings(value.CastTo<json::Array>());
        }
        entries.push_back(entry);
    }
    archiveList = entries;
}

void Product::ReadForm(const json::Object& form) {
    for (const json::Object::Member& member : form) {
        if (!json::JsonIsObject(member.element)) continue;
        const json::Object& inner = member.element.CastTo<json::Object>();
        for (const json::Object::Member& field : inner) {
            if (IsMemberNamed(member.name, "game_dir") && IsMemberNamed(field.name, "game_dir") && json::JsonIsString(field.element))
                SetInstallDir(field.element.CastTo<json::String>().Value());
            else if (IsMemberNamed(member.name, "language") && IsMemberNamed(field.name, "language") && json::JsonIsArray(field.element))
                SetInstalledLocales(field.element.CastTo<json::Array>());
        }
    }
}

void Product::ReadSessions(const json::Object& sessions) {
    for (const json::Object::Member& member : sessions) {
        if (!json::JsonIsObject(member.element)) continue;
        const json::Object& fields = member.element.CastTo<json::Object>();
        const json::UnknownElement& pid = fields["pid"];
        const json::UnknownElement& params = fields["params"];
        if (!json::JsonIsNumber(pid) || !json::JsonIsString(params)) continue;
        int32_t id = std::atoi(member.name.c_str());
        auto* session = new GameSession(params.CastTo<json::String>().Value(), Truncated(pid.CastTo<json::Number>().Value()));
        AddSession(id, session);
    }
}

void Product::FinishRead() {
    for (const std::string& tag : GetRequiredTags()) {
        bool held = false;
        for (const std::string& existing : activeDataSets) held = held || existing == tag;
        if (!held) activeDataSets.push_back(tag);
    }
    {
        std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
        std::string launchPath = GetLaunchPath();
        for (auto& entry : m_sessions) entry.second->SetLaunchPath(launchPath);
    }
    PruneSessions();
    if (updateMethod == "manual update") {
        everPlayable = playable = version.patchApplicationComplete = version.downloadComplete = true;
    }
    SyncVersionPath();
}

void Product::SetPlayable(bool value) {
    playable = value;
    if (value) everPlayable = true;
}

void Product::ResetConfig() {
    expansionLevel = currentVersion = 0;
    updateProgress = 0;
    playable = everPlayable = ptr = beta = supportsMultibox = fullpathHash = baseUpdateFilesDirGiven = run64bit =
        switcher = useSparse = alternate = false;
    for (std::string* path : {&torrentFilePath, &priorityFilePath, &manifestFilePath, &dataDir, &baseUpdateFilesDir,
                              &binaryVersionPath, &binaryLaunchPath, &binaryLaunchPath64, &selectedLocale,
                              &selectedLocaleAudio, &uninstallPath})
        path->clear();
    archiveList.clear();
    activeDataSets.clear();
    launchArguments.clear();
    installedLocales.clear();
}

// The sessions read before a fault still hold their operations, so a game
// that runs keeps blocking what may not run beside it.
void Product::Restore(const json::UnknownElement& element) {
    ResetConfig();
    try {
        if (json::JsonIsObject(element)) ReadFields(element.CastTo<json::Object>(), true);
    } catch (const json::Exception&) {
        HoldRestoredSessions();
        throw;
    }
    CheckBetaProduct();
    HoldRestoredSessions();
}

void Product::HoldRestoredSessions() {
    std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
    for (auto& entry : m_sessions) {
        entry.second->SetOperation(new Operation(this, kOperationGameSession));
        m_runningKinds.push_back(kOperationGameSession);
    }
}

void Product::CheckBetaProduct() {
    if (m_uid != "ashvale_beta_enus" || product != "AV") return;
    AgentLog("-- FixAshvaleBetaProduct Triggered! --\n");
    product = "AVB";
    beta = true;
    const UpdateServiceSettings& services = GetAgentSettings().updateService;
    if (patchUrl == services.retailPatchUrl) patchUrl = services.testPatchUrl;
    WriteGameFolderFile("ashvale_beta_enus");
}

// ---- writing ----------------------------------------------------------------

void Product::WriteArchiveList(json::Object& out) const {
    json::Object list;
    for (const ArchiveEntry& entry : archiveList) {
        json::Object fields;
        fields["priority"] = entry.priority;
        fields["expansion"] = entry.expansion;
        fields["cache"] = entry.cache;
        if (!entry.datasets.empty()) fields["dataset"] = StringArray(entry.datasets);
        list[entry.name] = fields;
    }
    out["archive_list"] = list;
}

void Product::WriteSessions(json::Object& out) {
    std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
    json::Object sessions;
    for (auto& entry : m_sessions) {
        if (!entry.second->IsRunning()) continue;
        json::Object fields;
        fields["pid"] = entry.second->GetPid();
        fields["params"] = entry.second->GetLaunchArguments();
        sessions[std::to_string(entry.first)] = fields;
    }
    if (!sessions.Empty()) out["sessions"] = sessions;
}

void Product::WriteConfig(json::Object& out) {
    out["expansion_level"] = expansionLevel;
    out["last_played"] = static_cast<double>(lastPlayed);
    out["update_progress"] = updateProgress;
    out["ptr"] = ptr;
    out["beta"] = beta;
    out["supports_multibox"] = supportsMultibox;
    out["fullpath_hash"] = fullpathHash;
    out["archive_override_subpath"] = archiveOverrideSubpath;
    out["data_dir"] = dataDir;
    out["switcher"] = switcher;
    out["use_sparse"] = useSparse;
    if (baseUpdateFilesDirGiven) out["base_update_files_dir"] = baseUpdateFilesDir;
    out["patch_url"] = patchUrl;
    out["priority_file_layout"] = priorityFileLayout;
    out["product"] = product;
    out["updater_product"] = updaterProduct;
    out["update_identifier"] = updateIdentifier;
    out["update_method"] = updateMethod;
    out["update_regex"] = updateRegex;
    out["torrent_file_path"] = torrentFilePath;
    out["manifest_file_path"] = manifestFilePath;
    out["priority_file_path"] = priorityFilePath;
    out["binary_version_path"] = binaryVersionPath;
    out["binary_launch_path"] = binaryLaunchPath;
    out["binary_launch_path64"] = binaryLaunchPath64;
    out["run64bit"] = run64bit;
    out["uninstall_path"] = uninstallPath;
    out["alternate"] = alternate;
    if (!installedLocales.empty()) out["installed_locales"] = StringArray(installedLocales);
    if (!displayLocales.empty()) out["display_locales"] = StringArray(displayLocales);
    if (!archiveList.empty()) WriteArchiveList(out);
    if (!launchArguments.empty()) out["launch_arguments"] = StringArray(launchArguments);
    WriteSessions(out);
    if (!activeDataSets.empty()) out["active_data_sets"] = StringArray(activeDataSets);
}

void Product::WriteState(json::Object& out) {
    WriteConfig(out);
    out["install_dir"] = installDir;
    out["current_version"] = currentVersion;
    out["playable"] = playable;
    out["ever_playable"] = everPlayable;
    out["selected_locale"] = selectedLocale;
    out["selected_locale_audio"] = selectedLocaleAudio;
    out["config_url"] = buildConfig.configUrl;
    out["mfil_hash"] = HashToHex(buildConfig.mfilHash);
    out["torrent_hash"] = HashToHex(buildConfig.torrentHash);
    out["build"] = buildConfig.build;
    out["config_xml"] = buildConfig.configXml;
    WriteVersionRecord(version, out);
}

void Product::WriteGameFields(json::Object& out) {
    out["install_dir"] = installDir;
    out["launch_path"] = GetLaunchPath();
    if (!selectedLocale.empty()) out["selected_locale"] = selectedLocale;
    if (!selectedLocaleAudio.empty()) out["selected_locale_audio"] = selectedLocaleAudio;
    out["current_version"] = currentVersion;
    out["supports_multibox"] = supportsMultibox;
    out["switcher"] = switcher;
    out["use_sparse"] = useSparse;
    WriteOperations(out);
    out["playable"] = playable;
    out["ever_playable"] = everPlayable;
    out["last_played"] = static_cast<double>(lastPlayed);
    out["update_progress"] = updateProgress;
    out["needs_rebase"] = NeedsRebase();
    out["product"] = product;
    out["patch_url"] = patchUrl;
    out["config_url"] = buildConfig.configUrl;
    out["mfil_hash"] = HashToHex(buildConfig.mfilHash);
    out["torrent_hash"] = HashToHex(buildConfig.torrentHash);
    out["alternate"] = alternate;
    if (!installedLocales.empty()) out["installed_locales"] = StringArray(installedLocales);
    if (!displayLocales.empty()) out["display_locales"] = StringArray(displayLocales);
    WriteVersionRecord(version, out);
    if (!activeDataSets.empty()) out["active_data_sets"] = StringArray(activeDataSets);
}

// ---- the game folder's file -------------------------------------------------

bool Product::GetGameFolderFilePath(std::string& path, size_t size) const {
    path = StoredPath(installDir);
    if (path.empty() || path.back() != '/') path += '/';
    path += ".agent.db";
    return path.size() < size;
}

bool Product::WriteGameFolderFile(const std::string& uid) {
    json::Object config;
    WriteConfig(config);
    config["preinstalled"] = true;
    json::Object root;
    root["uid"] = uid;
    root["config"] = config;
    std::string text;
    json::Writer::Write(root, text);
    std::string path;
    if (!GetGameFolderFilePath(path, kMaxLongPathLength + 1)) return false;
    return WriteFileReplacing(path, text);
}

bool Product::ReadGameFolderFile(const std::string& uid) {
    std::string path, text;
    if (!GetGameFolderFilePath(path, kMaxLongPathLength + 1)) return false;
    text = ReadBoundedFile(path);
    json::JsonDocument* document = json::JsonDocument::Create(text.c_str());
    bool ok = false;
    try {
        const json::Object* root = document && document->IsValid() ? &document->Root() : nullptr;
        auto found = root ? root->Find("uid") : json::Object::const_iterator();
        if (root && found != root->End() && json::JsonIsString(found->element) &&
            strcasecmp(found->element.CastTo<json::String>().Value().c_str(), uid.c_str()) == 0 &&
            root->Find("config") != root->End()) {
            Restore((*root)["config"]);
            everPlayable = true;
            ok = true;
        }
    } catch (const json::Exception& fault) {
        AgentErrorLog("Product: %s of %s not read: %s\n", path.c_str(), uid.c_str(), fault.what());
    }
    json::JsonDocument::Destroy(document);
    return ok;
}

}  // namespace Agent
