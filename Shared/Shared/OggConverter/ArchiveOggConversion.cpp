/*
 * Decodes an Ogg Vorbis sound from one archive into a 16-bit PCM WAV in another without holding
 * the whole sound in memory. The WAV header goes out first and states the data length, so that
 * length is computed from the decoder's sample total before a single block is decoded. The copy
 * loop then has to produce exactly that many bytes. The decoder pulls its input through read, seek
 * and tell callbacks that share the source file's cursor.
 */
#include "Shared/Shared/OggConverter/ArchiveOggConversion.h"

#include <vorbis/vorbisfile.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include "Shared/Shared/OggConverter/OggConverter.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

namespace Tarnwell::Kivra {
namespace {

constexpr uint64_t kMaxDataLength = UINT32_MAX - OggConverter::kWavHeaderSize;
constexpr uint32_t kMaxBlockSize = 1u << 20;

size_t ArchiveRead(void* destination, size_t size, size_t count, void* source) {
    // A return of 0 with errno set means a read error to the decoder, so a stale errno must not
    // survive into a plain end of file.
    errno = 0;
    if (size == 0 || count > UINT32_MAX / size) return 0;
    uint32_t got = 0;
    if (!KFileReadFile(static_cast<HKFile>(source), destination, uint32_t(size * count), &got)) return 0;
    return got;
}

// Positions before the start become 0.
int ArchiveSeek(void* source, ogg_int64_t offset, int origin) {
    auto* file = static_cast<HKFile>(source);
    System_Kivra::StreamRecord* s = file->record;
    int64_t from = 0;
    if (origin == SEEK_CUR) from = s->cursor;
    else if (origin == SEEK_END) from = KFileGetFileSize(file);
    else if (origin != SEEK_SET) return -1;
    const int64_t to = from + offset;
    // Only the start is clamped; a position past the end is stored as it is.
    s->cursor = to < 0 ? 0 : to;
    return 0;
}

long ArchiveTell(void* source) { return long(static_cast<HKFile>(source)->record->cursor); }

struct Decoder {
    OggVorbis_File file;
    // Set only after a successful open, so the destructor never clears a decoder that failed to
    // open.
    bool open = false;
    ~Decoder() {
        if (open) ov_clear(&file);
    }
};

// Decoded PCM of up to count bytes; OV_HOLE is skipped. 0 at the end,
// negative on a decode error.
long ReadPcm(Decoder* d, char* buffer, uint32_t count) {
    for (;;) {
        int section = 0;
        // The arguments 0, 2, 1 ask for little-endian, 16-bit, signed samples, as the WAV header
        // promises.
        const long n = ov_read(&d->file, buffer, int(count), 0, 2, 1, &section);
        if (n != OV_HOLE) return n;
    }
}

// Writes every decoded block; true when exactly dataLength bytes went out
// and neither a write nor the callback stopped it.
bool CopySamples(Decoder* d, HKFile target, uint64_t dataLength, ConversionCallback callback, uint32_t blockSize) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[blockSize]);
    if (!buffer) return false;
    uint64_t written = 0;
    for (;;) {
        const long n = ReadPcm(d, buffer.get(), blockSize);
        if (n < 0) return false;
        if (n > 0) {
            // written never exceeds dataLength, so the subtraction cannot wrap; a block that would
            // overrun the announced length is refused before it is written.
            if (uint64_t(n) > dataLength - written || !KFileWriteFile(target, buffer.get(), uint32_t(n))) return false;
            written += uint64_t(n);
        }
        if (callback && !callback()) return false;
        if (n == 0) return written == dataLength;
    }
}

bool Convert(HKFile source, HKArchive target, const char* name, ConversionCallback callback, uint32_t blockSize) {
    if (!source || !source->record || !name || blockSize == 0 || blockSize > kMaxBlockSize) return false;
    Decoder d;
    // With no close callback, ov_clear leaves the source handle open for the caller.
    const ov_callbacks io = {&ArchiveRead, &ArchiveSeek, nullptr, &ArchiveTell};
    if (ov_open_callbacks(source, &d.file, nullptr, 0, io) != 0) return false;
    d.open = true;
    const vorbis_info* info = ov_info(&d.file, -1);
    const ogg_int64_t samples = ov_pcm_total(&d.file, -1);
    if (!info || (info->channels != 1 && info->channels != 2) || samples < 0) return false;
    // Two bytes per sample and channel: 44100 stereo samples give 176400 bytes.
    const uint64_t dataLength = uint64_t(samples) * uint64_t(info->channels) * 2;
    if (dataLength > kMaxDataLength) return false;
    HKFile out = nullptr;
    if (!KFileCreateFile(target, name, uint32_t(dataLength + OggConverter::kWavHeaderSize),
                         kCreateReplace | kCreateCompressed, &out))
        return false;
    uint8_t header[OggConverter::kWavHeaderSize];
    OggConverter::WriteWavHeader(header, uint32_t(info->rate), uint16_t(info->channels), uint32_t(dataLength));
    const bool ok = KFileWriteFile(out, header, sizeof header) && CopySamples(&d, out, dataLength, callback, blockSize);
    // The close comes first in the condition so that it also runs after a failed copy.
    const bool stored = KFileCloseFile(out) && ok;
    // A conversion that failed leaves no part of itself if it can help it.
    if (!stored) (void)KFileDeleteFile(target, name, 0);
    return stored;
}

}  // namespace

bool ConvertOggFileToWavWithProgress(HKFile source, HKArchive target, const char* name, ConversionCallback callback,
                                     uint32_t blockSize) {
    return Convert(source, target, name, callback, blockSize);
}

}  // namespace Tarnwell::Kivra
