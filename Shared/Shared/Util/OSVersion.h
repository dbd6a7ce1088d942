// The running system's version and its comparison with a product's minimum
// operating-system requirement.
#pragma once

#include <cstdint>
#include <string>

namespace Shared {

class OSVersion {
public:
    OSVersion() = default;
    OSVersion(int32_t majorIn, int32_t minorIn, int32_t revisionIn, int32_t fourthIn, int32_t spMajorIn,
              int32_t spMinorIn)
        : major{majorIn},
          minor{minorIn},
          revision{revisionIn},
          fourth{fourthIn},
          spMajor{spMajorIn},
          spMinor{spMinorIn} {}

    void Clear() { *this = OSVersion(); }

    // Major, minor and revision of the running system; the rest zero.
    void GetCurrent();
    // The system's name and "major.minor.revision", e.g. "Debian GNU/Linux 12.0.0".
    std::string ToString() const;
    static std::string CurrentString();

    // -1, 0 or 1; fields in the order major, minor, revision, spMajor,
    // spMinor, fourth.
    static int Compare(const OSVersion& left, const OSVersion& right);

    bool operator<(const OSVersion& other) const { return Compare(*this, other) < 0; }
    bool operator<=(const OSVersion& other) const { return Compare(*this, other) <= 0; }
    bool operator>(const OSVersion& other) const { return Compare(*this, other) > 0; }
    bool operator>=(const OSVersion& other) const { return Compare(*this, other) >= 0; }

    int32_t major = 0;
    int32_t minor = 0;
    int32_t revision = 0;
    int32_t fourth = 0;
    int32_t spMajor = 0;
    int32_t spMinor = 0;
};

}  // namespace Shared
