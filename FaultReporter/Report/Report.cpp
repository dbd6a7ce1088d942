/*
 * Fills and edits the report record. ParseCommandLine walks the arguments as a small state machine
 * and stores flags, texts, attachments and pairs in a CReport. Pairs live in a linked list that
 * the report owns, and m_fields points into that list for quick access to the tagged tracker
 * fields. The assignment methods keep no list of their own: they split the comma-separated
 * Assignments field, change the entries and write it back.
 */
#include "FaultReporter/Report/Report.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace FaultReporter {
namespace {

// Indexed by EField, so the order here must follow that enum.
const char* const kFieldNames[kFieldCount] = {
    "Assignments", "Comments",  "EnteredBy", "Milestone",       "Module", "Platform", "PrimaryAssignment",
    "Priority",    "ProjectId", "QaTeam",    "Reproducibility", "Steps",  "Summary"};

const char kTagPrefix[] = "Probix.";
// The length without the terminator, 7. CKeyValuePair::Tag skips the same 7 as a literal, so the
// two must change together.
constexpr std::size_t kTagPrefixLength = sizeof kTagPrefix - 1;

// A flag of 0 sets nothing; next says how the following argument is to be read.
struct Option {
    const char* name;
    std::uint32_t flag;
    ENextParam next;
};

// Names must be lower case here, because the argument is lowered before the comparison. Options
// that only set a flag take no value and so lead back to kNextAttachment.
const Option kOptions[] = {
    {"-attachment", 0, kNextExtraAttachment},
    {"-auto", kFlagAuto, kNextAttachment},
    {"-from", 0, kNextFrom},
    {"-httpurl", 0, kNextHttpUrl},
    {"-iconid", 0, kNextIconId},
    {"-iconpath", 0, kNextIconPath},
    {"-locale", 0, kNextLocale},
    {"-message", 0, kNextMessage},
    {"-nobug", kFlagNoBug, kNextAttachment},
    {"-nocancel", kFlagNoCancel, kNextAttachment},
    {"-pid", 0, kNextPid},
    {"-platform", 0, kNextPlatform},
    {"-product", 0, kNextProduct},
    {"-reopen", 0, kNextReopen},
    {"-repair", 0, kNextRepair},
    {"-simple", kFlagSimple, kNextAttachment},
};

const char* const kPlatforms[] = {"Windows", "Mac", "Linux", "PS3", "Xbox360"};

// Empty entries inside a list are kept: "a,,b" gives "a", "" and "b". A null or empty list gives
// no entries at all, not one empty entry.
std::vector<std::string> SplitList(const char* list) {
    std::vector<std::string> entries;
    if (!list || !*list) return entries;
    const char* start = list;
    for (const char* p = list;; ++p) {
        if (*p == ',' || *p == '\0') {
            entries.emplace_back(start, static_cast<std::size_t>(p - start));
            if (*p == '\0') break;
            start = p + 1;
        }
    }
    return entries;
}

}  // namespace

CReport::~CReport() {
    while (m_head) {
        CKeyValuePair* next = m_head->next;
        delete m_head;
        m_head = next;
    }
}

void CReport::AddKeyValuePair(const char* key, const char* value) {
    AddKeyValuePair(key, key ? std::strlen(key) : 0, value, value ? std::strlen(value) : 0);
}

// Pairs are appended at the tail, so the list keeps the order of adding, and duplicate keys are
// kept too. For a field key added twice, Field answers the newer pair but FindKeyValuePair the
// older one.
void CReport::AddKeyValuePair(const char* key, std::size_t keyLength, const char* value, std::size_t valueLength) {
    auto* pair = new CKeyValuePair;
    pair->key.Set(key, keyLength);
    pair->value.Set(value, valueLength);
    pair->hasTag =
        pair->key.Length() >= kTagPrefixLength && std::strncmp(pair->key.c_str(), kTagPrefix, kTagPrefixLength) == 0;
    if (m_tail) m_tail->next = pair;
    else m_head = pair;
    m_tail = pair;
    if (!pair->hasTag) return;
    const char* tag = pair->Tag();
    // The order of kTypes must match EIssueType: "Task" gives 2. An unknown value leaves issueType
    // as it was.
    if (std::strcmp(tag, "IssueType") == 0) {
        static const char* const kTypes[] = {"Bug", "Exception", "Task", "Suggestion"};
        for (int i = 0; i < 4; ++i)
            if (std::strcmp(pair->value.c_str(), kTypes[i]) == 0) issueType = i;
    }
    for (int f = 0; f < kFieldCount; ++f)
        if (std::strcmp(tag, kFieldNames[f]) == 0) m_fields[f] = pair;
}

