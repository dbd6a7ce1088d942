/*
 * Loads a binary list of MD5 digests from a source archive and looks digests up by a 32-bit key. A
 * load keeps the list's body in one byte vector and maps each indexed key to a digest count and a
 * byte offset, so a lookup returns a pointer into that vector. Such a pointer is good only until
 * the next load or clear. The free functions at the end share one list for the process; nothing
 * here locks it, so a load must not overlap a lookup.
 */
#include "Agent/Installer/Pipeline/InterleavedMD5List.h"

#include <strings.h>

#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/Tables/InstallerStrings.h"

namespace Agent {
namespace Installer {

namespace {

constexpr std::uint32_t kHeaderSize = 12;
constexpr std::uint32_t kRecordHeader = 12;

std::uint32_t Little32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The match ignores case and goes one way, from the first name of a pair to the second; null means
// there is no other name to try.
const char* Alternate(const std::string& name) {
    static const char* const kPairs[][2] = {
        {"expansion1-speech-zhTW-md5.lst", "expansion1-speech2-zhTW-md5.lst"},
        {"expansion2-speech-zhTW-md5.lst", "expansion2-speech2-zhTW-md5.lst"},
        {"expansion3-speech-zhTW-md5.lst", "expansion3-speech2-zhTW-md5.lst"},
        {"speech-zhTW-md5.lst", "speech2-zhTW-md5.lst"},
    };
    for (const auto& pair : kPairs) {
        if (strcasecmp(name.c_str(), pair[0]) == 0) return pair[1];
    }
    return nullptr;
}

InstallerStatus ListError(const char* which, const std::string& name) {
    return InstallerStatus(kError, InstallerFormatLocalized(which, name.c_str()));
}

}  // namespace

InstallerStatus InterleavedMD5List::Load(HKArchive archive, const std::string& name) {
    // Old offsets would point into the new body, and emplace keeps a key that is already there, so
    // stale entries would win over fresh ones.
    if (!m_map.empty()) Clear();
    return Read(archive, name);
}

void InterleavedMD5List::Clear() {
    m_map.clear();
    m_body.clear();
    m_body.shrink_to_fit();
}

InstallerStatus InterleavedMD5List::Read(HKArchive archive, const std::string& name) {
    KVRFile file;
    if (!file.OpenByName(name.c_str(), archive).IsOk()) {
        const char* other = Alternate(name);
        // A list found under neither name is no error: the map stays empty after a Load, and
        // lookups then give 0 digests.
        if (other == nullptr || !file.OpenByName(other, archive).IsOk()) return InstallerStatus();
    }
    std::uint8_t header[kHeaderSize];
    std::uint32_t got = 0;
    if (!KFileReadFile(file.GetHandle(), header, kHeaderSize, &got) || got != kHeaderSize) {
        return ListError("{CouldntOpenFile%s} (ReadInterleavedMD5List-Header)", name);
    }
    // In 64 bits: a header's counts must not wrap the allocation, and the
    // body can never be larger than what the member holds.
    std::uint64_t records = Little32(header + 4);
    std::uint64_t digests = Little32(header + 8);
    std::uint64_t bodySize = records * kRecordHeader + digests * kDigestSize;
    std::int64_t member = KFileGetFileSize(file.GetHandle());
    if (member < 0 || bodySize > std::uint64_t(member) - kHeaderSize || bodySize > 0xFFFFFFFFull) {
        return ListError("{CouldntOpenFile%s} (ReadInterleavedMD5List-MD5 Count)", name);
    }
    m_body.assign(std::size_t(bodySize), 0);
    got = 0;
    if (bodySize > 0 &&
        (!KFileReadFile(file.GetHandle(), m_body.data(), std::uint32_t(bodySize), &got) || got != bodySize)) {
        return ListError("{CouldntOpenFile%s} (ReadInterleavedMD5List-MD5 Count)", name);
    }
    file.Close();
    std::size_t at = 0;
    std::uint64_t indexed = 0;
    // With 2 records and 5 digests the body has 2 * 12 + 5 * 16 = 104 bytes. A first record of 3
    // digests has them at 12 and ends at 60; a second of 2 ends at 60 + 12 + 32 = 104, and indexed
    // reaches 5.
    while (indexed < digests && at + kRecordHeader <= m_body.size()) {
        std::uint32_t key = Little32(&m_body[at]);
        std::uint64_t count = Little32(&m_body[at + 8]);
        std::uint64_t next = std::uint64_t(at) + kRecordHeader + count * kDigestSize;
        // A record that would run past the body ends the indexing; those before it stay, and the
        // load still succeeds.
        if (next > m_body.size()) break;
        m_map.emplace(key, std::make_pair(std::uint32_t(count), at + kRecordHeader));
        indexed += count;
        at = std::size_t(next);
    }
    return InstallerStatus();
}

std::pair<std::uint32_t, const std::uint8_t*> InterleavedMD5List::Find(std::uint32_t key) const {
    auto found = m_map.find(key);
    if (found == m_map.end()) return {0, nullptr};
    return {found->second.first, m_body.data() + found->second.second};
}

std::uint32_t InterleavedMD5List::GetSize(std::uint32_t key) const {
    if (m_map.empty()) return 0;
    // This fits 32 bits, as Read indexes only digests inside a body of at most 0xFFFFFFFF bytes.
    return kDigestSize * Find(key).first;
}

InterleavedMD5List& GetInterleavedMD5List() {
    // Never deleted, so the reference stays valid even while other statics are destroyed at exit.
    static auto* list = new InterleavedMD5List;
    return *list;
}

InstallerStatus LoadInterleavedMD5List(HKArchive archive, const std::string& name) {
    return GetInterleavedMD5List().Load(archive, name);
}

std::pair<std::uint32_t, const std::uint8_t*> FindInterleavedMD5s(std::uint32_t key) {
    return GetInterleavedMD5List().Find(key);
}

std::uint32_t GetInterleavedMD5Size(std::uint32_t key) { return GetInterleavedMD5List().GetSize(key); }

}  // namespace Installer
}  // namespace Agent
