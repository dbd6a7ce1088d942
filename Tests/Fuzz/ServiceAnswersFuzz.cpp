// Fuzz target: any bytes as the patch service's answer to the setup program
// (its records' value texts cut into pieces) and to the Agent's versioner of
// a streamed product (its answer line's fields). Nothing is fetched.
#include <cstdint>
#include <string>

#include "Agent/Updates/OnDemandVersioner.h"
#include "Bootstrapper/Media/PatchReply.h"

namespace {

constexpr char kIdentifier[] = "product=NDM;region=enUS;productvariant=1";

// Reads the answer line and stops before the configuration it names is fetched.
class AnswerLineReader : public Agent::OnDemandVersioner {
public:
    AnswerLineReader() : OnDemandVersioner("http://127.0.0.1:1/patch", "NDM", kIdentifier) {}
    bool AfterParse() override { return ReadAnswerLine(); }
};

Version::ComponentRecord Record(const char* program, const char* component) {
    return Version::ComponentRecord(Version::ProductCode(program), Version::ProductCode(component), "1", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Version::ComponentRecordList records;
    records.PushBack(Record("Rpnt", "Mac"));
    records.PushBack(Record("Agnt", "cdn"));
    records.PushBack(Record("NDM", "Mac"));
    Bootstrapper::PatchReply reply;
    reply.ReadAnswer(records, text);
    reply.Find("NDM", "Mac", "1");

    // Reference counted: held for the run, released at its end.
    auto* versioner = new AnswerLineReader;
    versioner->AddRef();
    std::string request;
    versioner->Format(kIdentifier, request);
    versioner->Parse(text);
    versioner->Release();
    return 0;
}
