#include "Shared/Shared/Version/ComponentXml.h"

#include <climits>
#include <cstring>
#include <vector>

#include <expat.h>

#include "Shared/Shared/Version/XmlTextRuns.h"

namespace Version {

namespace {

class ComponentXmlReader {
public:
    ComponentXmlReader(ComponentRecordList& records, const std::string& path)
        : records_(records), path_(path), runs_([this](const std::string& run) { OnRun(run); }) {}

    bool Parse(const std::string& text) {
        if (text.size() > INT_MAX) return false;
        XML_Parser parser = XML_ParserCreate(nullptr);
        if (!parser) return false;
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &OnStart, &OnEnd);
        XML_SetCharacterDataHandler(parser, &OnText);
        const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
        XML_ParserFree(parser);
        return ok;
    }

private:
    static void OnStart(void* self, const XML_Char* name, const XML_Char**) {
        auto* reader = static_cast<ComponentXmlReader*>(self);
        reader->runs_.Flush();
        reader->open_.emplace_back(name);
        if (std::strcmp(name, "component") == 0) {
            reader->program_ = ProductCode();
            reader->component_ = ProductCode();
            reader->version_.clear();
        }
    }

    static void OnEnd(void* self, const XML_Char* name) {
        auto* reader = static_cast<ComponentXmlReader*>(self);
        reader->runs_.Flush();
        if (!reader->open_.empty()) reader->open_.pop_back();
        if (std::strcmp(name, "component") == 0) reader->EndComponent();
    }

    static void OnText(void* self, const XML_Char* text, int length) {
        static_cast<ComponentXmlReader*>(self)->runs_.Add(text, length);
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
    XmlTextRuns runs_;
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
