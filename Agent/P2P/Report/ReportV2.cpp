#include "Agent/P2P/Report/ReportV2.h"

#include <map>
#include <mutex>

namespace ReportV2 {

namespace {

constexpr size_t kMaxText = 1023;

struct State {
    std::mutex lock;
    bool on = false;
    std::string tag;
    std::string version;
    std::string locale;
    std::map<std::string, long long> records;  // by field name
    std::vector<std::string> sent;
};

State& Reports() {
    static State state;
    return state;
}

}  // namespace

void Init(const char* productTag, const char* version, const char* locale) {
    State& state = Reports();
    std::lock_guard<std::mutex> guard(state.lock);
    state.tag = std::string(productTag ? productTag : "").substr(0, kMaxText);
    state.version = std::string(version ? version : "").substr(0, kMaxText);
    state.locale = locale ? locale : "";
    state.on = true;
}

void SetInt(const char* name, long long value) {
    State& state = Reports();
    std::lock_guard<std::mutex> guard(state.lock);
    state.records[name] = value;
}

void Remove(const char* name) {
    State& state = Reports();
    std::lock_guard<std::mutex> guard(state.lock);
    state.records.erase(name);
}

void Send() {
    State& state = Reports();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.on) return;
    std::string text = state.tag + "," + state.version;
    for (const auto& record : state.records) text += "," + record.first + "=" + std::to_string(record.second);
    state.sent.push_back(text);
}

std::vector<std::string> SentReports() {
    State& state = Reports();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.sent;
}

bool HasRecord(const char* name) {
    State& state = Reports();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.records.count(name) != 0;
}

bool IsReportingOn() {
    State& state = Reports();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.on;
}

void Reset() {
    State& state = Reports();
    std::lock_guard<std::mutex> guard(state.lock);
    state.on = false;
    state.tag.clear();
    state.version.clear();
    state.locale.clear();
    state.records.clear();
    state.sent.clear();
}

}  // namespace ReportV2
