/*
 * Fills the tracker's field tables from XML exports using expat's streaming callbacks.
 * GetProbixProjectFields walks the file names and hands each existing file to ReadFieldData, which
 * loads it whole and parses it in one call. OnStart, OnText and OnEnd share one SParseFieldData:
 * the start handler opens an entry or marks which element's text is awaited, the text handler
 * collects it, and the end handler stores it and passes a finished entry to AddEntry. Entries go
 * straight into the caller's table, so several files can add to the same table.
 */
#include "FaultReporter/Fields/ProjectFields.h"

#include <expat.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "FaultReporter/Report/Settings.h"

namespace FaultReporter {
namespace {

// Exports of the largest table (4096 accounts) stay far below this.
constexpr off_t kMaxFieldFile = 64 << 20;

// The root element picks the layout: kFieldInfo carries an entry's data in attributes,
// kIssueProperty in child elements. Under kNone the handlers only track depth, so an unknown root
// parses without adding entries.
enum class Shape { kNone, kFieldInfo, kIssueProperty };
enum class Awaited { kNone, kSortOrder, kId, kName, kDefault };

struct SParseFieldData {
    // Number of elements open at the moment; the handlers derive an element's own level from it:
    // root 0, entry 1, entry's child 2.
    int depth = 0;
    Shape shape = Shape::kNone;
    bool inEntry = false;
    SProbixFieldValue entry;
    bool deleted = false;
    Awaited awaited = Awaited::kNone;
    std::string text;  // grows with the element's text: no fixed buffer to overrun
    SProbixField* table = nullptr;
};

// Copies at most 79 bytes, leaving room for the terminator; longer names are cut.
void SetName(SProbixFieldValue& entry, const char* name) {
    std::size_t n = strnlen(name, sizeof entry.name - 1);
    std::memcpy(entry.name, name, n);
    entry.name[n] = '\0';
}

// Text without a leading number gives the "none" id, which AddEntry refuses.
std::uint32_t ParseId(const char* text) {
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(value);
}

// An entry without an id or name, a deleted one, or one past the capacity is dropped silently. For
// a repeated id the first entry wins, so files read earlier take precedence over later ones.
void AddEntry(SParseFieldData& d) {
    SProbixField& t = *d.table;
    if (d.deleted || d.entry.id == 0xFFFFFFFFu || !d.entry.name[0] || t.count >= t.capacity) return;
    for (std::uint32_t i = 0; i < t.count; ++i)
        if (t.entries[i].id == d.entry.id) return;
    t.entries[t.count++] = d.entry;
}

// Resets everything a previous entry may have left, so a missing id or name is seen as missing and
// not inherited.
void StartEntry(SParseFieldData& d) {
    d.entry = SProbixFieldValue();
    d.deleted = false;
    d.inEntry = true;
}

void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** attributes) {
    SParseFieldData& d = *static_cast<SParseFieldData*>(user);
    // Clearing at each start tag leaves in the buffer only what follows the latest one, so
    // indentation and earlier values can't leak into a field.
    d.text.clear();
    int depth = d.depth++;
    if (depth == 0) {
        d.shape = std::strcmp(name, "FieldOfDefaultFieldInfo") == 0 ? Shape::kFieldInfo
                  : std::strcmp(name, "ArrayOfIssueProperty") == 0  ? Shape::kIssueProperty
                                                                    : Shape::kNone;
        return;
    }
    if (depth == 1 && d.shape == Shape::kFieldInfo) {
        if (std::strcmp(name, "FieldValue") == 0) {
            StartEntry(d);
            // expat passes names and values alternately, ended by a null pointer, hence the step
            // of two. An entry that is not selectable is treated like a deleted one.
            for (int i = 0; attributes[i]; i += 2) {
                const char *key = attributes[i], *value = attributes[i + 1];
                if (std::strcmp(key, "id") == 0) d.entry.id = ParseId(value);
                else if (std::strcmp(key, "name") == 0) SetName(d.entry, value);
                else if (std::strcmp(key, "default") == 0) d.entry.isDefault = std::strcmp(value, "true") == 0;
                else if (std::strcmp(key, "deleted") == 0 && std::strcmp(value, "true") == 0) d.deleted = true;
                else if (std::strcmp(key, "selectable") == 0 && std::strcmp(value, "false") == 0) d.deleted = true;
            }
        } else if (std::strcmp(name, "SortOrder") == 0) {
            d.awaited = Awaited::kSortOrder;
        }
    } else if (depth == 1 && d.shape == Shape::kIssueProperty && std::strcmp(name, "IssueProperty") == 0) {
        StartEntry(d);
    } else if (depth == 2 && d.shape == Shape::kIssueProperty && d.inEntry) {
        if (std::strcmp(name, "Default") == 0) d.awaited = Awaited::kDefault;
        else if (std::strcmp(name, "Id") == 0) d.awaited = Awaited::kId;
        else if (std::strcmp(name, "Name") == 0) d.awaited = Awaited::kName;
    }
}

void XMLCALL OnEnd(void* user, const XML_Char* name) {
    SParseFieldData& d = *static_cast<SParseFieldData*>(user);
    // Decrementing first gives the same level that OnStart saw for this element, so an entry
    // closes at 1 in both handlers.
    int depth = --d.depth;
    if (depth == 1 && d.inEntry &&
        ((d.shape == Shape::kFieldInfo && std::strcmp(name, "FieldValue") == 0) ||
         (d.shape == Shape::kIssueProperty && std::strcmp(name, "IssueProperty") == 0))) {
        AddEntry(d);
        d.inEntry = false;
    } else if (d.awaited == Awaited::kSortOrder && std::strcmp(name, "SortOrder") == 0) {
        if (d.text == "name") d.table->sortByName = true;
    } else if (d.awaited == Awaited::kId && std::strcmp(name, "Id") == 0) {
        d.entry.id = ParseId(d.text.c_str());
    } else if (d.awaited == Awaited::kName && std::strcmp(name, "Name") == 0) {
        SetName(d.entry, d.text.c_str());
    } else if (d.awaited == Awaited::kDefault && std::strcmp(name, "Default") == 0) {
        d.entry.isDefault = d.text == "true";
    } else {
        // Other end tags leave the awaited mark in place; it is cleared only when the marked
        // element itself closes.
        return;
    }
    d.awaited = Awaited::kNone;
}

// expat may deliver one element's text in several pieces, so they are appended and read only at
// the end tag.
void XMLCALL OnText(void* user, const XML_Char* text, int length) {
    SParseFieldData& d = *static_cast<SParseFieldData*>(user);
    if (d.awaited != Awaited::kNone) d.text.append(text, static_cast<std::size_t>(length));
}

bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool CompareProbixFieldValuesByName(const SProbixFieldValue& a, const SProbixFieldValue& b) {
    return strcasecmp(a.name, b.name) < 0;
}

// The result is the table's total count, including entries that earlier files put there, not just
// those of this file.
std::uint32_t ReadFieldData(const char* path, SProbixField& table) {
    struct stat st;
    // The size limit also keeps the length within the int that XML_Parse takes below.
    if (stat(path, &st) != 0 || st.st_size > kMaxFieldFile) return 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string data = buffer.str();
    if (data.empty()) return 0;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser) return 0;
    SParseFieldData state;
    state.table = &table;
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, &OnStart, &OnEnd);
    XML_SetCharacterDataHandler(parser, &OnText);
    bool parsed = XML_Parse(parser, data.data(), static_cast<int>(data.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!parsed) return 0;
    // Only the filled part is sorted, as entries is allocated to full capacity and the rest is
    // blank. The stable sort keeps names that differ only in case in their existing order.
    if (table.sortByName)
        std::stable_sort(table.entries.begin(), table.entries.begin() + table.count, &CompareProbixFieldValuesByName);
    return table.count;
}

