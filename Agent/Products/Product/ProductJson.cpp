/*
 * Turns a product's record into JSON and back. All reading goes through ReadMembers, whose scope
 * says how much a source may set: the saved state everything, a configuration no state, a remote
 * configuration only a part of the strings. Members are sorted by JSON type, names that no reader
 * knows are passed over, and FinishRead then brings tags, session paths and flags into line.
 * WriteState is WriteConfig plus the state, while the game folder's file holds the WriteConfig
 * form beside the uid it belongs to.
 */
#include "Agent/Products/Product/ProductJson.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Agent/Products/GameSession.h"
#include "Agent/Products/Product/ProductPaths.h"
#include "Agent/Products/Product/ProductRules.h"
#include "Agent/Products/Product/ProductSessions.h"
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
    // Lies in the same folder as the target, so the rename stays on one file system and replaces
    // the old file in one step.
    std::string temporary = path + ".new";
    // O_TRUNC lets a leftover from an interrupted write be used again; O_NOFOLLOW makes the open
    // fail if the temporary name is a symbolic link.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written <= 0) break;
        done += static_cast<size_t>(written);
    }
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    bool ok = done == text.size() && ::fsync(fd) == 0;
    // close stands left of && so that the descriptor is released even after a failed write; its
    // own error counts as well.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

// Reads at most 4194304 bytes (4 << 20); whatever follows is cut off, and the rest has to parse as
// it is. A file that cannot be opened gives the same empty text as an empty one.
std::string ReadBoundedFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    std::string text(static_cast<size_t>(kFolderFileReadLimit), '\0');
    in.read(&text[0], kFolderFileReadLimit);
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// The failing cast is the test: the library throws for an element of another type, and that is
// taken as "no".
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

// Converting a double outside the range of int32_t is undefined in C++, so the limits are tested
// first. 3e9 gives 2147483647, -1.9 gives -1, and NaN and both infinities give 0 rather than a
// limit.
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
    // Walks the parts between slashes. "a/../b" is refused at its second part, while "a/..b"
    // passes because only a part that is exactly ".." counts. The <= lets a path ending in a slash
    // be checked to its empty last part.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

// Ties a member name to the record field it fills. Rows with path set go through StoredPath before
// they are stored; the others are kept as they came.
struct StringMember {
    const char* name;
    std::string ProductRecord::*field;
    bool path;
    bool fromRemote;  // a remote configuration may set it
};

// The locations of files and programs are closed to a remote configuration, as is the patch
// service's address. A new row must decide this in its last column.
const StringMember kConfigStrings[] = {
    {"archive_override_subpath", &ProductRecord::archiveOverrideSubpath, true, false},
    {"data_dir", &ProductRecord::dataDir, true, false},
    {"base_update_files_dir", &ProductRecord::baseUpdateFilesDir, true, false},
    {"patch_url", &ProductRecord::patchUrl, false, false},
    {"priority_file_layout", &ProductRecord::priorityFileLayout, false, true},
    {"product", &ProductRecord::product, false, true},
    {"updater_product", &ProductRecord::updaterProduct, false, true},
    {"update_identifier", &ProductRecord::updateIdentifier, false, true},
    {"update_method", &ProductRecord::updateMethod, false, true},
    {"update_regex", &ProductRecord::updateRegex, false, true},
    {"torrent_file_path", &ProductRecord::torrentFilePath, true, false},
    {"manifest_file_path", &ProductRecord::manifestFilePath, true, false},
    {"priority_file_path", &ProductRecord::priorityFilePath, true, false},
    {"binary_version_path", &ProductRecord::binaryVersionPath, true, false},
    {"binary_launch_path", &ProductRecord::binaryLaunchPath, true, false},
    {"binary_launch_path64", &ProductRecord::binaryLaunchPath64, true, false},
    {"uninstall_path", &ProductRecord::uninstallPath, true, false},
};

struct BoolMember {
    const char* name;
    bool ProductRecord::*field;
};

