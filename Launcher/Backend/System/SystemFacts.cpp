#include "Launcher/Backend/System/SystemFacts.h"

#include <arpa/inet.h>
#include <cpuid.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/statvfs.h>
#include <unistd.h>

extern "C" {
#include <pci/pci.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Tarnwell/Sys/Platform/Bundle.h"
#include "Tarnwell/Sys/System/SystemInfo.h"

namespace Aurelis {
namespace SystemInfo {

bool Is64BitCapable() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(0x80000000u, &eax, &ebx, &ecx, &edx) || eax < 0x80000001u) return false;
    if (!__get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx)) return false;
    return (edx & (1u << 29)) != 0;
}

}  // namespace SystemInfo
}  // namespace Aurelis

namespace {

bool ReadHex(const std::string& path, unsigned long long& value) {
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return false;
    char text[64] = {};
    const bool read = std::fgets(text, sizeof text, file) != nullptr;
    std::fclose(file);
    if (!read) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 0);
    return errno == 0 && end != text;
}

// The device's name from the PCI ID database, "" when it is not listed.
std::string PciDeviceName(unsigned vendor, unsigned device) {
    // The ID database only: the udev path of the look-up leaks on every call.
    static pci_access* access = [] {
        pci_access* made = pci_alloc();
        if (made) pci_init(made);
        return made;
    }();
    if (!access) return "";
    char name[256] = {};
    const char* found = pci_lookup_name(access, name, sizeof name,
                                        PCI_LOOKUP_DEVICE | PCI_LOOKUP_NO_NUMBERS | PCI_LOOKUP_NO_HWDB, vendor, device);
    return found ? found : "";
}

void Cpuid(unsigned leaf, unsigned (&registers)[4]) {
    __cpuid(leaf, registers[0], registers[1], registers[2], registers[3]);
}

}  // namespace

void SystemCheckEngine::ScanPciDisplays(const char* devicesFolder, VideoInfo& info) {
    info.deviceCount = 0;
    DIR* folder = ::opendir(devicesFolder);
    if (!folder) return;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    ::closedir(folder);
    std::sort(names.begin(), names.end());  // bus order
    for (const std::string& name : names) {
        if (info.deviceCount >= static_cast<std::uint32_t>(kMaxDevices)) break;
        const std::string device = std::string(devicesFolder) + "/" + name;
        unsigned long long pciClass = 0, vendor = 0, id = 0;
        if (!ReadHex(device + "/class", pciClass) || ((pciClass >> 16) & 0xFF) != 3) continue;
        const std::uint32_t n = info.deviceCount;
        if (ReadHex(device + "/vendor", vendor)) info.vendorId[n] = static_cast<std::uint32_t>(vendor);
        if (ReadHex(device + "/device", id)) info.deviceId[n] = static_cast<std::uint32_t>(id);
        const std::string model = PciDeviceName(info.vendorId[n], info.deviceId[n]);
        if (!model.empty()) CopyDataString(info.model[n], model.data(), model.size(), sizeof info.model[n]);
        unsigned long long vram = 0;  // amdgpu tells it; other drivers do not
        if (ReadHex(device + "/mem_info_vram_total", vram)) {
            info.videoMemory[n] = static_cast<std::uint32_t>(std::min<unsigned long long>(vram >> 20, 0xFFFFFFFFull));
        }
        ++info.deviceCount;
    }
}

bool SystemCheckEngine::GetVideoInfo(VideoInfo& info) {
    ScanPciDisplays("/sys/bus/pci/devices", info);
    ReadRendererFacts(info);
    return true;
}

bool SystemCheckEngine::GetMemoryInfo(std::uint64_t& bytes) {
    bytes = 0;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return false;
    bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    return true;
}

bool SystemCheckEngine::GetProcessorInfo(ProcessorInfo& info) {
    std::memset(&info, 0, sizeof info);
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    info.processorCount = count > 0 ? static_cast<std::uint32_t>(count) : 0;
    char model[256] = {};
    if (Tarnwell::System::GetModelName(model, sizeof model)) EscapeString(info.model, model, sizeof info.model, '"');

    unsigned r[4];
    Cpuid(0, r);
    info.highestBasicLeaf = r[0];
    char vendor[13] = {};
    std::memcpy(vendor, &r[1], 4);
    std::memcpy(vendor + 4, &r[3], 4);
    std::memcpy(vendor + 8, &r[2], 4);
    EscapeString(info.vendor, vendor, sizeof info.vendor, '"');
    static const char* const kVendors[] = {"GenuineIntel", "AuthenticAMD", "CyrixInstead", "CentaurHauls",
                                           "GenuineTMx86"};
    for (int i = 0; i < 5; ++i) {
        if (std::memcmp(vendor, kVendors[i], 13) == 0) info.vendorCode = static_cast<std::uint32_t>(i + 1);
    }
    if (info.highestBasicLeaf != 0) {
        Cpuid(1, r);
        std::memcpy(info.leaf1, r, sizeof r);
    }
    if (info.vendorCode == 1) {
        if (info.highestBasicLeaf > 1) {
            Cpuid(2, r);
            std::memcpy(info.cache, r, 15);
        }
        if (info.highestBasicLeaf > 3) {
            unsigned eax, ebx, ecx, edx;
            __cpuid_count(4, 0, eax, ebx, ecx, edx);
            info.coreCountRegister = eax;
        }
    }
    Cpuid(0x80000000u, r);
    info.highestExtendedLeaf = r[0];
    if (info.highestExtendedLeaf > 0x80000000u) {
        Cpuid(0x80000001u, r);
        info.extendedLeaf1Ecx = r[2];
        info.extendedLeaf1Edx = r[3];
    }
    if (info.highestExtendedLeaf > 0x80000003u) {
        char brand[49] = {};
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            Cpuid(0x80000002u + leaf, r);
            std::memcpy(brand + 16 * leaf, r, 16);
        }
        EscapeString(info.brand, brand, sizeof info.brand, '"');
    }
    if (info.vendorCode == 2) {
        if (info.highestExtendedLeaf > 0x80000004u) {
            Cpuid(0x80000005u, r);
            std::memcpy(info.cache, r, 16);
        }
        if (info.highestExtendedLeaf > 0x80000005u) {
            Cpuid(0x80000006u, r);
            std::memcpy(info.cache + 4, r, 12);
        }
        if (info.highestExtendedLeaf > 0x80000007u) {
            Cpuid(0x80000008u, r);
            info.coreCountRegister = r[2];
        }
    }
    return true;
}

