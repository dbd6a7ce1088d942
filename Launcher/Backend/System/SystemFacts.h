// What the launcher asks of the player's machine: 64-bit capability and the
// display devices (PCI display class, names from libpci; renderer facts
// from an OpenGL context on each X screen).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Aurelis {
namespace SystemInfo {
// The processor runs 64-bit code (CPUID extended leaf 1, long mode).
bool Is64BitCapable();
}  // namespace SystemInfo
}  // namespace Aurelis

class SystemCheckEngine {
public:
    static constexpr int kMaxDevices = 8;

    struct VideoInfo {
        std::uint32_t deviceCount;
        std::uint32_t vendorId[kMaxDevices];
        std::uint32_t deviceId[kMaxDevices];
        std::uint32_t rendererId[kMaxDevices];   // the PCI device of screen n's renderer, where Mesa tells it
        std::uint32_t videoMemory[kMaxDevices];  // MiB, where the kernel or the renderer tells it
        char driverName[kMaxDevices][128];
        std::uint16_t driverVersion[kMaxDevices][4];
        char model[kMaxDevices][128];
        struct {
            std::int32_t major;
            std::int32_t minor;
        } shadingLanguage[kMaxDevices];
    };

    class Implementation {
    public:
        virtual ~Implementation() = default;
    };

    explicit SystemCheckEngine(Implementation* implementation = nullptr) : m_implementation(implementation) {}
    virtual ~SystemCheckEngine() { delete m_implementation; }
    SystemCheckEngine(const SystemCheckEngine&) = delete;
    SystemCheckEngine& operator=(const SystemCheckEngine&) = delete;

    virtual int Kind() = 0;
    virtual bool Ready() { return true; }
    virtual void Refresh() {}

    bool GetVideoInfo(VideoInfo& info);

    // The PCI part of GetVideoInfo over a sysfs devices folder (tests give
    // their own).
    static void ScanPciDisplays(const char* devicesFolder, VideoInfo& info);
    // The renderer part: entry n from an OpenGL context on screen n of the X
    // display ($DISPLAY), or entry 0 from the calling thread's current one.
    // Nothing without a display.
    static void ReadRendererFacts(VideoInfo& info);
    static void EscapeString(char* destination, const char* source, std::size_t size, char quote);
    static int WriteHexByte(char* destination, unsigned char byte, bool prefix);
    static void CopyDataString(char* destination, const void* data, std::size_t length, std::size_t size);

private:
    Implementation* m_implementation;
};
