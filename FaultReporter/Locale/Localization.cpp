/*
 * Turns a text key into localised text by trying up to three tables in turn, reading each from
 * disk on first use and keeping it in one process-wide state. Codes from the environment or the
 * command line are matched against the folder's .lproj entries, and the match names the table to
 * read. Expansion of "@{KEY}" sits on top and goes back through the same lookup for each key it
 * meets. A folder has to be set before a language is forced, because setting it clears the forced
 * name. Nothing here locks the state, so threads that share it need their own ordering.
 */
#include "FaultReporter/Locale/Localization.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "FaultReporter/Report/Settings.h"

namespace FaultReporter {
namespace {

// Indexed by STRING_ID, so the order here must match the enum. An entry missing at the end would
// still compile and leave a null pointer, from which LocalizedString's key would be built.
const char* const kKeys[kStringIdCount] = {"APP_TITLE",
                                           "DEFAULT_MESSAGE",
                                           "DEFAULT_PROMPT",
                                           "CLOSE_BUTTON_NAME",
                                           "CLOSE_BUTTON_TOOLTIP",
                                           "REOPEN_BUTTON_NAME",
                                           "REOPEN_BUTTON_TOOLTIP",
                                           "REPAIR_BUTTON_NAME",
                                           "REPAIR_BUTTON_TOOLTIP",
                                           "SEND_CHECKBOX_NAME",
                                           "SEND_CHECKBOX_TOOLTIP",
                                           "UUID_DESCRIPTION",
                                           "SEND_FAILED_DIALOG_TITLE",
                                           "SEND_FAILED_DIALOG_TEXT",
                                           "OK_BUTTON_NAME",
                                           "CANCEL_BUTTON_NAME",
                                           "SEND_BUTTON_NAME",
                                           "DONE_BUTTON_NAME",
                                           "QUIT_BUTTON_NAME",
                                           "RETRY_BUTTON_NAME"};

using Table = std::map<std::string, std::string>;

struct State {
    std::string resources;
    // Empty while no language is forced; TableOf turns an empty name into no table, so the lookup
    // moves on.
    std::string forced;
    // A null table records that the file could not be opened, so it is not tried again until the
    // folder changes.
    std::map<std::string, std::unique_ptr<Table>> tables;
};

State& Current() {
    static State state;
    return state;
}

std::string Resources() {
    State& s = Current();
    // An empty folder means "not set yet", so passing an empty string to SetResourcesFolder brings
    // back ResourcesFolder().
    if (s.resources.empty()) s.resources = ResourcesFolder();
    return s.resources;
}

// A quoted string of a strings file, with its escapes.
bool ReadQuoted(const std::string& text, std::size_t& i, std::string& out) {
    while (i < text.size() && text[i] != '"') ++i;
    if (i >= text.size()) return false;
    out.clear();
    for (++i; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c == '\\' && i + 1 < text.size()) {
            char e = text[++i];
            out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        } else {
            out += c;
        }
    }
    // The text ended before the closing quote; out may hold a partial string, so the caller must
    // drop it.
    return false;
}

// "KEY" = "text"; lines, with /* */ and // comments.
Table ParseStrings(const std::string& text) {
    Table table;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "/*") == 0) {
            std::size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 2;
        } else if (text.compare(i, 2, "//") == 0) {
            std::size_t end = text.find('\n', i);
            i = end == std::string::npos ? text.size() : end + 1;
        } else if (text[i] == '"') {
            std::string key, value;
            // A broken entry ends the parse, but the pairs read before it are kept.
            if (!ReadQuoted(text, i, key)) break;
            std::size_t equals = text.find('=', i);
            if (equals == std::string::npos) break;
            i = equals + 1;
            if (!ReadQuoted(text, i, value)) break;
            // A key that appears twice keeps its last text.
            table[key] = value;
            std::size_t semicolon = text.find(';', i);
            i = semicolon == std::string::npos ? text.size() : semicolon + 1;
        } else {
            ++i;
        }
    }
    return table;
}

const Table* TableOf(const std::string& localization) {
    if (localization.empty()) return nullptr;
    State& s = Current();
    auto found = s.tables.find(localization);
    if (found != s.tables.end()) return found->second.get();
    std::unique_ptr<Table> table;
    std::ifstream in(Resources() + "/" + localization + ".lproj/TarnwellError.strings", std::ios::binary);
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        table = std::make_unique<Table>(ParseStrings(text.str()));
    }
    // The raw pointer is taken before the move empties table. It stays good while other tables are
    // added, since the map owns the Table through a pointer, but SetResourcesFolder invalidates
    // it.
    const Table* result = table.get();
    s.tables[localization] = std::move(table);
    return result;
}

// Splits at the first dash, or at the first underscore when there is no dash: "pt-BR" and "pt_BR"
// both give "pt" and "BR", and "fr" gives an empty region.
std::pair<std::string, std::string> SplitLocalization(const std::string& name) {
    std::size_t dash = name.find('-');
    if (dash == std::string::npos) dash = name.find('_');
    if (dash == std::string::npos) return {name, ""};
    return {name.substr(0, dash), name.substr(dash + 1)};
}