const CKeyValuePair* CReport::FindKeyValuePair(const char* key) const {
    for (const CKeyValuePair* p = m_head; p; p = p->next)
        if (key && std::strcmp(p->key.c_str(), key) == 0) return p;
    return nullptr;
}

const CKeyValuePair* CReport::Field(int field) const {
    return field >= 0 && field < kFieldCount ? m_fields[field] : nullptr;
}

const char* CReport::FieldValue(int field) const {
    const CKeyValuePair* pair = Field(field);
    return pair ? pair->value.c_str() : "";
}

// An existing pair is changed in place and keeps its position in the list. Leaving out the id
// resets it to -1.
bool CReport::SetFieldValue(int field, const char* text, std::int32_t id) {
    if (field < 0 || field >= kFieldCount) return false;
    if (m_fields[field]) {
        m_fields[field]->value.Set(text);
    } else {
        // The key is built from the same prefix and name that AddKeyValuePair recognises, so that
        // call fills m_fields[field]. The id assignment below relies on this.
        std::string key = std::string(kTagPrefix) + kFieldNames[field];
        AddKeyValuePair(key.c_str(), text ? text : "");
    }
    m_fields[field]->id = id;
    return true;
}

// A file is refused as a duplicate only when it is the same file (device and
// inode); names that differ only in case are different files here.
int CReport::AddAttachment(const char* path, bool primary) {
    if (!path) path = "";
    struct stat st;
    // stat follows links, so a link to a file already attached is refused as a duplicate.
    if (!*path || stat(path, &st) != 0 || S_ISDIR(st.st_mode) || !S_ISREG(st.st_mode)) return -1;
    FileIdentity identity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
    for (const FileIdentity& known : m_identities)
        if (known.device == identity.device && known.inode == identity.inode) return -1;
    // Each text has its own heap object, so a pointer from Attachment stays valid when the vector
    // grows, until ClearAttachments.
    auto stored = std::make_unique<CStrT<256>>(path);
    stored->Replace('\\', '/');
    m_attachments.push_back(std::move(stored));
    // Kept in step with m_attachments, one identity for each path.
    m_identities.push_back(identity);
    int index = static_cast<int>(m_attachments.size()) - 1;
    // The first primary attachment keeps its place; later ones are added as ordinary files.
    if (primary && m_primary < 0) m_primary = index;
    return index;
}

// The identities go too, otherwise the same files could not be attached again.
void CReport::ClearAttachments() {
    m_attachments.clear();
    m_identities.clear();
    m_primary = -1;
}

const char* CReport::ReportFile() const {
    if (m_primary >= 0) return Attachment(m_primary);
    return m_attachments.empty() ? nullptr : Attachment(0);
}

std::vector<std::string> CReport::Entries() const { return SplitList(FieldValue(Assignments)); }

// Joins with commas and no escaping, so a name must not contain one: it would come back as two
// entries.
void CReport::SetEntries(const std::vector<std::string>& entries) {
    std::string list;
    for (std::size_t i = 0; i < entries.size(); ++i) list += (i ? "," : "") + entries[i];
    SetFieldValue(Assignments, list.c_str());
}

// A name already in the list is no failure here and is not added twice; AddUserAssignment answers
// -1 in that case.
bool CReport::AddAssignment(const char* name, bool makePrimary) {
    if (!name || !*name) return false;
    // An empty list takes the name alone, with no comma before it.
    if (!*FieldValue(Assignments)) SetFieldValue(Assignments, name);
    else if (!HasAssignment(name)) {
        std::string list = FieldValue(Assignments);
        list += std::string(",") + name;
        SetFieldValue(Assignments, list.c_str());
    }
    if (makePrimary) SetFieldValue(PrimaryAssignment, name);
    return true;
}

