/*
 * Moves an installation's choices between JSON and the fields of InstallerHandshaking. ApplyConfig
 * hands each posted member to ApplyMember, which sets a field or passes a whole object on to the
 * form pages or the requirements, and then runs Evaluate, so the error codes and ready always
 * belong to the latest post. WriteAnswer turns that state back into JSON and must therefore come
 * after an evaluation. MergeInstallConfig stands apart: it touches no fields and only folds one
 * JSON configuration into another.
 */
#include <strings.h>

#include <cctype>
#include <cmath>
#include <limits>

#include "Agent/Products/Install/InstallHandshake.h"
#include "Agent/Service/App/AgentPlatform.h"
#include "Agent/Service/Tree/JsonMembers.h"
#include "Shared/Json/JsonDocument.h"

namespace Agent {

namespace {

// More speed entries than there are core counts; later ones are dropped, so
// repeated posts cannot grow the record without end.
constexpr std::size_t kMaxCpuSpeeds = 256;

bool Named(const std::string& name, const char* wanted) { return IsMemberNamed(name, wanted); }

// These three convert without looking at the type, so the caller has to test it first, as the
// callers below do.
std::string Text(const json::UnknownElement& value) { return value.CastTo<json::String>().Value(); }
double Number(const json::UnknownElement& value) { return value.CastTo<json::Number>().Value(); }
bool Flag(const json::UnknownElement& value) { return value.CastTo<json::Boolean>().Value(); }

// An entry that isn't a string becomes an empty one instead of being dropped. Among the selected
// languages it then fails CheckLanguages, unless an empty name is offered too, so a malformed
// choice doesn't pass unnoticed.
std::vector<std::string> Strings(const json::UnknownElement& value) {
    std::vector<std::string> out;
    for (const json::UnknownElement& entry : value.CastTo<json::Array>())
        out.push_back(json::JsonIsString(entry) ? Text(entry) : std::string());
    return out;
}

// Converting a double outside the target's range is undefined in C++, so such values are caught
// first. The limit 9.2e18 lies just below 2^63 (about 9.223e18). NaN and both infinities give 0,
// and a fraction is cut off: 1.9 becomes 1.
int64_t ToInt64(double value) {
    if (!std::isfinite(value)) return 0;
    if (value >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (value <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// As ToInt64, with 1.8e19 just below 2^64 (about 1.845e19). Negative numbers become 0, which for
// the memory requirement means that there is none.
uint64_t ToUint64(double value) {
    if (!std::isfinite(value) || value <= 0) return 0;
    if (value >= 1.8e19) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

json::Array StringArray(const std::vector<std::string>& list) {
    json::Array out;
    for (const std::string& entry : list) out.Insert(json::UnknownElement(entry));
    return out;
}

// Returns a reference into the parent, so writes through it change the parent's tree. A child of
// any other type is discarded and replaced by an empty object.
json::Object& ChildObject(json::Object& parent, const char* name) {
    json::UnknownElement& child = parent[name];
    if (!json::JsonIsObject(child)) child = json::Object();
    return child.ConvertTo<json::Object>();
}

// Objects are merged at every depth; anything else, arrays included, replaces the stored value
// whole. Stored {"a": {"x": 1, "y": 2}} with posted {"a": {"y": 3}} gives {"a": {"x": 1, "y": 3}}.
void MergeObject(json::Object& stored, const json::Object& posted) {
    for (const json::Object::Member& member : posted) {
        if (json::JsonIsObject(member.element))
            MergeObject(ChildObject(stored, member.name.c_str()), member.element.CastTo<json::Object>());
        else stored[member.name] = member.element;
    }
}

}  // namespace

bool InstallerHandshaking::ApplyConfig(const json::Object& config) {
    return ApplyConfig(config, CurrentMachineFacts());
}

bool InstallerHandshaking::ApplyConfig(const json::Object& config, const MachineFacts& machine) {
    // Cleared before the members are read, so a final mark holds only for the post that carries
    // it; a later change without the mark makes the installation not ready again.
    finalized = false;
    bool applied = true;
    // The loop goes on after a rejected member, so the rest of the post still takes effect. The
    // result speaks of member types only; whether the checks passed is in ready and the error
    // codes.
    for (const json::Object::Member& member : config)
        if (!ApplyMember(member.name, member.element)) applied = false;
    Evaluate(machine);
    return applied;
}

// The value's JSON type picks the table, then the name picks the field. An unknown name, or a
// known one with the wrong type, is ignored and still returns true; false can come only from
// "form" and "system_requirements".
bool InstallerHandshaking::ApplyMember(const std::string& name, const json::UnknownElement& value) {
    struct TextKey {
        const char* name;
        std::string InstallerHandshaking::*field;
    };
    // Each row ties a name to a pointer to member, so a further text key needs only a row here. If
    // the key also belongs to a form page, MergeInstallConfig has to move it there as well.
    static const TextKey kTexts[] = {
        {"product", &InstallerHandshaking::product},          {"patch_url", &InstallerHandshaking::patchUrl},
        {"tome_dir", &InstallerHandshaking::tomeDir},         {"tome_path", &InstallerHandshaking::tomePath},
        {"tome_torrent", &InstallerHandshaking::tomeTorrent}, {"game_dir", &InstallerHandshaking::gameDir},
    };
    struct FlagKey {
        const char* name;
        bool InstallerHandshaking::*field;
    };
    static const FlagKey kFlags[] = {
        {"eula", &InstallerHandshaking::eulaAccepted},
        {"finalized", &InstallerHandshaking::finalized},
        {"preinstalled", &InstallerHandshaking::preinstalled},
        {"ptr", &InstallerHandshaking::ptr},
        {"beta", &InstallerHandshaking::beta},
    };
    if (json::JsonIsString(value)) {
        for (const TextKey& key : kTexts)
            if (Named(name, key.name)) this->*key.field = Text(value);
    } else if (json::JsonIsBoolean(value)) {
        for (const FlagKey& key : kFlags)
            if (Named(name, key.name)) this->*key.field = Flag(value);
    } else if (json::JsonIsNumber(value)) {
        if (Named(name, "install_progress_percent")) installProgressPercent = Number(value);
        else if (Named(name, "tome_download_progress_percent")) tomeDownloadProgressPercent = Number(value);
    } else if (json::JsonIsArray(value)) {
        if (Named(name, "language")) selectedLanguages = Strings(value);
    } else if (json::JsonIsObject(value)) {
        if (Named(name, "form")) return ApplyForm(value.CastTo<json::Object>());
        if (Named(name, "system_requirements")) return ApplyRequirements(value.CastTo<json::Object>());
    }
    return true;
}

// Besides a boolean "finalized", each member has to be an object; "finalized" as a string is thus
// rejected. An object with an unknown name is ignored without failing the form.
bool InstallerHandshaking::ApplyForm(const json::Object& form) {
    bool applied = true;
    for (const json::Object::Member& member : form) {
        const std::string& name = member.name;
        const json::UnknownElement& value = member.element;
        if (Named(name, "finalized") && json::JsonIsBoolean(value)) {
            finalized = Flag(value);
        } else if (!json::JsonIsObject(value)) {
            applied = false;
        } else {
            const json::Object& page = value.CastTo<json::Object>();
            bool pageApplied = true;
            if (Named(name, "eula")) pageApplied = ApplyEulaPage(page);
            else if (Named(name, "tome_path")) pageApplied = ApplySourcePage(page);
            else if (Named(name, "game_dir")) pageApplied = ApplyFolderPage(page);
            else if (Named(name, "language")) pageApplied = ApplyLanguagePage(page);
            // The page has already been applied at this point, so a rejected member in an earlier
            // page doesn't keep later pages from being read.
            applied = applied && pageApplied;
        }
    }
    return applied;
}

// Only the type decides on rejection: a number, array, object or null fails the page, while a
// string or boolean under an unknown name is passed over.
bool InstallerHandshaking::ApplyEulaPage(const json::Object& page) {
    bool applied = true;
    for (const json::Object::Member& member : page) {
        if (json::JsonIsString(member.element)) {
            if (Named(member.name, "url")) eulaUrl = Text(member.element);
        } else if (json::JsonIsBoolean(member.element)) {
            if (Named(member.name, "eula")) eulaAccepted = Flag(member.element);
        } else {
            applied = false;
        }
    }
    return applied;
}

// An empty string is stored like any other and is the way to withdraw a source. That matters
// because CheckSource prefers the folder: a client going from "tome_dir" to "tome_path" also has
// to post an empty "tome_dir".
bool InstallerHandshaking::ApplySourcePage(const json::Object& page) {
    bool applied = true;
    for (const json::Object::Member& member : page) {
        if (!json::JsonIsString(member.element)) {
            applied = false;
            continue;
        }
        if (Named(member.name, "tome_dir")) tomeDir = Text(member.element);
        else if (Named(member.name, "tome_path")) tomePath = Text(member.element);
        else if (Named(member.name, "tome_torrent")) tomeTorrent = Text(member.element);
    }
    return applied;
}

bool InstallerHandshaking::ApplyFolderPage(const json::Object& page) {
    bool applied = true, changedFolder = false, gotReplace = false;
    for (const json::Object::Member& member : page) {
        const std::string& name = member.name;
        const json::UnknownElement& value = member.element;
        if (json::JsonIsString(value)) {
            // Only the word "Applications" stands for a real default, the games folder of this
            // system; any other text clears the default, and WriteForm then leaves it out.
            if (Named(name, "default"))
                defaultFolder = ::strcasecmp(Text(value).c_str(), "Applications") == 0 ? GetGamesFolder() : "";
            else if (Named(name, "dirname")) dirname = Text(value);
            else if (Named(name, "game_dir") && ::strcasecmp(Text(value).c_str(), gameDir.c_str()) != 0) {
                // Reached only when the path differs in more than upper and lower case; otherwise
                // the old spelling stays and the folder doesn't count as changed.
                gameDir = Text(value);
                changedFolder = true;
            }
        } else if (json::JsonIsNumber(value)) {
            // A value above 0 turns on the access and space checks in CheckGameFolder; 0 or less
            // turns them off.
            if (Named(name, "required_space")) requiredSpace = ToInt64(Number(value));
        } else if (json::JsonIsBoolean(value)) {
            if (Named(name, "replace_install")) {
                replaceInstall = Flag(value);
                gotReplace = true;
            }
        } else {
            applied = false;
        }
    }
    // Consent to replace an installation was given for the old folder, so it lapses when the
    // folder changes, unless the same page gives it anew. This waits until after the loop because
    // "replace_install" may stand before or after "game_dir".
    if (applied && changedFolder && !gotReplace) replaceInstall = false;
    return applied;
}

bool InstallerHandshaking::ApplyLanguagePage(const json::Object& page) {
    bool applied = true;
    for (const json::Object::Member& member : page) {
        if (!json::JsonIsArray(member.element)) {
            applied = false;
            continue;
        }
        // Each array replaces its list as a whole, so a client adding a language has to post the
        // full selection.
        if (Named(member.name, "default")) defaultLanguages = Strings(member.element);
        else if (Named(member.name, "list")) offeredLanguages = Strings(member.element);
        else if (Named(member.name, "language")) selectedLanguages = Strings(member.element);
    }
    return applied;
}

bool InstallerHandshaking::ApplyRequirements(const json::Object& requirements) {
    bool applied = true;
    for (const json::Object::Member& member : requirements) {
        const std::string& name = member.name;
        const json::UnknownElement& value = member.element;
        // Booleans, objects and nulls are rejected whatever their name, before any name is looked
        // at.
        if (json::JsonIsBoolean(value) || json::JsonIsObject(value) || value.Is<json::Null>()) {
            applied = false;
        } else if (json::JsonIsString(value)) {
            if (Named(name, "required_system_version")) requiredSystemVersion = Text(value);
            else if (Named(name, "required_service_pack")) requiredServicePack = Text(value);
        } else if (Named(name, "required_ram") && json::JsonIsNumber(value)) {
            requiredRam = ToUint64(Number(value));
        } else if (Named(name, "required_cpu_speed")) {
            // Speeds are appended, whether they come as single numbers or as an array, and their
            // order counts, because CheckCpu uses the position as the core count.
            if (json::JsonIsNumber(value)) {
                if (requiredCpuSpeed.size() < kMaxCpuSpeeds) requiredCpuSpeed.push_back(ToUint64(Number(value)));
            } else {
                // Only an array can get here: the branches above have dealt with the other types,
                // so the cast needs no test of its own.
                for (const json::UnknownElement& entry : value.CastTo<json::Array>())
                    if (json::JsonIsNumber(entry) && requiredCpuSpeed.size() < kMaxCpuSpeeds)
                        requiredCpuSpeed.push_back(ToUint64(Number(entry)));
            }
        }
    }
    return applied;
}

// Works on a copy and leaves the stored configuration as it is. A posted {"game_dir": "/Games/A"}
// ends up under "form", "game_dir", "game_dir", so a short-cut and its form page can't hold two
// different values side by side.
json::Object MergeInstallConfig(const json::Object& stored, const json::Object& posted) {
    json::Object merged = stored;
    for (const json::Object::Member& member : posted) {
        const std::string& name = member.name;
        const json::UnknownElement& value = member.element;
        if (json::JsonIsString(value) &&
            (Named(name, "tome_dir") || Named(name, "tome_path") || Named(name, "tome_torrent"))) {
            std::string key = name;
            // One spelling of the key keeps "Tome_Dir" and "tome_dir" from becoming two members of
            // the same page.
            for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            ChildObject(ChildObject(merged, "form"), "tome_path")[key] = value;
        } else if (json::JsonIsString(value) && Named(name, "game_dir")) {
            ChildObject(ChildObject(merged, "form"), "game_dir")["game_dir"] = value;
        } else if (json::JsonIsBoolean(value) && Named(name, "eula")) {
            ChildObject(ChildObject(merged, "form"), "eula")["eula"] = value;
        } else if (json::JsonIsArray(value) && Named(name, "language")) {
            ChildObject(ChildObject(merged, "form"), "language")["language"] = value;
        } else if (json::JsonIsObject(value)) {
            MergeObject(ChildObject(merged, name.c_str()), value.CastTo<json::Object>());
        } else {
            // Also takes a short-cut key whose value has the wrong type; it stays at the top
            // level, and ApplyMember ignores it there.
            merged[name] = value;
        }
    }
    return merged;
}

void InstallerHandshaking::WriteAnswer(json::Object& result, const std::string& uid) const {
    result["response_uri"] = "/install/" + uid;
    // A ready installation gets only the two addresses; the form and the requirements are of use
    // only while something is still to be chosen or corrected.
    if (ready) {
        result["result_uri"] = "/game/" + uid;
        return;
    }
    WriteForm(result);
    WriteRequirements(result);
}

// Empty texts and zero codes are left out, so an "error" member is present only for a check that
// failed. The licence and folder pages are written in every case, the source and language pages
// only when they have content.
void InstallerHandshaking::WriteForm(json::Object& result) const {
    json::Object form;
    json::Object eula;
    if (!eulaUrl.empty()) eula["url"] = eulaUrl;
    eula["eula"] = eulaAccepted;
    if (eulaError != 0) eula["error"] = eulaError;
    form["eula"] = eula;

    json::Object source;
    if (!tomePath.empty()) source["tome_path"] = tomePath;
    if (!tomeDir.empty()) source["tome_dir"] = tomeDir;
    if (!tomeTorrent.empty()) source["tome_torrent"] = tomeTorrent;
    if (tomeError != 0) source["error"] = tomeError;
    if (!source.Empty()) form["tome_path"] = source;

    json::Object folder;
    if (!defaultFolder.empty()) folder["default"] = defaultFolder;
    if (!gameDir.empty()) folder["game_dir"] = gameDir;
    if (!dirname.empty()) folder["dirname"] = dirname;
    // The starting value of -1 means that no size is known and isn't sent.
    if (requiredSpace > 0) folder["required_space"] = static_cast<double>(requiredSpace);
    if (folderError != 0) folder["error"] = folderError;
    folder["replace_install"] = replaceInstall;
    if (folderWarning != 0) folder["warning"] = folderWarning;
    form["game_dir"] = folder;

    json::Object languages;
    if (!defaultLanguages.empty()) languages["default"] = StringArray(defaultLanguages);
    if (!offeredLanguages.empty()) languages["list"] = StringArray(offeredLanguages);
    if (!selectedLanguages.empty()) languages["language"] = StringArray(selectedLanguages);
    if (languageError != 0) languages["error"] = languageError;
    if (!languages.Empty()) form["language"] = languages;

    // Written as a constant, not from the field: the form goes out only while the installation
    // isn't ready, and the client has to set the mark itself in its next post.
    form["finalized"] = false;
    result["form"] = form;
}

void InstallerHandshaking::WriteRequirements(json::Object& result) const {
    json::Object hardware;
    if (!machineVersion.empty()) hardware["system_version"] = machineVersion;
    if (machineRam != 0) hardware["ram"] = static_cast<double>(machineRam);
    if (machineCpuSpeed != 0) hardware["cpu_speed"] = static_cast<double>(machineCpuSpeed);
    if (specError != 0) hardware["error"] = specError;
    // The machine's values are recorded only by failed specification checks, so an empty object
    // means there is nothing to report. The core count is added after this test because it always
    // has a value and would keep the object from ever being empty.
    if (hardware.Empty()) return;
    hardware["num_cores"] = machineCores;

    json::Object required;
    if (!requiredSystemVersion.empty()) required["required_system_version"] = requiredSystemVersion;
    if (!requiredServicePack.empty()) required["required_service_pack"] = requiredServicePack;
    // The maximum is what ToUint64 makes of a number too large to hold, so it is no real size to
    // show.
    if (requiredRam != std::numeric_limits<uint64_t>::max())
        required["required_ram"] = static_cast<double>(requiredRam);
    if (!requiredCpuSpeed.empty()) required["required_cpu_speed"] = static_cast<double>(requiredCpuSpeed.front());
    result["system_requirements"] = required;
    result["user_hardware"] = hardware;
}

}  // namespace Agent