// The localisation for a language and region: both equal first, else the
// first of the language; empty when none.
std::string Match(const std::string& language, const std::string& region) {
    std::string first;
    for (const std::string& name : Localizations()) {
        auto parts = SplitLocalization(name);
        // Case is ignored in both parts. With "de", "de-AT" and "de-DE" in the folder, region "DE"
        // returns "de-DE", while "CH" or no region returns "de", the first in sorted order.
        if (strcasecmp(parts.first.c_str(), language.c_str()) != 0) continue;
        if (!region.empty() && strcasecmp(parts.second.c_str(), region.c_str()) == 0) return name;
        if (first.empty()) first = name;
    }
    return first;
}

// The localisation the system's language settings prefer, else "en".
std::string Preferred() {
    std::string list;
    // The first variable that is set and not empty decides alone; later ones are not consulted
    // even if none of its entries match.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            list = value;
            break;
        }
    }
    std::stringstream entries(list);
    std::string entry;
    while (std::getline(entries, entry, ':')) {
        // Cuts the encoding and modifier, so "de_DE.UTF-8" becomes "de_DE". Without either, the
        // search gives npos and the entry stays whole.
        entry = entry.substr(0, entry.find_first_of(".@"));
        auto parts = SplitLocalization(entry);
        if (parts.first.empty() || parts.first == "C" || parts.first == "POSIX") continue;
        std::string found = Match(parts.first, parts.second);
        if (!found.empty()) return found;
    }
    // Returned without checking that such a localisation exists; if it does not, the lookups fail
    // and LocalizedString ends with the key.
    return "en";
}

// Leaves out untouched on failure, which lets LocalizedString pass the same string to one attempt
// after another.
bool Lookup(const std::string& localization, const std::string& key, std::string& out) {
    const Table* table = TableOf(localization);
    if (!table) return false;
    auto found = table->find(key);
    if (found == table->end()) return false;
    out = found->second;
    return true;
}

bool IsKeyChar(char c) {
    return c == '_' || c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z');
}

// The active set holds the keys on the current recursion path, which is what ends a cycle. If A is
// "x @{B}" and B is "@{A}!", then "@{A}" becomes "x @{A}!": the inner A is still active and is
// copied as written.
std::string Expand(const std::string& text, std::set<std::string>& active) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t at = text.find("@{", i);
        if (at == std::string::npos) break;
        std::size_t close = at + 2;
        while (close < text.size() && IsKeyChar(text[close])) ++close;
        out.append(text, i, at - i);
        if (close == at + 2 || close >= text.size() || text[close] != '}') {
            // Only the "@" is consumed, so the scan resumes at the brace and a later key is still
            // found: in "@{a @{B}" the B is expanded.
            out += '@';  // no complete key in braces
            i = at + 1;
            continue;
        }
        std::string key = text.substr(at + 2, close - at - 2);
        if (active.count(key)) {
            out.append(text, at, close + 1 - at);
        } else {
            active.insert(key);
            out += Expand(LocalizedString(key), active);
            // Removed again so that a second "@{KEY}" further along the same text is expanded too;
            // only nesting is blocked.
            active.erase(key);
        }
        i = close + 1;
    }
    out.append(text, i, std::string::npos);
    return out;
}

}  // namespace

// The bounds check also rejects kStringIdCount, which is one past the last key.
const char* StringKey(STRING_ID id) { return id >= 0 && id < kStringIdCount ? kKeys[id] : ""; }

void SetResourcesFolder(const std::string& folder) {
    State& s = Current();
    s.resources = folder;
    s.forced.clear();
    // The cached tables came from the old folder and would otherwise keep answering for the new
    // one.
    s.tables.clear();
}

std::vector<std::string> Localizations() {
    std::vector<std::string> names;
    DIR* dir = opendir(Resources().c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        // The size must exceed the suffix, so an entry called just ".lproj" does not yield an
        // empty name.
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".lproj") == 0)
            names.push_back(name.substr(0, name.size() - 6));
    }
    closedir(dir);
    // readdir promises no order; sorting makes Match pick the same fallback on each run.
    std::sort(names.begin(), names.end());
    return names;
}

void SetLocale(const char* code) {
    std::string text = code ? code : "";
    // Splits by position, as the code has no separator: "deDE" gives "de" and "DE", and "de" gives
    // no region.
    std::string language = text.substr(0, std::min<std::size_t>(2, text.size()));
    std::string region = text.size() > 2 ? text.substr(2, 2) : "";
    if (language.empty()) return;
    std::string found = Match(language, region);
    if (!found.empty()) Current().forced = found;
}

// The fallback works per key, so a table that lacks one text borrows just that text from the next.
// Preferred() runs afresh whenever the forced table has no answer, reading the environment again.
std::string LocalizedString(const std::string& key) {
    std::string out;
    if (Lookup(Current().forced, key, out)) return out;
    if (Lookup(Preferred(), key, out)) return out;
    if (Lookup("en", key, out)) return out;
    return key;
}

void GetString(CStr& out, STRING_ID id) { out.Set(LocalizedString(StringKey(id))); }

std::string GetString(STRING_ID id) { return LocalizedString(StringKey(id)); }

std::string ExpandLocalizedString(const std::string& text) {
    std::set<std::string> active;
    return Expand(text, active);
}

}  // namespace FaultReporter
