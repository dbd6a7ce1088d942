/*
 * Posts a version request, retries until a try ends with status 0, and turns the received text
 * into lists of values. Query builds the request once and uses one callback object for its tries;
 * ReadAnswer then parses the text and stores the pieces under a key that Find rebuilds in the same
 * way. Query starts by emptying the stored answers, so after a failed one Find returns null until
 * a new answer is read.
 */
#include "Bootstrapper/Media/PatchReply.h"

#include <cstdio>

#include "Shared/Shared/Version/BlueprintRegistry.h"
#include "Shared/Shared/Version/VersionReplyParser.h"
#include "Shared/Shared/Version/VersionRequest.h"
#include "Tarnwell/Sys/Lock/Event.h"
#include "Tarnwell/Sys/URL/URL.h"

namespace Bootstrapper {
namespace {

// The most of an answer kept: a version answer is a few hundred bytes.
constexpr std::size_t kMaxResponse = 1u << 20;

class HttpPostCallback : public Tarnwell::URL::DownloadCallback {
public:
    explicit HttpPostCallback(std::string postData) : m_postData(std::move(postData)) {
        response.reserve(4096);
        Tarnwell::Lock::Event::Init(&m_done);
    }
    ~HttpPostCallback() override { Tarnwell::Lock::Event::Close(&m_done); }

    unsigned int GetTimeoutMs() override { return 15000; }
    bool IsSynchronous() override { return true; }
    void WaitForCompletion() override { Tarnwell::Lock::Event::Wait(&m_done); }
    const char* GetPostData() override { return m_postData.c_str(); }
    const char* GetContentType() override { return "text/html"; }
    // The body may arrive in several pieces, and the limit applies to their sum: 1048576 bytes in
    // total are still kept, while a piece that would go past that is refused whole.
    bool OnData(const void* bytes, std::uint32_t length) override {
        if (length == 0) return true;
        if (response.size() + length > kMaxResponse) return false;
        response.append(static_cast<const char*>(bytes), length);
        return true;
    }
    void OnComplete(int result) override {
        status = result;
        Tarnwell::Lock::Event::Set(&m_done);
    }

    std::string response;
    int status = 0;

private:
    std::string m_postData;
    Tarnwell::Lock::Event m_done;
};

// The number is passed even when the format has only a %s, which printf formatting allows. Text
// that does not fit in 1023 characters is cut, so long requests and answers are logged in part.
void LogLine(PatchLogFunction log, const char* format, const char* text, int number) {
    if (!log) return;
    char line[1024];
    std::snprintf(line, sizeof line, format, text, number);
    log(line);
}

}  // namespace

// " a; b;" gives "a", "b" and an empty last piece, since the text after the final ";" counts too.
// An empty or all-blank text gives one empty piece, never an empty list. Blanks before a ";" stay
// in the piece.
std::vector<std::string> SplitValueText(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t at = text.find_first_not_of(' ');
    if (at == std::string::npos) at = text.size();
    for (;;) {
        const std::size_t semicolon = text.find(';', at);
        if (semicolon == std::string::npos) {
            pieces.push_back(text.substr(at));
            return pieces;
        }
        pieces.push_back(text.substr(at, semicolon - at));
        at = text.find_first_not_of(' ', semicolon + 1);
        if (at == std::string::npos) at = text.size();
    }
}

bool PatchReply::Query(const Version::ComponentRecordList& records, const char* url, PatchLogFunction log) {
    m_answers.clear();
    const std::string request = Version::FormatVersionRequest(Version::GetBlueprints(0)->GetProgramName(), records);
    HttpPostCallback callback(request);
    bool ok = false;
    int attempts = 0;
    while (attempts < kTries) {
        ++attempts;
        // A request that could not even be made completes nothing: it
        // counts as failed, never as the last try's status.
        callback.status = -1;
        ok = Tarnwell::URL::Download(url, &callback);
        if (callback.status == -1) callback.status = Tarnwell::URL::Failed;
        m_status = callback.status;
        if (ok && callback.status == 0) break;
        // Download can return true for a try that completed with another status; without this
        // reset such a tenth try would be reported as a success.
        ok = false;
        // The callback is used again, so a partial body left here would end up in front of the
        // next try's answer.
        callback.response.clear();
    }
    LogLine(log, "Post to Patch Service %s (%d attempts).", ok ? "succeeded" : "failed", attempts);
    char line[1024];
    std::snprintf(line, sizeof line, "URL: %s -- Status: %d", url ? url : "", callback.status);
    if (log) log(line);
    LogLine(log, "Post Data: %s", request.c_str(), 0);
    if (!callback.response.empty()) LogLine(log, "Response: %s", callback.response.c_str(), 0);
    if (!ok) return false;
    ReadAnswer(records, callback.response);
    return true;
}

// Adds to the stored answers without clearing them. An empty or unparsable text adds nothing, yet
// Query still returns true, so callers must check Find for null.
void PatchReply::ReadAnswer(const Version::ComponentRecordList& records, const std::string& text) {
    Version::VersionReplyParser parser(records);
    Version::VersionReply parsed;
    if (!text.empty() && parser.Parse(text)) parser.TakeResults(parsed);
    for (const auto& answer : parsed) {
        const Version::ComponentRecord& record = answer.first;
        Values& values = m_answers[RecordKey(record.program.ToString(), record.component.ToString(), "", record.path)];
        for (std::string& piece : SplitValueText(answer.second)) values.push_back(std::move(piece));
    }
}

const PatchReply::Values* PatchReply::Find(const std::string& program, const std::string& component,
                                           const std::string& key) const {
    const auto found = m_answers.find(RecordKey(program, component, "", key));
    return found == m_answers.end() ? nullptr : &found->second;
}

}  // namespace Bootstrapper
