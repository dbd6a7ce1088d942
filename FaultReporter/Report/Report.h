// The report record: mode flags, the caller's texts and commands, the
// attachments, the key/value pairs that become the uploaded report and the
// tracker fields the dialogs edit; and the command line that fills it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FaultReporter/Report/Str.h"

namespace FaultReporter {

enum EFlag : std::uint32_t {
    kFlagAuto = 1u << 0,
    kFlagNoBug = 1u << 1,
    kFlagSimple = 1u << 2,
    kFlagNoCancel = 1u << 3,
};

enum EField {
    Assignments,
    Comments,
    EnteredBy,
    Milestone,
    Module,
    Platform,
    PrimaryAssignment,
    Priority,
    ProjectId,
    QaTeam,
    Reproducibility,
    Steps,
    Summary,
    kFieldCount
};

enum EIssueType { kIssueBug = 0, kIssueException = 1, kIssueTask = 2, kIssueSuggestion = 3 };

struct CKeyValuePair {
    CKeyValuePair* next = nullptr;
    std::int32_t id = -1;
    bool hasTag = false;  // the key begins with "Probix."
    CStrT<16> key;
    CStrT<32> value;
    // The key after "Probix." (empty without a tag).
    const char* Tag() const { return hasTag ? key.c_str() + 7 : ""; }
};

enum ENextParam {
    kNextAttachment = 0,
    kNextExtraAttachment,
    kNextFrom,
    kNextHttpUrl,
    kNextIconId,
    kNextIconPath,
    kNextLocale,
    kNextMessage,
    kNextPid,
    kNextPlatform,
    kNextProduct,
    kNextReopen,
    kNextRepair
};

class CReport {
public:
    CReport() = default;
    CReport(const CReport&) = delete;
    CReport& operator=(const CReport&) = delete;
    ~CReport();

    std::uint32_t flags = 0;
    std::int32_t iconId = 0x7FFFFFFF;
    std::uint32_t pid = 0;
    CStrT<256> iconPath;
    CStrT<64> product;
    CStrT<256> message;
    CStrT<128> httpUrl;
    CStrT<256> reopenCmd;
    CStrT<256> repairCmd;
    int issueType = kIssueException;

    bool Has(std::uint32_t flag) const { return (flags & flag) != 0; }
    void SetFlag(std::uint32_t flag, bool on) { flags = on ? (flags | flag) : (flags & ~flag); }

    // Pairs.
    void AddKeyValuePair(const char* key, const char* value);
    void AddKeyValuePair(const char* key, std::size_t keyLength, const char* value, std::size_t valueLength);
    const CKeyValuePair* FindKeyValuePair(const char* key) const;
    const CKeyValuePair* FirstPair() const { return m_head; }
    const CKeyValuePair* Field(int field) const;
    // The field's value, or an empty text.
    const char* FieldValue(int field) const;
    bool HasField(int field) const { return Field(field) != nullptr; }
    bool SetFieldValue(int field, const char* text, std::int32_t id = -1);

    // Attachments.
    int AddAttachment(const char* path, bool primary);
    void ClearAttachments();
    int AttachmentCount() const { return static_cast<int>(m_attachments.size()); }
    const char* Attachment(int index) const { return m_attachments[static_cast<std::size_t>(index)]->c_str(); }
    int PrimaryIndex() const { return m_primary; }
    // The primary attachment, else the first one, else null.
    const char* ReportFile() const;

    void SetIconPath(const char* text) { iconPath.Set(text); }
    void SetProduct(const char* text) { product.Set(text); }
    void SetMessage(const char* text) { message.Set(text); }
    void SetHttpUrl(const char* text) { httpUrl.Set(text); }
    void SetReopenCmd(const char* text) { reopenCmd.Set(text); }
    void SetRepairCmd(const char* text) { repairCmd.Set(text); }

    // The assignment list.
    bool AddAssignment(const char* name, bool makePrimary);
    bool HasAssignment(const char* name) const;
    int UserAssignmentCount() const;
    std::string UserAssignment(int index) const;
    int UserAssignmentIndex(const char* name) const;
    bool IsUserAssigned(const char* name) const { return UserAssignmentIndex(name) >= 0; }
    int AddUserAssignment(const char* name);
    void RemoveUserAssignment(int index);

private:
    std::vector<std::string> Entries() const;
    void SetEntries(const std::vector<std::string>& entries);

    struct FileIdentity {
        unsigned long long device, inode;
    };
    std::vector<std::unique_ptr<CStrT<256>>> m_attachments;
    std::vector<FileIdentity> m_identities;
    int m_primary = -1;
    CKeyValuePair* m_head = nullptr;
    CKeyValuePair* m_tail = nullptr;
    CKeyValuePair* m_fields[kFieldCount] = {};
};

// Where the forced language goes; the flow gives the localisation's setter.
using LocaleSetter = void (*)(const char* code);

// One argument of the command line; answers the state for the next one.
ENextParam ParseCommandLineParam(const char* text, ENextParam state, CReport& report, LocaleSetter setLocale = nullptr);
// The arguments after the program name, up to the first empty one.
void ParseCommandLine(const std::vector<std::string>& arguments, CReport& report, LocaleSetter setLocale = nullptr);

}  // namespace FaultReporter
