/*
 * Runs the two media conversions as jobs that read input 0 and set an output only on success. A
 * failed sound reports an error status, while a failed texture only leaves a log entry.
 */
#include "Agent/Installer/Media/MediaJobs.h"

#include <cstring>
#include <vector>

#include "Agent/Installer/Media/RedMip.h"
#include "Agent/Installer/Pipeline/JobData.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Shared/Shared/OggConverter/OggConverter.h"

namespace Agent {
namespace Installer {

bool OggVorbisToWavJob::Execute() {
    auto* ogg = static_cast<ByteBuffer*>(GetInput(0));
    std::vector<std::uint8_t> wav;
    // Only a starting capacity; the vector can still grow as the decoder appends.
    wav.reserve(ogg->size);
    // ByteBuffer takes a 32-bit size, so a longer WAV goes to the error path instead of being cut
    // short.
    if (OggConverter::DecodeOggToWav(ogg->data, ogg->size, &wav) && wav.size() <= UINT32_MAX) {
        Tarnwell::Jobs::RefPtr<ByteBuffer> output(new ByteBuffer(static_cast<std::uint32_t>(wav.size())));
        if (!wav.empty()) std::memcpy(output->data, wav.data(), wav.size());
        SetOutput(output.get());
        return true;
    }
    ReportStatus(InstallerStatus::Error(
        InstallerFormatLocalized("Couldn't decompress Ogg data. {ContactTechSupport} (InstallerDecompressOgg)"),
        kDetailOpen));
    return false;
}

bool RedMipExtractorJob::Execute() {
    auto* dds = static_cast<ByteBuffer*>(GetInput(0));
    // A negative size becomes 0, which ExtractDDSMipTail refuses because it needs more than the
    // 128 header bytes.
    const std::uint32_t size = m_outputSize > 0 ? static_cast<std::uint32_t>(m_outputSize) : 0;
    Tarnwell::Jobs::RefPtr<ByteBuffer> output(new ByteBuffer(size));
    if (ExtractDDSMipTail(dds->data, dds->size, output->data, output->size)) {
        SetOutput(output.get());
        return true;
    }
    GetInstallLog().AddEntry("Couldn't extract red mip data.");
    return false;
}

}  // namespace Installer
}  // namespace Agent
