// The repack element: one file (or one deletion marker) of the current
// repack target made from up to eight named inputs through one converter.
// It moves no bytes itself; its converter queues the jobs that do.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "Agent/Installer/Archives/Converters.h"
#include "Agent/Installer/State/FileOperation.h"

namespace Agent {
namespace Installer {

class Repack : public FileOperation {
public:
    static constexpr std::uint32_t kSizeAbsent = 0xFFFFFFFFu;
    static constexpr std::uint32_t kNoHint = 0xFFFFFFFFu;

    Repack();
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "Repack"; }
    InstallerStatus Validate() override;
    InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
    InstallerStatus ConflictCheck() override;
    InstallerStatus Preflight() override;
    InstallerStatus Preload() override;
    void PushProgressRange(bool&) override {}
    InstallerStatus Execute() override;
    InstallerStatus Postflight() override;
    int GetFlags() override { return converter ? converter->GetFlags() : FlagWaitForJobsBefore; }

    template <class C>
    InstallerStatus SetConverterTo() {
        if (converter) {
            return InstallerStatus::Error(
                "Can't set multiple converters on a single repack operation! "
                "(Repack::SetConverterTo)");
        }
        converter = std::make_unique<C>();
        return InstallerStatus();
    }
    InstallerStatus SetPathAndChannelForInput(int index, int channel, const char* value);
    InstallerStatus SetMD5ForInput(int index, const char* value);
    void SetSize(const char* value);

    std::array<std::int32_t, kRepackInputs> channel{};
    std::array<std::string, kRepackInputs> path;
    std::array<InputDigest, kRepackInputs> digest{};
    std::array<std::uint32_t, kRepackInputs> blockHint;
    std::string to;
    std::string options;
    std::unique_ptr<Converter> converter;
    std::uint32_t size = kSizeAbsent;
    bool sizeIsEstimate = false;
    std::uint32_t line = 0;  // of the element, for the pipeline's messages
};

}  // namespace Installer
}  // namespace Agent
