/*
 * Reads the processor's 64-bit flag through CPUID and collects the display devices from sysfs,
 * with text helpers that make device names printable. GetVideoInfo first scans the PCI devices and
 * then lets the renderer part add its facts to the same structure. The scan takes numbers through
 * ReadHex and names through PciDeviceName, and stores names by way of CopyDataString, which
 * escapes them with EscapeString.
 */
#include "Launcher/Backend/System/SystemFacts.h"

#include <cpuid.h>
#include <dirent.h>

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

namespace Aurelis {
namespace SystemInfo {

bool Is64BitCapable() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Leaf 0x80000000 answers the highest extended leaf, so the flag is asked for only where leaf
    // 0x80000001 exists.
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
    // Base 0 takes the prefix into account: "0x030000" is read as hexadecimal and a plain
    // "8589934592" as decimal. The line feed after the number is ignored, while text without any
    // number fails.
    value = std::strtoull(text, &end, 0);
    return errno == 0 && end != text;
}

// The device's name from the PCI ID database, "" when it is not listed.
std::string PciDeviceName(unsigned vendor, unsigned device) {
    // The ID database only: the udev path of the look-up leaks on every call.
    static pci_access* access = [] {
        // Set up once, at the first look-up, and shared by the later ones.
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

}  // namespace

void SystemCheckEngine::ScanPciDisplays(const char* devicesFolder, VideoInfo& info) {
    // Only the count is reset. An attribute that cannot be read leaves its entry as the caller
    // passed it, so the structure has to come in zeroed.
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
        // The base class is the top byte of three: 0x030000 >> 16 is 3, a display controller.
        // Other devices use up no entry.
        if (!ReadHex(device + "/class", pciClass) || ((pciClass >> 16) & 0xFF) != 3) continue;
        const std::uint32_t n = info.deviceCount;
        if (ReadHex(device + "/vendor", vendor)) info.vendorId[n] = static_cast<std::uint32_t>(vendor);
        if (ReadHex(device + "/device", id)) info.deviceId[n] = static_cast<std::uint32_t>(id);
        const std::string model = PciDeviceName(info.vendorId[n], info.deviceId[n]);
        if (!model.empty()) CopyDataString(info.model[n], model.data(), model.size(), sizeof info.model[n]);
        unsigned long long vram = 0;  // amdgpu tells it; other drivers do not
        if (ReadHex(device + "/mem_info_vram_total", vram)) {
            // Bytes to MiB: 8589934592 >> 20 is 8192. The cap keeps a larger figure from wrapping
            // in 32 bits.
            info.videoMemory[n] = static_cast<std::uint32_t>(std::min<unsigned long long>(vram >> 20, 0xFFFFFFFFull));
        }
        ++info.deviceCount;
    }
}

bool SystemCheckEngine::GetVideoInfo(VideoInfo& info) {
    ScanPciDisplays("/sys/bus/pci/devices", info);
    // Runs after the scan, so a video memory figure from the renderer replaces the kernel's at the
    // same index.
    ReadRendererFacts(info);
    return true;
}

// Writes two digits, or four characters with the prefix (0x1b gives \x1b), adds no terminator and
// returns the count.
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
        // Stops before a piece that does not fit whole, so no escape is cut in half. With size 8
        // and four bytes used, a four-byte escape is left out because 4 + 4 leaves no room for the
        // terminator.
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
    // The data need not be terminated; the bounded copy supplies the end, and a zero byte inside
    // it ends the text early.
    std::string text(static_cast<const char*>(data), std::min(length, size - 1));
    EscapeString(destination, text.c_str(), size, '"');
}
