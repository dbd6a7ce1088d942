#include "Shared/Shared/Version/ComponentXml.h"

#include <cstring>
#include <vector>

#include "Shared/Shared/Version/XmlParse.h"

namespace Version {

namespace {

class ComponentXmlReader {
public:
    ComponentXmlReader(ComponentRecordList& records, const std::string& path) : records_(records), path_(path) {}

    bool Parse(const std::string& text) {
        return ParseXml(
            text, {[this](const char* name, const char**) { OnStart(name); }, [this](const char* name) { OnEnd(name); },
                   [this](const std::string& run) { OnRun(run); }});
    }

private:
    void OnStart(const char* name) {
        open_.emplace_back(name);
        if (std::strcmp(name, "component") == 0) {
            program_ = ProductCode();
            component_ = ProductCode();
            version_.clear();
        }
    }

    void OnEnd(const char* name) {
        if (!open_.empty()) open_.pop_back();
        if (std::strcmp(name, "component") == 0) EndComponent();
    }

    // Each run replaces the value of the field the innermost element names.
    void OnRun(const std::string& run) {
        if (open_.empty()) return;
        const std::string& field = open_.back();
        if (field == "product") program_.SetString(run);
        else if (field == "name") component_.SetString(run);
        else if (field == "version") version_ = run;
    }

    void EndComponent() {
        if (program_.ToString() == "NDM") program_.SetString("ND");
        records_.PushBack(ComponentRecord(program_, component_, path_, version_));
    }

    ComponentRecordList& records_;
    const std::string& path_;
    std::vector<std::string> open_;
    ProductCode program_, component_;
    std::string version_;
};

}  // namespace

bool ParseComponentXml(ComponentRecordList& records, const std::string& path, const std::string& text) {
    ComponentXmlReader reader(records, path);
    return reader.Parse(text);
}

}  // namespace Version
