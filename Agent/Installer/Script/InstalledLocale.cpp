/*
 * Finds which locale an install already has. InstallerGetInstalledLocale asks the configuration
 * files first and then probes the data folder for a fixed list of codes, keeping the first hit in
 * a static that later calls return. A code read from a configuration file counts only when its
 * locale archive is on disk, so a stale setting cannot win over the data that is really there.
 */
#include "Agent/Installer/Script/InstalledLocale.h"

// Must stand before pcre2.h is included: the header maps the generic pcre2_ names to the 8-bit
// functions from this value.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <fnmatch.h>
#include <pcre2.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "Agent/Installer/Conflict/ConflictDisk.h"
#include "Agent/Installer/Tables/InstallerStrings.h"

namespace Agent {
namespace Installer {

namespace {

// Configuration files are a few kilobytes; a larger one is not read.
constexpr std::streamsize kMaxConfigFile = 1 << 20;

// The order is the priority: with archives for both enUS and deDE and no usable configuration
// file, enUS is the answer.
const char* const kFallbackLocales[] = {"enUS", "enGB", "deDE", "esES", "frFR", "koKR", "zhCN", "zhTW",
                                        "enTW", "enCN", "esMX", "ruRU", "ptBR", "ptPT", "itIT"};

std::string& Cached() {
    static std::string code;
    return code;
}

std::string Folder(const std::string& installFolder) {
    return InstallerEnsureTrailingChar(InstallerToSlashes(installFolder), '/');
}

// The first file matching the pattern that opens ends the search.
std::string SearchConfig(const std::string& folder, const char* pattern) {
    std::vector<std::string> files, folders;
    if (!ConflictDisk::List(folder, files, folders)) return std::string();
    for (const std::string& name : files) {
        if (::fnmatch(pattern, name.c_str(), FNM_CASEFOLD) != 0) continue;
        std::ifstream in(folder + name, std::ios::binary);
        if (!in) continue;
        std::string text;
        text.resize(static_cast<std::size_t>(kMaxConfigFile));
        in.read(&text[0], kMaxConfigFile);
        // A short file ends the read early, so the buffer is cut back to the bytes that really
        // arrived.
        text.resize(static_cast<std::size_t>(in.gcount()));
        // This returns even when the file holds no locale setting; later files that match the
        // pattern are then not looked at.
        return InstallerFindLocaleSetting(text);
    }
    return std::string();
}

}  // namespace

// The code comes back in the letter case the text uses, since only the matching ignores case.
std::string InstallerFindLocaleSetting(const std::string& text) {
    static const char kPattern[] = "SET locale \"([a-z]{2}[A-Z]{2})\"";
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED, PCRE2_CASELESS,
                                     &error, &offset, nullptr);
    if (code == nullptr) return std::string();
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
    std::string found;
    // A result of 2 or more means group 1, the code between the quotes, was captured; at[2] and
    // at[3] are its start and end offsets.
    if (match != nullptr &&
        pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match, nullptr) >= 2) {
        PCRE2_SIZE* at = pcre2_get_ovector_pointer(match);
        found = text.substr(at[2], at[3] - at[2]);
    }
    pcre2_match_data_free(match);
    pcre2_code_free(code);
    return found;
}

// For "enUS" the tested path is Data/enUS/locale-enUS.KVR below the install folder.
bool InstallerHasLocaleData(const std::string& code, const std::string& installFolder) {
    std::string path =
        Folder(installFolder) + "Data/" + code + "/" + MakeFormattedString("locale-%s.KVR", code.c_str());
    return ConflictDisk::PathType(path) != kKindNothing;
}

std::string InstallerGetLocaleFromConfig(const std::string& installFolder) {
    std::string folder = Folder(installFolder) + "ETF/";
    std::string code = SearchConfig(folder, "RunOnce*.etf");
    // A RunOnce code without its archive is dropped here so that the Config files still get their
    // turn.
    if (!code.empty() && !InstallerHasLocaleData(code, installFolder)) code.clear();
    if (code.empty()) code = SearchConfig(folder, "Config*.etf");
    return !code.empty() && InstallerHasLocaleData(code, installFolder) ? code : std::string();
}

std::string InstallerGetInstalledLocale(const std::string& installFolder) {
    std::string& cached = Cached();
    // Once a code is kept, installFolder no longer matters. An empty result is not kept, so the
    // next call searches again.
    if (!cached.empty()) return cached;
    cached = InstallerGetLocaleFromConfig(installFolder);
    for (const char* code : kFallbackLocales) {
        if (!cached.empty()) break;
        if (InstallerHasLocaleData(code, installFolder)) cached = code;
    }
    return cached;
}

}  // namespace Installer
}  // namespace Agent
