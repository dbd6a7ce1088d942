// The digests some archives keep right after each file's data: a list file
// inside the source archive ("<archive>-md5.lst") gives, per data offset,
// the digests the write job appends to the file. One list per process.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Agent/Installer/Tables/InstallerStatus.h"
#include "Source/Packages/Kivra/Archive/KFile.h"

namespace Agent {
namespace Installer {

class InterleavedMD5List {
public:
    static constexpr std::uint32_t kDigestSize = 16;

    InstallerStatus Load(HKArchive archive, const std::string& name);
    InstallerStatus Read(HKArchive archive, const std::string& name);
    // The count of digests for the key and the first of them; 0 and null
    // when the key is absent.
    std::pair<std::uint32_t, const std::uint8_t*> Find(std::uint32_t key) const;
    std::uint32_t GetSize(std::uint32_t key) const;
    std::size_t EntryCount() const { return m_map.size(); }
    void Clear();

private:
    std::map<std::uint32_t, std::pair<std::uint32_t, std::size_t>> m_map;
    std::vector<std::uint8_t> m_body;
};

InterleavedMD5List& GetInterleavedMD5List();
InstallerStatus LoadInterleavedMD5List(HKArchive archive, const std::string& name);
std::pair<std::uint32_t, const std::uint8_t*> FindInterleavedMD5s(std::uint32_t key);
std::uint32_t GetInterleavedMD5Size(std::uint32_t key);

}  // namespace Installer
}  // namespace Agent