bool SystemCheckEngine::GetVolumeSpace(const char* path, std::uint64_t& freeBytes, std::uint64_t& totalBytes) {
    if (!path || !*path) return false;
    std::string at(path, std::min<std::size_t>(std::strlen(path), 1024));
    struct statvfs facts;
    while (::statvfs(at.c_str(), &facts) != 0) {
        // A path that does not exist yet is measured on its nearest parent.
        const std::size_t slash = at.find_last_of('/');
        if ((errno != ENOENT && errno != ENOTDIR) || slash == std::string::npos || at == "/") return false;
        at.erase(slash == 0 ? 1 : slash);
    }
    freeBytes = static_cast<std::uint64_t>(facts.f_bavail) * facts.f_frsize;
    totalBytes = static_cast<std::uint64_t>(facts.f_blocks) * facts.f_frsize;
    return true;
}

bool SystemCheckEngine::GetDiskInfo(std::uint64_t& freeBytes, std::uint64_t& totalBytes) {
    const std::string bundle = Tarnwell::Platform::MainBundlePath();
    if (bundle.empty()) return true;
    if (!GetVolumeSpace(bundle.c_str(), freeBytes, totalBytes)) freeBytes = totalBytes = 0;
    return true;
}

bool SystemCheckEngine::GetNetworkInfo(std::string& mac, std::string& ipv4) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    std::string interfaceName;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (std::strncmp(entry->ifa_name, "lo", 2) == 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) {
            ipv4 = text;
            interfaceName = entry->ifa_name;
        }
    }
    for (ifaddrs* entry = list; entry && !interfaceName.empty(); entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET || interfaceName != entry->ifa_name) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_hatype != ARPHRD_ETHER || link->sll_halen < 6) continue;
        char text[32];
        std::snprintf(text, sizeof text, "%X-%X-%X-%X-%X-%X", link->sll_addr[0], link->sll_addr[1], link->sll_addr[2],
                      link->sll_addr[3], link->sll_addr[4], link->sll_addr[5]);
        mac = text;
    }
    ::freeifaddrs(list);
    return true;
}

bool SystemCheckEngine::GetOSInfo(std::string& text) {
    Tarnwell::System::OSVersion version;
    Tarnwell::System::GetOSVersion(&version);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "Linux %d.%d.%d", version.major, version.minor, version.patchLevel);
    text = buffer;
    return true;
}

int SystemCheckEngine::WriteHexByte(char* destination, unsigned char byte, bool prefix) {
    static const char kHex[] = "0123456789abcdef";
    int at = 0;
    if (prefix) {
        destination[at++] = '\\';
        destination[at++] = 'x';
    }
    destination[at++] = kHex[byte >> 4];
    destination[at++] = kHex[byte & 0xF];
    return at;
}

void SystemCheckEngine::EscapeString(char* destination, const char* source, std::size_t size, char quote) {
    if (!destination || size == 0) return;
    std::size_t used = 0;  // bytes written so far
    for (const char* p = source ? source : ""; *p; ++p) {
        const unsigned char byte = static_cast<unsigned char>(*p);
        char piece[4];
        int length;
        if (*p == quote) {
            piece[0] = '\\';
            piece[1] = *p;
            length = 2;
        } else if (byte < 32 || byte > 126) {
            length = WriteHexByte(piece, byte, true);
        } else {
            piece[0] = *p;
            length = 1;
        }
        if (used + static_cast<std::size_t>(length) >= size) break;  // the terminator must fit too
        std::memcpy(destination + used, piece, static_cast<std::size_t>(length));
        used += static_cast<std::size_t>(length);
    }
    destination[used] = '\0';
}

void SystemCheckEngine::CopyDataString(char* destination, const void* data, std::size_t length, std::size_t size) {
    if (!destination || size == 0) return;
    destination[0] = '\0';
    if (!data) return;
    std::string text(static_cast<const char*>(data), std::min(length, size - 1));
    EscapeString(destination, text.c_str(), size, '"');
}
