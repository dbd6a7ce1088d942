/*
 * Gets the driver information table, keeps a copy on disk and reads its lines as rules.
 * UpdateDriverInfoFileFrom sends the stored date with the request, writes a new table to the cache
 * file with its date, and returns the text read back from that file; a "not modified" answer goes
 * straight to the file. ParseRule then splits a line into a rule, and CheckNumber and CheckVersion
 * test the rule's condition against one device value. Failures along the way end in an empty text
 * or an invalid rule, not in an error.
 */
#include "Launcher/App/Driver/DriverInfo.h"

#include <QSettings>
#include <QString>
#include <QUrl>

#include <strings.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Launcher/App/Common/LauncherPaths.h"
#include "Launcher/App/Product/ProductRegistry.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/String/Path.h"
#include "Tarnwell/Sys/URL/URL.h"

namespace Aurelis {
namespace DriverCheck {
namespace {

// Ignores case and returns 0 for an unknown word, so 0 must not be the value of a known one. The
// two arrays are matched by position and must both hold count entries.
int Keyword(const std::string& word, const char* const* words, const int* values, int count) {
    for (int i = 0; i < count; ++i) {
        if (strcasecmp(word.c_str(), words[i]) == 0) return values[i];
    }
    return 0;
}

int ReadPlatform(const std::string& word) {
    static const char* const kWords[] = {"OSX", "WIN32"};
    static const int kValues[] = {1, 2};
    return Keyword(word, kWords, kValues, 2);
}

int ReadKind(const std::string& word) {
    static const char* const kWords[] = {"DRIVER", "RAM", "SHADER_MODEL", "DEVICE", "RENDERER"};
    static const int kValues[] = {kDriver, kRam, kShaderModel, kDevice, kRenderer};
    return Keyword(word, kWords, kValues, 5);
}

int ReadCode(const std::string& word) {
    static const char* const kWords[] = {"GOOD",
                                         "DRIVER_OUT_OF_DATE",
                                         "DRIVER_INCOMPATIBLE",
                                         "DRIVER_INCOMPATIBLE_OLDER_CARDS",
                                         "DRIVER_UNSUPPORTED",
                                         "HARDWARE_UNSUPPORTED",
                                         "POOR_PERFORMANCE"};
    // The two UNSUPPORTED words share the value 5; entries must stay in step with the words above.
    static const int kValues[] = {1, 2, 3, 4, 5, 5, 6};
    return Keyword(word, kWords, kValues, 7);
}

// "*" becomes -1, which RuleApplies takes as every vendor. Other texts are read as hexadecimal,
// and an unreadable one gives 0.
std::int32_t ReadVendor(const std::string& text) {
    if (text == "*") return -1;
    unsigned int vendor = 0;
    if (std::sscanf(text.c_str(), "%X", &vendor) != 1) return 0;
    return static_cast<std::int32_t>(vendor);
}

void ReadCondition(DriverInfoRule& rule, const std::string& text) {
    static const struct {
        char character;
        int op;
    } kOperators[] = {{'*', kNotEqual}, {'-', kAtMost}, {'+', kAtLeast}, {'_', kBetween}};
    // The order of the operator list decides, not the position in the text. In "8.15_8.17" the
    // first three are not found and "_" is, giving kBetween with 8.15 and 8.17. A lone "*" leaves
    // firstValue empty, which ScanNumber reads as 0, so "not equal" holds for any known number.
    for (const auto& candidate : kOperators) {
        const std::size_t at = text.find(candidate.character);
        if (at == std::string::npos) continue;
        rule.op = candidate.op;
        rule.firstValue = text.substr(0, at);
        if (candidate.op == kBetween) rule.secondValue = text.substr(at + 1);
        return;
    }
    rule.op = kEqual;
    rule.firstValue = text;
}

// Both ends of a range count as inside. An op that is none of the five never holds, so such a rule
// objects to nothing.
template <typename T>
bool Holds(int op, const T& value, const T& first, const T& second) {
    switch (op) {
        case kAtLeast: return value >= first;
        case kAtMost: return value <= first;
        case kNotEqual: return value != first;
        case kEqual: return value == first;
        case kBetween: return value >= first && value <= second;
        default: return false;
    }
}

// The format sets the base: "10" is 10 with "%d" and 16 with "%X". A text without a number gives
// 0.
std::uint32_t ScanNumber(const std::string& text, const char* format) {
    unsigned int number = 0;
    if (std::sscanf(text.c_str(), format, &number) != 1) return 0;
    return number;
}

// Completes a version text to four parts so that "10.4" reads as 10.4.0.0;
// a text without a leading number gets too many parts and stays unset.
Quad PadVersion(const std::string& text) {
    int parts[4];
    const int found = std::sscanf(text.c_str(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
    // For "8.15.10" three parts are found and one ".0" is added. sscanf returns -1 when the text
    // ends before any number, which is counted as none found.
    const int missing = text.empty() ? 5 : 4 - (found > 0 ? found : 0);
    std::string padded = text;
    for (int i = 0; i < missing; ++i) padded += ".0";
    return Quad::FromString(padded.c_str());
}

}  // namespace

// Empty pieces in the middle are kept, but a trailing separator adds none: "a||b" gives three
// pieces, "a|" one, and an empty text none.
std::vector<std::string> SplitText(std::string text, char separator) {
    std::vector<std::string> pieces;
    while (!text.empty()) {
        const std::size_t at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string::npos) break;
        text.erase(0, at + 1);
    }
    return pieces;
}

// A line reads platform:category:kind:vendor:condition|code|address.
// "OSX:VIDEO:RAM:*:128-|POOR_PERFORMANCE|page" gives platform 1, category 1, kRam, vendor -1, at
// most "128", code 6 and address "page". A wrong number of fields leaves the rule invalid, and so
// does an empty address, since SplitText drops the trailing piece. Unknown words only become 0 and
// the rule stays valid.
void ParseRule(DriverInfoRule& rule, const std::string& line) {
    rule = DriverInfoRule();
    const std::vector<std::string> fields = SplitText(line, '|');
    if (fields.size() != 3) return;
    const std::vector<std::string> parts = SplitText(fields[0], ':');
    if (parts.size() != 5) return;
    rule.platform = ReadPlatform(parts[0]);
    // Any other category becomes 0, which matches no device record, as those carry 1.
    rule.category = strcasecmp(parts[1].c_str(), "VIDEO") == 0 ? 1 : 0;
    rule.kind = ReadKind(parts[2]);
    rule.vendor = ReadVendor(parts[3]);
    rule.code = ReadCode(fields[1]);
    rule.address = fields[2];
    ReadCondition(rule, parts[4]);
    rule.valid = true;
}

// A value of 0 counts as unknown and passes. The result is inverted: with "128-" a value of 64
// meets the condition, so this returns false.
bool CheckNumber(const DriverInfoRule& rule, std::uint32_t value, const char* format) {
    if (value == 0) return true;
    const std::uint32_t first = ScanNumber(rule.firstValue, format);
    const std::uint32_t second = ScanNumber(rule.secondValue, format);
    return !Holds(rule.op, value, first, second);
}

bool CheckVersion(const DriverInfoRule& rule, const Quad& value) {
    if (value == Quad(0, 0, 0, 0)) return true;
    return !Holds(rule.op, value, PadVersion(rule.firstValue), PadVersion(rule.secondValue));
}

}  // namespace DriverCheck

namespace {

// The table is a few kilobytes; anything past this is not a table.
constexpr std::size_t kMaxTableBytes = 1 << 20;
constexpr unsigned int kTimeoutMs = 3000;

class TableDownload : public Tarnwell::URL::DownloadCallback {
public:
    explicit TableDownload(std::string ifModifiedSince) : m_ifModifiedSince(std::move(ifModifiedSince)) {}

