/*
 * Decodes a complete Ogg Vorbis sound in memory into a WAV image in a vector. Space for the header
 * is reserved at the front, samples are appended behind it, and the header is filled in last, once
 * the data length is known. The decoder reads the caller's buffer through callbacks that keep a
 * position in it, so that buffer must stay valid for the whole call.
 */
#include "Shared/Shared/OggConverter/OggConverter.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace OggConverter {

namespace {

constexpr int kDecodeStep = 8192;
// The RIFF size field holds the data length plus 36 and must fit 32 bits, which leaves 4294967259
// bytes for samples.
constexpr uint64_t kMaxDataLength = UINT32_MAX - (kWavHeaderSize - 8);

void PutLE(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}

// The decoder's byte source over the caller's buffer.
struct MemorySource {
    const uint8_t* data;
    size_t length;
    size_t position;
};

// The decoder takes 0 bytes with errno set as a read error, so the end of
// the data clears errno.
size_t MemoryRead(void* destination, size_t size, size_t count, void* source) {
    auto* s = static_cast<MemorySource*>(source);
    errno = 0;
    if (size == 0) return 0;
    const size_t items = std::min(count, (s->length - s->position) / size);
    std::memcpy(destination, s->data + s->position, items * size);
    s->position += items * size;
    // The result is a byte count, though only whole items are copied.
    return items * size;
}

int MemorySeek(void* source, ogg_int64_t offset, int origin) {
    auto* s = static_cast<MemorySource*>(source);
    ogg_int64_t from;
    switch (origin) {
        case SEEK_SET: from = 0; break;
        case SEEK_CUR: from = ogg_int64_t(s->position); break;
        case SEEK_END: from = ogg_int64_t(s->length); break;
        default: return 0;
    }
    // Checked before adding, so the sum cannot overflow and position stays within 0 to length.
    // With length 100 and position 40, a relative offset of 60 lands on the end, while 61 or -41
    // fails.
    if (offset < -from || offset > ogg_int64_t(s->length) - from) return -1;
    s->position = size_t(from + offset);
    return 0;
}

long MemoryTell(void* source) { return long(static_cast<MemorySource*>(source)->position); }

int MemoryClose(void*) { return 0; }

struct Format {
    long rate;
    int channels;
    bool operator==(const Format& other) const { return rate == other.rate && channels == other.channels; }
};

// Decodes into image behind room for the header; false on a decode error,
// an unsupported stream or a sound too long for a WAV file.
bool DecodeAll(OggVorbis_File* file, std::vector<uint8_t>* image, Format* kept) {
    std::vector<Format> blocks;
    *kept = {0, 0};
    image->assign(kWavHeaderSize, 0);
    for (;;) {
        const vorbis_info* info = ov_info(file, -1);
        if (!info || (info->channels != 1 && info->channels != 2)) return false;
        // kept collects the largest rate and channel count seen. A part at 22050 Hz followed by
        // one at 44100 Hz leaves 44100, so the final comparison fails on the earlier blocks.
        kept->rate = std::max(kept->rate, info->rate);
        kept->channels = std::max(kept->channels, info->channels);
        const size_t at = image->size();
        image->resize(at + kDecodeStep);
        int section = 0;
        const long got = ov_read(file, reinterpret_cast<char*>(image->data() + at), kDecodeStep, 0, 2, 1, &section);
        // Trims the step to what was decoded; a hole or an error gives a negative count and adds
        // nothing.
        image->resize(at + size_t(std::max(got, 0L)));
        if (got == OV_HOLE) continue;
        if (got < 0) return false;
        if (got == 0) break;
        if (image->size() - kWavHeaderSize > kMaxDataLength) return false;
        // Tagged with the link the samples came from, which a read may have entered.
        const vorbis_info* now = ov_info(file, section);
        if (!now) return false;
        blocks.push_back({now->rate, now->channels});
    }
    // Without any blocks this is true, so a stream with no samples yields a bare header.
    return std::all_of(blocks.begin(), blocks.end(), [kept](const Format& f) { return f == *kept; });
}

}  // namespace

void WriteWavHeader(uint8_t header[kWavHeaderSize], uint32_t sampleRate, uint16_t channels, uint32_t dataLength) {
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36 plus the samples.
    PutLE(header + 4, dataLength + 36, 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLE(header + 16, 16, 4);
    PutLE(header + 20, 1, 2);
    PutLE(header + 22, channels, 2);
    PutLE(header + 24, sampleRate, 4);
    // Bytes per second: 44100 Hz stereo gives 176400, with 4 bytes per sample frame in the next
    // field.
    PutLE(header + 28, sampleRate * channels * 2, 4);
    PutLE(header + 32, uint32_t(channels) * 2, 2);
    PutLE(header + 34, 16, 2);
    std::memcpy(header + 36, "data", 4);
    PutLE(header + 40, dataLength, 4);
}

bool DecodeOggToWav(const uint8_t* ogg, size_t length, std::vector<uint8_t>* out) {
    if (!ogg || !out) return false;
    MemorySource source{ogg, length, 0};
    const ov_callbacks callbacks = {MemoryRead, MemorySeek, MemoryClose, MemoryTell};
    OggVorbis_File file;
    if (ov_open_callbacks(&source, &file, nullptr, 0, callbacks) != 0) return false;
    std::vector<uint8_t> image;
    Format kept{0, 0};
    const bool ok = DecodeAll(&file, &image, &kept);
    // Runs before the result is tested so that a failed decode is released too; out is replaced
    // only on success.
    ov_clear(&file);
    if (!ok) return false;
    WriteWavHeader(image.data(), uint32_t(kept.rate), uint16_t(kept.channels), uint32_t(image.size() - kWavHeaderSize));
    *out = std::move(image);
    return true;
}

}  // namespace OggConverter