bool GetProbixProjectFields(SProbixProjectFields& fields, const std::string& folder) {
    struct File {
        const char *lower, *upper;
        SProbixField* table;
    } files[] = {{"account.xml", "Accounts.xml", &fields.accounts},
                 {"milestone.xml", "Milestones.xml", &fields.milestones},
                 {"module.xml", "Modules.xml", &fields.modules},
                 {"priority.xml", "Priorities.xml", &fields.priorities},
                 {"reproducibility.xml", "Reproducibilities.xml", &fields.reproducibilities},
                 {"platform.xml", "Platforms.xml", &fields.platforms},
                 {"qateam.xml", "QATeams.xml", &fields.qaTeams}};
    bool any = false;
    // Both spellings are tried, each filling the same table. Where both names reach one file, the
    // second reading adds nothing, because its ids are already present.
    for (int pass = 0; pass < 2; ++pass) {
        for (const File& f : files) {
            std::string path = folder + "/ProbixFields/" + (pass == 0 ? f.lower : f.upper);
            if (path.size() >= 260 || !IsFile(path)) continue;
            if (ReadFieldData(path.c_str(), *f.table) > 0) any = true;
        }
    }
    return any;
}

bool GetProbixProjectFields(SProbixProjectFields& fields) { return GetProbixProjectFields(fields, BundleFolder()); }

}  // namespace FaultReporter