    // The pointer is to the object's own string, which stays unchanged for as long as the object
    // lives.
    const char* GetIfModifiedSince() override {
        return m_ifModifiedSince.empty() ? nullptr : m_ifModifiedSince.c_str();
    }
    unsigned int GetTimeoutMs() override { return kTimeoutMs; }
    // UpdateDriverInfoFileFrom reads the status and body as soon as Download returns, and the
    // callback object lives on its stack, so the transfer must be over by then.
    bool IsSynchronous() override { return true; }
    void OnLastModified(const char* value) override { m_lastModified += value; }
    // The length is only a hint: never reserve more than a table can hold.
    void OnContentLength(std::int64_t length) override {
        if (length > 0) m_body.reserve(static_cast<std::size_t>(std::min<std::int64_t>(length, kMaxTableBytes)));
    }
    bool OnData(const void* bytes, std::uint32_t length) override {
        // Tested before appending, so the body never grows past the bound, even when no length or
        // a wrong one was announced.
        if (m_body.size() + length > kMaxTableBytes) return false;
        m_body.append(static_cast<const char*>(bytes), length);
        return true;
    }
    void OnComplete(int result) override {
        m_status = result;
        m_completed = true;
    }

    int status() const { return m_status; }
    bool completed() const { return m_completed; }
    const std::string& body() const { return m_body; }
    const std::string& lastModified() const { return m_lastModified; }

private:
    std::string m_ifModifiedSince;
    std::string m_lastModified;
    std::string m_body;
    // Starts as a failure, so a transfer that never completes is not taken for a success.
    int m_status = Tarnwell::URL::TimedOut;
    bool m_completed = false;
};

// Turns away other schemes such as file, and an empty text, which has no host.
bool OpensForTable(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url));
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && !parsed.host().isEmpty() && (scheme == "http" || scheme == "https");
}

std::string SupportFolder() {
    char bundle[1024] = {0};
    if (!Tarnwell::Process::GetBundleDirectory(bundle, sizeof bundle)) return std::string();
    char folder[1024] = {0};
    Tarnwell::String::JoinPath(folder, sizeof folder, bundle, "Support");
    return folder;
}

}  // namespace

