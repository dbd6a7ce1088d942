/*
 * Reads the top-level keys of an XML property list into a string map and picks the bundle's facts
 * from it. ReadPlistValues loads the file and ParsePlistValues drives expat, whose callbacks reach
 * PlistParser through the user data pointer. The parser pairs a key with the value that follows
 * it, so element order matters. Results are collected in a local map and handed over once the
 * whole document has parsed.
 */
#include "Tarnwell/Sys/Platform/InfoPlist.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <expat.h>

namespace Tarnwell {
namespace Platform {

namespace {

constexpr long kMaxPlistBytes = 1 << 20;  // an Info.plist is a few hundred bytes

// Depth 1 is <plist>, 2 its <dict>, 3 the keys and values of that dict.
struct PlistParser {
    std::map<std::string, std::string>* values;
    int depth = 0;
    // True between the start and end of the first <dict> directly below the root; a second one is
    // ignored.
    bool inTopDict = false;
    bool collecting = false;
    bool sawDict = false;
    bool badShape = false;
    std::string text;
    // The last key read and still waiting for its value; empty when none is pending.
    std::string key;

    // Depth is raised before the tests, so the root element sees depth 1.
    void Start(const char* name) {
        ++depth;
        if (depth == 1) {
            badShape |= std::strcmp(name, "plist") != 0;
        } else if (depth == 2) {
            inTopDict = !sawDict && std::strcmp(name, "dict") == 0;
            sawDict |= inTopDict;
        } else if (depth == 3 && inTopDict) {
            text.clear();
            if (std::strcmp(name, "true") == 0 || std::strcmp(name, "false") == 0) {
                // <true/> and <false/> carry no text, so the element's name is stored as the
                // value.
                if (!key.empty()) (*values)[key] = name;
                key.clear();
            } else if (std::strcmp(name, "dict") == 0 || std::strcmp(name, "array") == 0) {
                key.clear();  // nested values are not ours to read
            } else {
                collecting = true;
            }
        }
    }

    // After <key>A</key> the key is "A"; the end of <string>7</string> then stores "7" under it
    // and clears it. A value with no key before it is dropped, and a repeated key keeps its last
    // value.
    void End(const char* name) {
        if (depth == 3 && inTopDict && collecting) {
            collecting = false;
            if (std::strcmp(name, "key") == 0) {
                key = text;
            } else {
                if (!key.empty()) (*values)[key] = text;
                key.clear();
            }
        }
        if (depth == 2) inTopDict = false;
        // Lowered last, because the tests above need the depth of the element being closed.
        --depth;
    }

    static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char**) {
        static_cast<PlistParser*>(self)->Start(name);
    }
    static void XMLCALL OnEnd(void* self, const XML_Char* name) { static_cast<PlistParser*>(self)->End(name); }
    static void XMLCALL OnText(void* self, const XML_Char* s, int length) {
        PlistParser* p = static_cast<PlistParser*>(self);
        // Expat may deliver one run of text in several pieces, so they are appended.
        if (p->collecting) p->text.append(s, std::size_t(length));
    }
};

// Stops as soon as the limit is passed, so a huge file is not read whole. On failure `bytes` may
// hold a part of the file.
bool ReadSmallFile(const std::string& path, std::vector<char>* bytes) {
    FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) return false;
    char buf[4096];
    std::size_t n;
    bool ok = true;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        bytes->insert(bytes->end(), buf, buf + n);
        if (bytes->size() > std::size_t(kMaxPlistBytes)) {
            ok = false;
            break;
        }
    }
    ok = ok && !std::ferror(f);
    std::fclose(f);
    return ok;
}

}  // namespace

bool ReadPlistValues(const std::string& path, std::map<std::string, std::string>* values) {
    std::vector<char> bytes;
    if (!ReadSmallFile(path, &bytes)) return false;
    return ParsePlistValues(bytes.data(), bytes.size(), values);
}

bool ParsePlistValues(const char* bytes, std::size_t size, std::map<std::string, std::string>* values) {
    // The limit also keeps the size within the int that XML_Parse takes.
    if (size > std::size_t(kMaxPlistBytes)) return false;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) return false;
    std::map<std::string, std::string> found;
    PlistParser state;
    state.values = &found;
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, &PlistParser::OnStart, &PlistParser::OnEnd);
    XML_SetCharacterDataHandler(parser, &PlistParser::OnText);
    // The final 1 marks this as the whole document, so a truncated one is an error.
    bool ok = XML_Parse(parser, bytes, int(size), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!ok || state.badShape || !state.sawDict) return false;
    *values = std::move(found);
    return true;
}

// A key the plist lacks gives an empty field, not a failure; callers have to test the fields they
// need.
bool ReadBundleInfo(const std::string& bundlePath, BundleInfo* info) {
    std::map<std::string, std::string> values;
    if (!ReadPlistValues(bundlePath + "/Contents/Info.plist", &values)) return false;
    info->executable = values["CFBundleExecutable"];
    info->identifier = values["CFBundleIdentifier"];
    info->version = values["CFBundleVersion"];
    info->fileVersion = values["TarnwellFileVersion"];
    return true;
}

std::string BundleExecutable(const std::string& bundlePath) {
    BundleInfo info;
    if (!ReadBundleInfo(bundlePath, &info) || info.executable.empty()) return "";
    // The executable's name must stay inside the bundle's MacOS folder.
    if (info.executable.find('/') != std::string::npos || info.executable == "." || info.executable == "..") return "";
    return bundlePath + "/Contents/MacOS/" + info.executable;
}

}  // namespace Platform
}  // namespace Tarnwell