// These flags have no remote column: ReadBoolean takes them in every scope.
const BoolMember kConfigBooleans[] = {
    {"ptr", &ProductRecord::ptr},
    {"beta", &ProductRecord::beta},
    {"supports_multibox", &ProductRecord::supportsMultibox},
    {"fullpath_hash", &ProductRecord::fullpathHash},
    {"switcher", &ProductRecord::switcher},
    {"use_sparse", &ProductRecord::useSparse},
    {"run64bit", &ProductRecord::run64bit},
};

// The installed build's record, as both the saved state and the game's
// answer hold it.
void WriteVersionRecord(const ProductVersionRecord& version, json::Object& out) {
    // An empty list is left out, so a reader keeps what it has. The speed is an integer written as
    // a double, which is exact up to 2^53.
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

// ---- reading ----------------------------------------------------------------

void ProductJson::ReadFields(const json::Object& fields, bool all) {
    // A JSON fault reaches the caller, and the members read before it stay in the record.
    ReadMembers(fields, all ? Scope::kAll : Scope::kConfig);
}

// Reads with the remote scope. Text that does not parse changes nothing; a fault in the middle is
// logged and gives false, but the members before it remain applied. The document is destroyed on
// both paths, as the fault is caught here.
bool ProductJson::ApplyConfigText(const std::string& text) {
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

void ProductJson::ApplyRemoteConfig(ProductBuildConfig& remote, int32_t remoteBuild) {
    ProductBuildConfig& local = m_record.buildConfig;
    // The same configuration again: the playable and completion flags stay, and only the build
    // number below is updated.
    if (remote.Equals(local)) {
        local.changed = false;
    } else {
        local.TakeOver(remote);
        std::string overrides;
        // Must follow TakeOver, since the overrides are a setting of the configuration just taken
        // over.
        if (local.GetSetting("json_blob_overrides", overrides)) ApplyConfigText(overrides);
        // A different configuration means its data is not there yet. This comes after the
        // overrides because their FinishRead may set all three flags for a product with "manual
        // update". everPlayable is left alone.
        m_record.version.patchApplicationComplete = m_record.version.downloadComplete = m_record.playable = false;
    }
    m_record.currentVersion = remoteBuild;
}

// A member that cannot be read ends the read; what was read before it is
// still made consistent (tags, paths) before the fault goes on.
void ProductJson::ReadMembers(const json::Object& fields, Scope scope) {
    // Members are applied in the order the object yields them, so a reader cannot count on another
    // member having been read before it. Whatever depends on several members belongs in
    // FinishRead.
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

// Tells whether the member was taken; ReadMembers does not use the answer, so an unknown or closed
// member is passed over without a fault. The table serves every scope, the names below it only the
// saved state.
bool ProductJson::ReadString(const std::string& name, const std::string& value, Scope scope) {
    for (const StringMember& member : kConfigStrings) {
        if (!IsMemberNamed(name, member.name)) continue;
        // The name is known but closed to this source, so the search ends here and the field keeps
        // its value.
        if (scope == Scope::kRemote && !member.fromRemote) return false;
        m_record.*member.field = member.path ? StoredPath(value) : value;
        // Remembers that the member was given, even as an empty string, because WriteConfig writes
        // it only then.
        if (member.field == &ProductRecord::baseUpdateFilesDir) m_record.baseUpdateFilesDirGiven = true;
        return true;
    }
    if (scope != Scope::kAll) return false;
    if (IsMemberNamed(name, "install_dir")) m_record.installDir = StoredPath(value);
    // The persisted form always holds both locales, also empty ones, which
    // select nothing and add no data set.
    else if (IsMemberNamed(name, "selected_locale"))
        value.empty() ? m_record.selectedLocale.clear() : void(ProductRules(m_record).SetSelectedLocale(value));
    else if (IsMemberNamed(name, "selected_locale_audio"))
        value.empty() ? m_record.selectedLocaleAudio.clear()
                      : void(ProductRules(m_record).SetSelectedLocaleAudio(value));
    else if (IsMemberNamed(name, "config_url")) m_record.buildConfig.configUrl = value;
    else if (IsMemberNamed(name, "torrent_hash")) HexToHash(value, m_record.buildConfig.torrentHash);
    else if (IsMemberNamed(name, "mfil_hash")) HexToHash(value, m_record.buildConfig.mfilHash);
    else if (IsMemberNamed(name, "baseline")) m_record.version.baseline = value;
    else if (IsMemberNamed(name, "config_xml")) {
        // LoadXml works with the product name the record holds at this moment. If the text does
        // not load, the address is cleared too, so the record does not name a configuration whose
        // content it lacks.
        if (!m_record.buildConfig.LoadXml(value, m_record.product)) m_record.buildConfig.configUrl.clear();
    } else return false;
    return true;
}

// "expansion_level" and "last_played" are open to every scope, the rest only to the saved state.
// Values that are not finite become 0 where an integer is stored. "current_version" also sets the
// build of the configuration, so a restored record starts with both equal; the "build" that
// WriteState writes is not read back.
bool ProductJson::ReadNumber(const std::string& name, double value, Scope scope) {
    if (IsMemberNamed(name, "expansion_level")) ProductRules(m_record).SetExpansionLevel(Truncated(value));
    else if (IsMemberNamed(name, "last_played"))
        m_record.lastPlayed = std::isfinite(value) ? static_cast<int64_t>(value) : 0;
    else if (scope != Scope::kAll) return false;
    else if (IsMemberNamed(name, "speed"))
        m_record.version.speed = std::isfinite(value) ? static_cast<int64_t>(value) : 0;
    else if (IsMemberNamed(name, "update_progress")) m_record.updateProgress = value;
    else if (IsMemberNamed(name, "current_version"))
        m_record.currentVersion = m_record.buildConfig.build = Truncated(value);
    else return false;
    return true;
}

bool ProductJson::ReadBoolean(const std::string& name, bool value, Scope scope) {
    for (const BoolMember& member : kConfigBooleans) {
        if (!IsMemberNamed(name, member.name)) continue;
        m_record.*member.field = value;
        return true;
    }
    // Like the table above, these two are taken in every scope. From "playable" on, the members
    // are state and need the full scope. "ever_playable" is joined with the current playable flag,
    // so a false cannot deny a product that is playable now.
    if (IsMemberNamed(name, "perform_ogg_to_wav")) m_record.version.performOggToWav = value;
    else if (IsMemberNamed(name, "alternate")) ProductRules(m_record).SetAlternate(value);
    else if (scope != Scope::kAll) return false;
    else if (IsMemberNamed(name, "playable")) ProductRules(m_record).SetPlayable(value);
    else if (IsMemberNamed(name, "ever_playable")) m_record.everPlayable = value || m_record.playable;
    else if (IsMemberNamed(name, "patch_application_complete")) m_record.version.patchApplicationComplete = value;
    else if (IsMemberNamed(name, "download_complete")) m_record.version.downloadComplete = value;
    else return false;
    return true;
}

// Takes what is neither string, number nor boolean. The lists replace the old ones whole; Strings
// throws at an element that is no string before the assignment, so the old list then survives. A
// null empties the archive list or the launch arguments, and means nothing for other names.
void ProductJson::ReadOther(const std::string& name, const json::UnknownElement& value, Scope scope) {
    bool isObject = json::JsonIsObject(value), isArray = json::JsonIsArray(value), isNull = IsNull(value);
    if (isObject && IsMemberNamed(name, "archive_list")) ReadArchiveList(value.CastTo<json::Object>(), scope);
    else if (isObject && IsMemberNamed(name, "form")) {
        // A remote configuration may not bring a form, since the form sets the install folder and
        // the installed locales.
        if (scope != Scope::kRemote) ReadForm(value.CastTo<json::Object>());
    } else if (isArray && IsMemberNamed(name, "launch_arguments"))
        m_record.launchArguments = Strings(value.CastTo<json::Array>());
    else if (isArray && IsMemberNamed(name, "display_locales"))
        m_record.displayLocales = Strings(value.CastTo<json::Array>());
    else if (isArray && IsMemberNamed(name, "supported_locales"))
        m_record.supportedLocales = Strings(value.CastTo<json::Array>());
    else if (isArray && IsMemberNamed(name, "active_data_sets"))
        m_record.activeDataSets = Strings(value.CastTo<json::Array>());
    else if (isNull && IsMemberNamed(name, "archive_list")) m_record.archiveList.clear();
    else if (isNull && IsMemberNamed(name, "launch_arguments")) m_record.launchArguments.clear();
    else if (scope != Scope::kAll) return;
    else if (isObject && IsMemberNamed(name, "sessions")) ReadSessions(value.CastTo<json::Object>());
    else if (isArray && IsMemberNamed(name, "installed_locales"))
        ProductRules(m_record).SetInstalledLocales(value.CastTo<json::Array>());
    else if (isArray && IsMemberNamed(name, "base_bytes")) {
        // Collected aside first, so an element that is no number leaves the recorded bytes as they
        // were.
        std::vector<double> bytes;
        for (const json::UnknownElement& element : value.CastTo<json::Array>())
            bytes.push_back(element.CastTo<json::Number>().Value());
        m_record.version.baseBytes = bytes;
    }
}

// The member's name is the archive's path and its object holds the settings. Entries that are no
// object or are empty are skipped, and a setting of the wrong type leaves that field at its
// default. The new list replaces the old one only at the end, so a fault on the way keeps the old
// list, while a list with no usable entry empties it.
void ProductJson::ReadArchiveList(const json::Object& list, Scope scope) {
    std::vector<ArchiveEntry> entries;
    for (const json::Object::Member& member : list) {
        if (!json::JsonIsObject(member.element)) continue;
        const json::Object& fields = member.element.CastTo<json::Object>();
        if (fields.Empty()) continue;
        ArchiveEntry entry;
        entry.name = StoredPath(member.name);
        // A remote entry such as "../x" or "/x" would lead out of the folder; only that entry is
        // dropped and the rest of the list is still read.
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
    m_record.archiveList = entries;
}

// In the form, each value sits in an object of the same name, as in {"game_dir": {"game_dir":
// "/games/a"}, "language": {"language": ["enUS"]}}, and both names must match. The values go
// through ProductRules, whereas a saved "install_dir" is stored directly.
void ProductJson::ReadForm(const json::Object& form) {
    for (const json::Object::Member& member : form) {
        if (!json::JsonIsObject(member.element)) continue;
        const json::Object& inner = member.element.CastTo<json::Object>();
        for (const json::Object::Member& field : inner) {
            if (IsMemberNamed(member.name, "game_dir") && IsMemberNamed(field.name, "game_dir") &&
                json::JsonIsString(field.element))
                ProductRules(m_record).SetInstallDir(field.element.CastTo<json::String>().Value());
            else if (IsMemberNamed(member.name, "language") && IsMemberNamed(field.name, "language") &&
                     json::JsonIsArray(field.element))
                ProductRules(m_record).SetInstalledLocales(field.element.CastTo<json::Array>());
        }
    }
}

// The member's name is the session id: "17" gives 17, and a name that does not start with a number
// gives 0. Entries whose pid is no number or whose params are no string are skipped. The sessions
// do not hold their operations yet; Restore sees to that once the read is over.
void ProductJson::ReadSessions(const json::Object& sessions) {
    for (const json::Object::Member& member : sessions) {
        if (!json::JsonIsObject(member.element)) continue;
        const json::Object& fields = member.element.CastTo<json::Object>();
        const json::UnknownElement& pid = fields["pid"];
        const json::UnknownElement& params = fields["params"];
        if (!json::JsonIsNumber(pid) || !json::JsonIsString(params)) continue;
        int32_t id = std::atoi(member.name.c_str());
        auto* session =
            new GameSession(params.CastTo<json::String>().Value(), Truncated(pid.CastTo<json::Number>().Value()));
        m_sessions.AddSession(id, session);
    }
}

// Runs after every read, whether it was complete or ended by a fault, so it must cope with a
// record that is only partly filled.
void ProductJson::FinishRead() {
    // A read "active_data_sets" replaces the whole list and may lack tags the product cannot do
    // without. Missing ones are appended, and tags already there are not doubled.
    for (const std::string& tag : ProductRules(m_record).GetRequiredTags()) {
        bool held = false;
        for (const std::string& existing : m_record.activeDataSets) held = held || existing == tag;
        if (!held) m_record.activeDataSets.push_back(tag);
    }
    // The read may have changed the launch paths, so the sessions get the new ones before the
    // ended sessions are sorted out.
    m_sessions.RefreshLaunchPaths();
    m_sessions.PruneSessions();
    // The update root refuses such a product, so no update task would set these flags; the product
    // counts as complete and playable from the start.
    if (m_record.updateMethod == "manual update") {
        m_record.everPlayable = m_record.playable = m_record.version.patchApplicationComplete =
            m_record.version.downloadComplete = true;
    }
    ProductRules(m_record).SyncVersionPath();
}

// Clears only part of the record. The install folder, the product name, the patch address, the
// update method, the build configuration and the version record keep their values until a read
// replaces them. ReadGameFolderFile depends on this, because the file has no "install_dir" and the
// folder must outlast the reset.
void ProductJson::ResetConfig() {
    m_record.expansionLevel = m_record.currentVersion = 0;
    m_record.updateProgress = 0;
    m_record.playable = m_record.everPlayable = m_record.ptr = m_record.beta = m_record.supportsMultibox =
        m_record.fullpathHash = m_record.baseUpdateFilesDirGiven = m_record.run64bit = m_record.switcher =
            m_record.useSparse = m_record.alternate = false;
    for (std::string* path : {&m_record.torrentFilePath, &m_record.priorityFilePath, &m_record.manifestFilePath,
                              &m_record.dataDir, &m_record.baseUpdateFilesDir, &m_record.binaryVersionPath,
                              &m_record.binaryLaunchPath, &m_record.binaryLaunchPath64, &m_record.selectedLocale,
                              &m_record.selectedLocaleAudio, &m_record.uninstallPath})
        path->clear();
    m_record.archiveList.clear();
    m_record.activeDataSets.clear();
    m_record.launchArguments.clear();
    m_record.installedLocales.clear();
}

// The sessions read before a fault still hold their operations, so a game
// that runs keeps blocking what may not run beside it.
void ProductJson::Restore(const json::UnknownElement& element) {
    // Without the reset, members missing from the saved form, such as the lists WriteConfig omits
    // when empty, would keep their old content. An element that is no object therefore leaves a
    // cleared record and raises no fault.
    ResetConfig();
    try {
        if (json::JsonIsObject(element)) ReadFields(element.CastTo<json::Object>(), true);
    } catch (const json::Exception&) {
        m_sessions.HoldRestoredSessions();
        throw;
    }
    // Comes after the read, as it judges the restored product name; a read that ended in a fault
    // skips it.
    CheckBetaProduct();
    m_sessions.HoldRestoredSessions();
}

// Moves one uid that was saved with product "AV" over to "AVB". The change undoes its own
// condition, so a record saved afterwards passes through untouched.
void ProductJson::CheckBetaProduct() {
    if (m_uid != "ashvale_beta_enus" || m_record.product != "AV") return;
    AgentLog("-- FixAshvaleBetaProduct Triggered! --\n");
    m_record.product = "AVB";
    m_record.beta = true;
    const UpdateServiceSettings& services = GetAgentSettings().updateService;
    // Only an address equal to the retail one is switched; one set to something else is kept.
    if (m_record.patchUrl == services.retailPatchUrl) m_record.patchUrl = services.testPatchUrl;
    // Puts the change into the game folder as well, or a later read of that file would bring "AV"
    // back. The result is not looked at: if the write fails, the record in memory is still
    // changed.
    WriteGameFolderFile("ashvale_beta_enus");
}

// ---- writing ----------------------------------------------------------------

void ProductJson::WriteArchiveList(json::Object& out) const {
    json::Object list;
    for (const ArchiveEntry& entry : m_record.archiveList) {
        json::Object fields;
        fields["priority"] = entry.priority;
        fields["expansion"] = entry.expansion;
        fields["cache"] = entry.cache;
        // The three settings above are written for each entry, so none comes out as the empty
        // object ReadArchiveList skips.
        if (!entry.datasets.empty()) fields["dataset"] = StringArray(entry.datasets);
        // Keyed by name, so two entries with the same name end up as one member, with the settings
        // of the later one.
        list[entry.name] = fields;
    }
    out["archive_list"] = list;
}

// The form shared by the saved state and the game folder's file. It has no install folder, locale
// selection or playable flags; those are added by WriteState. Empty lists are left out, which
// reads back as empty because Restore clears them first. A new member also needs a reader above
// with the same name, and a line in ResetConfig if its absence is to mean the default.
void ProductJson::WriteConfig(json::Object& out) {
    out["expansion_level"] = m_record.expansionLevel;
    out["last_played"] = static_cast<double>(m_record.lastPlayed);
    out["update_progress"] = m_record.updateProgress;
    out["ptr"] = m_record.ptr;
    out["beta"] = m_record.beta;
    out["supports_multibox"] = m_record.supportsMultibox;
    out["fullpath_hash"] = m_record.fullpathHash;
    out["archive_override_subpath"] = m_record.archiveOverrideSubpath;
    out["data_dir"] = m_record.dataDir;
    out["switcher"] = m_record.switcher;
    out["use_sparse"] = m_record.useSparse;
    // Written only if it was once given, so that a record read back can still tell "not given"
    // from "given but empty".
    if (m_record.baseUpdateFilesDirGiven) out["base_update_files_dir"] = m_record.baseUpdateFilesDir;
    out["patch_url"] = m_record.patchUrl;
    out["priority_file_layout"] = m_record.priorityFileLayout;
    out["product"] = m_record.product;
    out["updater_product"] = m_record.updaterProduct;
    out["update_identifier"] = m_record.updateIdentifier;
    out["update_method"] = m_record.updateMethod;
    out["update_regex"] = m_record.updateRegex;
    out["torrent_file_path"] = m_record.torrentFilePath;
    out["manifest_file_path"] = m_record.manifestFilePath;
    out["priority_file_path"] = m_record.priorityFilePath;
    out["binary_version_path"] = m_record.binaryVersionPath;
    out["binary_launch_path"] = m_record.binaryLaunchPath;
    out["binary_launch_path64"] = m_record.binaryLaunchPath64;
    out["run64bit"] = m_record.run64bit;
    out["uninstall_path"] = m_record.uninstallPath;
    out["alternate"] = m_record.alternate;
    if (!m_record.installedLocales.empty()) out["installed_locales"] = StringArray(m_record.installedLocales);
    if (!m_record.displayLocales.empty()) out["display_locales"] = StringArray(m_record.displayLocales);
    if (!m_record.archiveList.empty()) WriteArchiveList(out);
    if (!m_record.launchArguments.empty()) out["launch_arguments"] = StringArray(m_record.launchArguments);
    // Running games belong to the form, so an Agent that starts again can take them up through
    // ReadSessions.
    m_sessions.WriteSessions(out);
    if (!m_record.activeDataSets.empty()) out["active_data_sets"] = StringArray(m_record.activeDataSets);
}

// The full form that Restore reads with every member open. Both locales are written even when
// empty, and the hashes go out as hex text that ReadString turns back into bytes.
void ProductJson::WriteState(json::Object& out) {
    WriteConfig(out);
    out["install_dir"] = m_record.installDir;
    out["current_version"] = m_record.currentVersion;
    out["playable"] = m_record.playable;
    out["ever_playable"] = m_record.everPlayable;
    out["selected_locale"] = m_record.selectedLocale;
    out["selected_locale_audio"] = m_record.selectedLocaleAudio;
    out["config_url"] = m_record.buildConfig.configUrl;
    out["mfil_hash"] = HashToHex(m_record.buildConfig.mfilHash);
    out["torrent_hash"] = HashToHex(m_record.buildConfig.torrentHash);
    out["build"] = m_record.buildConfig.build;
    out["config_xml"] = m_record.buildConfig.configXml;
    WriteVersionRecord(m_record.version, out);
}

// The answer for clients, which is not meant to be read back: the launch path and "needs_rebase"
// are worked out at the time of the call, and the running operations are included. Unlike in
// WriteState, a locale that is not selected is left out.
void ProductJson::WriteGameFields(json::Object& out) {
    out["install_dir"] = m_record.installDir;
    out["launch_path"] = ProductPaths(m_record).GetLaunchPath();
    if (!m_record.selectedLocale.empty()) out["selected_locale"] = m_record.selectedLocale;
    if (!m_record.selectedLocaleAudio.empty()) out["selected_locale_audio"] = m_record.selectedLocaleAudio;
    out["current_version"] = m_record.currentVersion;
    out["supports_multibox"] = m_record.supportsMultibox;
    out["switcher"] = m_record.switcher;
    out["use_sparse"] = m_record.useSparse;
    m_sessions.WriteOperations(out);
    out["playable"] = m_record.playable;
    out["ever_playable"] = m_record.everPlayable;
    out["last_played"] = static_cast<double>(m_record.lastPlayed);
    out["update_progress"] = m_record.updateProgress;
    out["needs_rebase"] = ProductRules(m_record).NeedsRebase();
    out["product"] = m_record.product;
    out["patch_url"] = m_record.patchUrl;
    out["config_url"] = m_record.buildConfig.configUrl;
    out["mfil_hash"] = HashToHex(m_record.buildConfig.mfilHash);
    out["torrent_hash"] = HashToHex(m_record.buildConfig.torrentHash);
    out["alternate"] = m_record.alternate;
    if (!m_record.installedLocales.empty()) out["installed_locales"] = StringArray(m_record.installedLocales);
    if (!m_record.displayLocales.empty()) out["display_locales"] = StringArray(m_record.displayLocales);
    WriteVersionRecord(m_record.version, out);
    if (!m_record.activeDataSets.empty()) out["active_data_sets"] = StringArray(m_record.activeDataSets);
}

// ---- the game folder's file -------------------------------------------------

bool ProductJson::WriteGameFolderFile(const std::string& uid) {
    // The file has the form {"uid": ..., "config": {..., "preinstalled": true}}. "preinstalled" is
    // a mark for others; the readers above have no case for it and pass it over.
    json::Object config;
    WriteConfig(config);
    config["preinstalled"] = true;
    json::Object root;
    root["uid"] = uid;
    root["config"] = config;
    std::string text;
    json::Writer::Write(root, text);
    std::string path;
    // Fails before anything is written when no path can be made within the limit, so an existing
    // file stays as it is.
    if (!ProductPaths(m_record).GetGameFolderFilePath(path, kMaxLongPathLength + 1)) return false;
    return WriteFileReplacing(path, text);
}

// Takes the file only if it parses, its uid is the one asked for (in any case of letters) and it
// has a "config". Until these tests pass the record is untouched. After that Restore has reset it,
// so a fault inside "config" gives false but leaves a record that is partly read.
bool ProductJson::ReadGameFolderFile(const std::string& uid) {
    std::string path, text;
    if (!ProductPaths(m_record).GetGameFolderFilePath(path, kMaxLongPathLength + 1)) return false;
    text = ReadBoundedFile(path);
    json::JsonDocument* document = json::JsonDocument::Create(text.c_str());
    bool ok = false;
    try {
        // Points into the document, so it must not be used after the Destroy below. With no valid
        // document it is null, and the test of root in the condition keeps the empty iterator from
        // being compared.
        const json::Object* root = document && document->IsValid() ? &document->Root() : nullptr;
        auto found = root ? root->Find("uid") : json::Object::const_iterator();
        if (root && found != root->End() && json::JsonIsString(found->element) &&
            strcasecmp(found->element.CastTo<json::String>().Value().c_str(), uid.c_str()) == 0 &&
            root->Find("config") != root->End()) {
            Restore((*root)["config"]);
            // Set after Restore, whose reset clears the flag and whose form does not hold it: a
            // game found in its folder counts as having been playable before.
            m_record.everPlayable = true;
            ok = true;
        }
    } catch (const json::Exception& fault) {
        AgentErrorLog("Product: %s of %s not read: %s\n", path.c_str(), uid.c_str(), fault.what());
    }
    // Reached after a fault too, since the catch above does not throw again.
    json::JsonDocument::Destroy(document);
    return ok;
}

}  // namespace Agent