bool CReport::HasAssignment(const char* name) const {
    if (!name) return false;
    for (const std::string& entry : Entries())
        if (strcasecmp(entry.c_str(), name) == 0) return true;
    return false;
}

int CReport::UserAssignmentCount() const { return static_cast<int>(Entries().size()); }

std::string CReport::UserAssignment(int index) const {
    std::vector<std::string> entries = Entries();
    return index >= 0 && index < static_cast<int>(entries.size()) ? entries[static_cast<std::size_t>(index)] : "";
}

// Exact matches only (ignoring case): a longer name that merely begins with
// an entry is another person.
int CReport::UserAssignmentIndex(const char* name) const {
    if (!name || !*name) return -1;
    std::vector<std::string> entries = Entries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (strcasecmp(entries[i].c_str(), name) == 0) return static_cast<int>(i);
    return -1;
}

int CReport::AddUserAssignment(const char* name) {
    if (!name || !*name || UserAssignmentIndex(name) >= 0) return -1;
    std::vector<std::string> entries = Entries();
    entries.emplace_back(name);
    SetEntries(entries);
    return static_cast<int>(entries.size()) - 1;
}

// Removing the last remaining entry writes an empty value, which SplitList reads as an empty list.
void CReport::RemoveUserAssignment(int index) {
    std::vector<std::string> entries = Entries();
    if (index < 0 || index >= static_cast<int>(entries.size())) return;
    entries.erase(entries.begin() + index);
    SetEntries(entries);
}

// A leading "-" wins over the state, so an option's value cannot begin with one. Only option names
// ignore case; values are passed on as typed.
ENextParam ParseCommandLineParam(const char* text, ENextParam state, CReport& report, LocaleSetter setLocale) {
    if (text[0] == '-') {
        std::string option(text);
        for (char& c : option) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const Option& o : kOptions) {
            if (option != o.name) continue;
            if (o.flag) report.flags |= o.flag;
            return o.next;
        }
        // An unknown option is dropped, and the argument after it is read as an attachment.
        return kNextAttachment;
    }
    switch (state) {
        case kNextAttachment: report.AddAttachment(text, true); break;
        case kNextExtraAttachment: report.AddAttachment(text, false); break;
        case kNextFrom: report.SetFieldValue(EnteredBy, text); break;
        case kNextHttpUrl: report.SetHttpUrl(text); break;
        case kNextIconId: report.iconId = std::atoi(text); break;
        case kNextIconPath: report.SetIconPath(text); break;
        case kNextLocale:
            if (setLocale) setLocale(text);
            break;
        case kNextMessage: report.SetMessage(text); break;
        case kNextPid: report.pid = static_cast<std::uint32_t>(std::atoi(text)); break;
        case kNextPlatform: {
            // A known platform takes the spelling of the table, so "linux" is stored as "Linux";
            // an unknown one is stored as given.
            const char* name = text;
            for (const char* known : kPlatforms)
                if (strcasecmp(known, text) == 0) name = known;
            report.AddKeyValuePair("OS.Platform", name);
            break;
        }
        case kNextProduct: report.SetProduct(text); break;
        case kNextReopen: report.SetReopenCmd(text); break;
        case kNextRepair: report.SetRepairCmd(text); break;
    }
    // A value serves one option only. In "-attachment a b", a is an extra attachment and b is
    // again offered as primary.
    return kNextAttachment;
}

void ParseCommandLine(const std::vector<std::string>& arguments, CReport& report, LocaleSetter setLocale) {
    ENextParam state = kNextAttachment;
    for (const std::string& argument : arguments) {
        if (argument.empty()) break;
        // The process serial number macOS may pass to a program. Skipping it keeps the state, so
        // an option before it still gets its value from the argument after it.
        if (strncasecmp(argument.c_str(), "-psn_", 5) == 0) continue;
        state = ParseCommandLineParam(argument.c_str(), state, report, setLocale);
    }
}

}  // namespace FaultReporter
