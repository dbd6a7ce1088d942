// libFuzzer target: any bytes as a patch service reply (both readings) and
// as component XML. Built and run by Tests/Fuzz/run.sh.
#include <cstdint>
#include <string>

#include "Agent/Updates/ToolRemoteVersioner.h"
#include "Shared/Shared/Version/ComponentXml.h"
#include "Shared/Shared/Version/VersionReplyParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The list goes into the parser's constructor, so it is filled first; its two product and
    // component pairs give the reply text something to answer.
    Version::ComponentRecordList queried;
    queried.PushBack(Version::ComponentRecord(Version::ProductCode("ND"), Version::ProductCode("base"), "p", "1"));
    queried.PushBack(Version::ComponentRecord(Version::ProductCode("Rpnt"), Version::ProductCode("Mac"), "p", "1"));
    Version::VersionReplyParser parser(queried);
    parser.Parse(text);
    Version::VersionReply reply;
    parser.TakeResults(reply);

    Agent::ToolRemoteVersioner versioner("http://127.0.0.1:1/patch", "Agnt");
    std::string request;
    // Format runs before Parse, as a request comes before its reply.
    versioner.Format("", request);
    versioner.Parse(text);

    // A separate list keeps the component XML reading apart from the reply records queried above.
    Version::ComponentRecordList records;
    Version::ParseComponentXml(records, "p", text);
    return 0;
}
