/*
 * Decodes an Ogg Vorbis sound held in memory into a complete WAV image in a buffer. The entry
 * point wraps the input bytes in a small seekable source and gives libvorbisfile four callbacks
 * over it. Decoding then collects the samples in pieces, each tagged with the rate and channel
 * count of its logical stream. The output is sized and written only after the last sample is
 * decoded, since the header needs the total length. That last step also refuses a stream whose
 * format changes on the way.
 */
#include "Agent/Installer/Media/InstallerOgg.h"

#include <vorbis/vorbisfile.h>

#include <cstring>
#include <limits>
#include <vector>

#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Shared/Shared/OggConverter/OggConverter.h"

namespace Agent {
namespace Installer {

namespace {

// Upper bound in bytes for one ov_read call: 8192 bytes hold 2048 stereo frames of 16-bit samples,
// and a read may return fewer.
constexpr int kReadStep = 8192;

// A view of the caller's bytes, not an owner. ReadSource and SeekSource both keep position within
// 0..size, so size - position cannot wrap.
struct MemorySource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

// Stands in for fread and returns bytes copied, which equals the item count for the one-byte items
// vorbisfile asks for. At the end of the data it returns 0.
std::size_t ReadSource(void* destination, std::size_t itemSize, std::size_t count, void* opaque) {
    auto* source = static_cast<MemorySource*>(opaque);
    if (itemSize == 0) return 0;
    std::size_t left = source->size - source->position;
    std::size_t wanted = itemSize * count;
    if (count != 0 && wanted / count != itemSize) wanted = left;  // overflow: as much as there is
    std::size_t bytes = wanted < left ? wanted : left;
    // Whole items only: with 10 bytes left and 4-byte items, 8 are copied and the last 2 stay
    // unread.
    bytes -= bytes % itemSize;
    if (bytes != 0) std::memcpy(destination, source->data + source->position, bytes);
    source->position += bytes;
    return bytes;
}

// Uses only the low 32 bits of the offset, unsigned for SEEK_SET and signed otherwise: an offset
// of -1 steps back one byte with SEEK_CUR but becomes 4294967295 with SEEK_SET.
int SeekSource(void* opaque, ogg_int64_t offset, int whence) {
    auto* source = static_cast<MemorySource*>(opaque);
    const std::uint32_t low = static_cast<std::uint32_t>(offset);
    const std::int64_t delta = static_cast<std::int32_t>(low);
    std::int64_t position = static_cast<std::int64_t>(source->position);
    switch (whence) {
        case SEEK_SET: position = static_cast<std::int64_t>(low); break;
        case SEEK_CUR: position += delta; break;
        case SEEK_END: position = static_cast<std::int64_t>(source->size) + delta; break;
        default: break;
    }
    // The position just past the last byte is valid, because vorbisfile seeks to the end to learn
    // the length. A refused seek leaves the old position in place.
    if (position < 0 || position > static_cast<std::int64_t>(source->size)) return -1;
    source->position = static_cast<std::size_t>(position);
    return 0;
}

// The bytes belong to the caller, so ov_clear has nothing to release through this callback.
int CloseSource(void*) { return 0; }

long TellSource(void* opaque) { return static_cast<long>(static_cast<MemorySource*>(opaque)->position); }

struct Piece {
    std::uint32_t rate;
    std::uint32_t channels;
    std::vector<std::uint8_t> bytes;
};

InstallerStatus OggError(const std::string& message) { return InstallerStatus::Error(message, kDetailOpen); }

// Decodes the whole stream into pieces; the largest rate and channel count
// seen go to `rate` and `channels`.
InstallerStatus DecodePieces(OggVorbis_File& file, std::vector<Piece>& pieces, std::uint64_t& total,
                             std::uint32_t& rate, std::uint32_t& channels) {
    std::uint8_t block[kReadStep];
    for (;;) {
        const vorbis_info* info = ov_info(&file, -1);
        if (info == nullptr) {
            return OggError(InstallerFormatLocalized(
                "Couldn't decompress Ogg data: ov_info=NULL. {ContactTechSupport} (InstallerDecompressOgg)"));
        }
        if (info->channels != 1 && info->channels != 2) {
            return OggError(InstallerFormatLocalized(
                "Couldn't decompress Ogg data: channels=%d. {ContactTechSupport} (InstallerDecompressOgg)",
                info->channels));
        }
        // Keeps the maximum, not the first value: a 44100 Hz stream followed by a 48000 Hz one
        // ends with 48000, and WriteWav then refuses the first piece.
        if (static_cast<std::uint32_t>(info->rate) > rate) rate = static_cast<std::uint32_t>(info->rate);
        if (static_cast<std::uint32_t>(info->channels) > channels)
            channels = static_cast<std::uint32_t>(info->channels);
        int section = 0;
        // Asks for little-endian (0), two-byte (2), signed (1) samples, the layout of 16-bit WAV
        // data. The index of the logical stream read from goes to section.
        long got = ov_read(&file, reinterpret_cast<char*>(block), kReadStep, 0, 2, 1, &section);
        // Every negative result ends the decode, including the one vorbisfile gives for a gap in
        // the data.
        if (got < 0) {
            return OggError(InstallerFormatLocalized(
                "Couldn't decompress Ogg data: ov_read=%d. {ContactTechSupport} (InstallerDecompressOgg)",
                static_cast<int>(got)));
        }
        // Zero is the end of the stream and the only successful way out of the loop.
        if (got == 0) return InstallerStatus();
        // A read that crossed into the next logical stream returns that
        // stream's samples only: the piece carries the stream it came from.
        const vorbis_info* now = ov_info(&file, section);
        if (now == nullptr) now = info;
        if (now->channels != 1 && now->channels != 2) {
            return OggError(InstallerFormatLocalized(
                "Couldn't decompress Ogg data: channels=%d. {ContactTechSupport} (InstallerDecompressOgg)",
                now->channels));
        }
        if (static_cast<std::uint32_t>(now->rate) > rate) rate = static_cast<std::uint32_t>(now->rate);
        if (static_cast<std::uint32_t>(now->channels) > channels) channels = static_cast<std::uint32_t>(now->channels);
        total += static_cast<std::uint64_t>(got);
        // Checked before the piece is stored, so header plus samples fit in 32 bits and the casts
        // in WriteWav lose nothing.
        if (total > std::numeric_limits<std::uint32_t>::max() - OggConverter::kWavHeaderSize) {
            return OggError(
                InstallerFormatLocalized("Couldn't decompress Ogg data: more than 4 GiB of samples. "
                                         "{ContactTechSupport} (InstallerDecompressOgg)"));
        }
        pieces.push_back(Piece{static_cast<std::uint32_t>(now->rate), static_cast<std::uint32_t>(now->channels),
                               std::vector<std::uint8_t>(block, block + got)});
    }
}

InstallerStatus WriteWav(const std::vector<Piece>& pieces, std::uint64_t total, std::uint32_t rate,
                         std::uint32_t channels, Tarnwell::Util::Buffer& output) {
    output.Resize(static_cast<std::uint32_t>(total + OggConverter::kWavHeaderSize));
    OggConverter::WriteWavHeader(output.data, rate, static_cast<std::uint16_t>(channels),
                                 static_cast<std::uint32_t>(total));
    std::size_t at = OggConverter::kWavHeaderSize;
    for (const Piece& piece : pieces) {
        // The rate passed in is the largest seen, so any difference means a piece from a slower
        // stream. The header is already written by then, which is why the output is unusable after
        // a failure.
        if (piece.rate != rate) {
            return OggError(
                InstallerFormatLocalized("Couldn't decompress Ogg data: sample rate not constant, %d:%d. "
                                         "{ContactTechSupport} (InstallerDecompressOgg)",
                                         static_cast<int>(piece.rate), static_cast<int>(rate)));
        }
        if (piece.channels != channels) {
            return OggError(
                InstallerFormatLocalized("Couldn't decompress Ogg data: channel count not constant, %d:%d. "
                                         "{ContactTechSupport} (InstallerDecompressOgg)",
                                         static_cast<int>(piece.channels), static_cast<int>(channels)));
        }
        std::memcpy(output.data + at, piece.bytes.data(), piece.bytes.size());
        at += piece.bytes.size();
    }
    return InstallerStatus();
}

}  // namespace

InstallerStatus InstallerDecompressOgg(const std::uint8_t* data, std::size_t size, Tarnwell::Util::Buffer& output) {
    // Gives null input a valid address with size 0, so the open call fails with a message instead
    // of reading through null.
    static const std::uint8_t kNothing = 0;
    MemorySource source{data != nullptr ? data : &kNothing, data != nullptr ? size : 0, 0};
    const ov_callbacks callbacks{&ReadSource, &SeekSource, &CloseSource, &TellSource};
    OggVorbis_File file;
    const int opened = ov_open_callbacks(&source, &file, nullptr, 0, callbacks);
    // After a failed open vorbisfile has already released its state, so this return skips
    // ov_clear.
    if (opened != 0) {
        return OggError(InstallerFormatLocalized(
            "Couldn't decompress Ogg data: ov_open_callbacks=%d. {ContactTechSupport} (InstallerDecompressOgg)",
            opened));
    }
    std::vector<Piece> pieces;
    std::uint64_t total = 0;
    std::uint32_t rate = 0, channels = 0;
    InstallerStatus status = DecodePieces(file, pieces, total, rate, channels);
    if (status.IsOk()) status = WriteWav(pieces, total, rate, channels, output);
    // Runs after success and failure alike, while source is still alive. The pieces hold copies of
    // the samples and do not depend on file.
    ov_clear(&file);
    return status;
}

}  // namespace Installer
}  // namespace Agent
