/*
 * Builds the two records of a version request and splits the program's answer into URLs and build
 * numbers. Both sides depend on the order of m_records: the platform is at index 0 and the program
 * at index 1, where the parser looks for its answer.
 */
#include "Agent/Updates/ToolRemoteVersioner.h"

#include <cstdlib>

namespace Agent {

namespace {

// "a/b.zip" gives "b.zip"; a URL without a separator is returned whole.
std::string FileNameOf(const std::string& url) {
    const size_t separator = url.find_last_of("/\\");
    return separator == std::string::npos ? url : url.substr(separator + 1);
}

// The field up to the next ';', which it consumes; false when there is none.
bool TakeField(std::string& rest, std::string& field) {
    const size_t end = rest.find(';');
    if (end == std::string::npos) return false;
    field = rest.substr(0, end);
    rest.erase(0, end + 1);
    return true;
}

void StoreUrl(const std::string& field, std::string& url, std::string& fileName) {
    url = field;
    if (!field.empty()) fileName = FileNameOf(field);
}

}  // namespace

const char* GetPlatformName() { return "Mac"; }

void ToolRemoteVersioner::PrepareRecords(const std::string&) {
    m_records.clear();
    const Quad unset;
    // An unset local version asks with build "1"; otherwise Part(3) is sent.
    const std::string build = m_localVersion != unset ? std::to_string(m_localVersion.Part(3)) : "1";
    m_records.push_back({{"Rpnt", GetPlatformName(), "", "1"}, ""});
    m_records.push_back({{GetProgramName(), GetPlatformName(), "", build}, ""});
}

// A missing or empty answer counts as success and leaves the fields as they were.
// "a/i.zip;b/f.zip;120;100;90" gives file names i.zip and f.zip, latest build 120, base 100 and
// minimum 90. The first four fields need a closing ';', the last does not.
bool ToolRemoteVersioner::ParseProductSpec() {
    if (m_records.size() < 2 || m_records[1].value.empty()) return true;
    std::string rest = m_records[1].value;
    std::string field;
    if (!TakeField(rest, field)) return false;
    StoreUrl(field, incrementalUrl, incrementalFileName);
    if (!TakeField(rest, field)) return false;
    StoreUrl(field, fullUrl, fullFileName);
    if (!TakeField(rest, field)) return false;
    latestBuild = std::atoi(field.c_str());
    if (!TakeField(rest, field)) return false;
    incrementalBaseBuild = std::atoi(field.c_str());
    minimumBuild = std::atoi(rest.substr(0, rest.find(';')).c_str());
    return true;
}

}  // namespace Agent