QSettings& DriverInfoStore(const Game& game) {
    // Built on the first call and kept until the process ends, so the game matters only on that
    // call and the reference stays valid.
    static QSettings settings("Tarnwell", QString::fromStdString(DriverInfoSettingsName(game)));
    return settings;
}

const std::string& DriverInfoSettingsName(const Game& game) {
    static const std::string name = "Launcher.DriverInfo-" + game.code;
    return name;
}

std::string DriverInfoFilePath(const Game& game) {
    const std::string folder = SupportFolder();
    if (folder.empty()) return std::string();
    char path[1024] = {0};
    Tarnwell::String::JoinPath(path, sizeof path, folder.c_str(), (game.code + "-driverinfo.txt").c_str());
    return path;
}

std::string UpdateDriverInfoFile(const Game& game) {
    return UpdateDriverInfoFileFrom(ToStdString(GetProductUrl(10)), game);
}

std::string UpdateDriverInfoFileFrom(const std::string& url, const Game& game) {
    if (!OpensForTable(url)) return std::string();
    TableDownload download(GetStoredModifiedDate(game));
    // A false return ends the attempt only if OnComplete never ran; otherwise the reported status
    // decides below.
    if (!Tarnwell::URL::Download(url.c_str(), &download) && !download.completed()) return std::string();
    if (download.status() == Tarnwell::URL::Success) {
        WriteDriverInfoFile(download.body().data(), download.body().size(), game);
        SetStoredModifiedDate(download.lastModified(), game);
        // Reads the file back rather than returning the body, so a new table and an unchanged one
        // go through the same limits and the cut at a zero byte.
        return ReadDriverInfoFile(game);
    }
    if (download.status() == Tarnwell::URL::NotModified) return ReadDriverInfoFile(game);
    return std::string();
}

std::string ReadDriverInfoFile(const Game& game) {
    const std::string path = DriverInfoFilePath(game);
    if (path.empty() || Tarnwell::File::GetPathType(path.c_str()) == 0) return std::string();
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    std::string text;
    char buffer[4096];
    // The last block is usually short and makes read fail, yet gcount still counts its bytes. Full
    // blocks stop after 256 of 4096 bytes, exactly the 1 MiB bound.
    while (text.size() < kMaxTableBytes && in.read(buffer, sizeof buffer).gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end of the file sets only eof and fail; bad means a real read error, and then
    // the partial text is dropped.
    if (in.bad()) return std::string();
    return text.substr(0, text.find('\0'));
}

void WriteDriverInfoFile(const char* bytes, std::size_t length, const Game& game) {
    const std::string folder = SupportFolder();
    if (folder.empty()) return;
    // A folder that could not be made shows as the write's failure.
    if (!Tarnwell::File::IsDirectory(folder.c_str())) (void)Tarnwell::File::CreateDirectory(folder.c_str(), true);
    // A copy that could not be kept is fetched again on the next check.
    (void)Tarnwell::File::WriteWholeFile(DriverInfoFilePath(game).c_str(), bytes, length);
}

// Gives no date without a cache file. Otherwise the server could answer "not modified" with no
// copy here to fall back on.
std::string GetStoredModifiedDate(const Game& game) {
    const std::string path = DriverInfoFilePath(game);
    if (path.empty() || Tarnwell::File::GetPathType(path.c_str()) == 0) return std::string();
    return ToStdString(DriverInfoStore(game).value("modifieddate").toString());
}

// An empty text, stored when no Last-Modified came, makes the next request unconditional.
void SetStoredModifiedDate(const std::string& text, const Game& game) {
    DriverInfoStore(game).setValue("modifieddate", QString::fromStdString(text));
    DriverInfoStore(game).sync();
}

}  // namespace Aurelis
