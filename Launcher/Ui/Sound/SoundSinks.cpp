// The three sinks: an ALSA playback device, a WAV file that records what
// would have been heard (with the clock's pace, so its timeline is the
// wall clock's), and a sink that drops the sound at the same pace.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Launcher/App/Common/LauncherSettings.h"
#include "Launcher/Ui/Sound/SoundSink.h"
#include "Launcher/Ui/Support/UiLog.h"
#include "Tarnwell/Sys/File/File.h"

namespace Aurelis {
namespace Sound {

namespace {

constexpr std::uint32_t kAlsaLatencyUs = 100000;
// A capture stops growing after this much sound (ten minutes).
constexpr std::uint64_t kMaxCaptureFrames = std::uint64_t(kOutputRate) * 600;
// Silence recorded for one idle stretch at most.
constexpr std::size_t kMaxIdleFrames = kOutputRate * 10;

// The capture file, never written through a link at its name.
std::FILE* OpenCaptureFile(const std::string& path) {
    const int fd = Tarnwell::File::OpenForWriting(path.c_str(), O_RDWR | O_TRUNC);
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "w+b");
    if (!file && fd >= 0) ::close(fd);
    return file;
}

// Sleeps until the frames written so far are due by the clock.
class Pacer {
public:
    void Advance(std::size_t frames) {
        if (!m_started) {
            clock_gettime(CLOCK_MONOTONIC, &m_start);
            m_started = true;
            m_written = 0;
        }
        m_written += frames;
        std::uint64_t ns = m_written * 1000000000ull / kOutputRate;
        timespec due = m_start;
        due.tv_sec += time_t(ns / 1000000000ull);
        due.tv_nsec += long(ns % 1000000000ull);
        if (due.tv_nsec >= 1000000000L) {
            due.tv_sec += 1;
            due.tv_nsec -= 1000000000L;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {}
    }
    // After an idle stretch the clock starts anew.
    void Restart() { m_started = false; }

private:
    bool m_started = false;
    timespec m_start{};
    std::uint64_t m_written = 0;
};

class NullSink : public Sink {
public:
    void Write(const std::int16_t*, std::size_t count) override { m_pacer.Advance(count); }
    void Idle(std::size_t) override { m_pacer.Restart(); }

private:
    Pacer m_pacer;
};

class WavFileSink : public Sink {
public:
    explicit WavFileSink(std::FILE* file) : m_file(file) { WriteHeader(); }
    ~WavFileSink() override { std::fclose(m_file); }

    void Write(const std::int16_t* frames, std::size_t count) override {
        Append(frames, count);
        m_pacer.Advance(count);
    }

    void Idle(std::size_t frames) override {
        static const std::int16_t kSilence[2 * 1024] = {};
        std::size_t left = frames < kMaxIdleFrames ? frames : kMaxIdleFrames;
        while (left > 0) {
            std::size_t n = left < 1024 ? left : 1024;
            Append(kSilence, n);
            left -= n;
        }
        m_pacer.Restart();
    }

private:
    void Append(const std::int16_t* frames, std::size_t count) {
        if (m_framesWritten + count > kMaxCaptureFrames) return;
        std::fseek(m_file, 0, SEEK_END);
        std::fwrite(frames, sizeof(std::int16_t) * kOutputChannels, count, m_file);
        m_framesWritten += count;
        WriteHeader();
    }

    // The sizes are kept current, so the file is a whole WAV at any time.
    void WriteHeader() {
        std::uint32_t data = std::uint32_t(m_framesWritten * kOutputChannels * 2);
        std::uint8_t h[44];
        auto put32 = [&h](int at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) h[at + i] = std::uint8_t(v >> (8 * i));
        };
        auto put16 = [&h](int at, std::uint16_t v) {
            h[at] = std::uint8_t(v);
            h[at + 1] = std::uint8_t(v >> 8);
        };
        std::memcpy(h, "RIFF", 4);
        put32(4, data + 36);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        put32(16, 16);
        put16(20, 1);
        put16(22, kOutputChannels);
        put32(24, kOutputRate);
        put32(28, kOutputRate * kOutputChannels * 2);
        put16(32, kOutputChannels * 2);
        put16(34, 16);
        std::memcpy(h + 36, "data", 4);
        put32(40, data);
        std::fseek(m_file, 0, SEEK_SET);
        std::fwrite(h, 1, sizeof h, m_file);
        std::fflush(m_file);
    }

    std::FILE* m_file;
    std::uint64_t m_framesWritten = 0;
    Pacer m_pacer;
};

// The library's own messages would go to standard error; the open's
// result is logged instead.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

class AlsaSink : public Sink {
public:
    explicit AlsaSink(snd_pcm_t* pcm) : m_pcm(pcm) {}
    ~AlsaSink() override {
        snd_pcm_drain(m_pcm);
        snd_pcm_close(m_pcm);
    }

    void Write(const std::int16_t* frames, std::size_t count) override {
        while (count > 0) {
            snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, frames, count);
            if (n < 0) {
                // An underrun after idle time or a suspend: recover once,
                // drop the period when that fails.
                if (snd_pcm_recover(m_pcm, int(n), 1) < 0) return;
                continue;
            }
            frames += std::size_t(n) * kOutputChannels;
            count -= std::size_t(n);
        }
    }
    void Idle(std::size_t) override {}

    static snd_pcm_t* Open(const std::string& device) {
        snd_lib_error_set_handler(QuietAlsaErrors);
        snd_pcm_t* pcm = nullptr;
        const char* name = device.empty() ? "default" : device.c_str();
        if (snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, 0) < 0) return nullptr;
        if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, kOutputChannels, kOutputRate,
                               1, kAlsaLatencyUs) < 0) {
            snd_pcm_close(pcm);
            return nullptr;
        }
        return pcm;
    }

private:
    snd_pcm_t* m_pcm;
};

}  // namespace

OutputSettings OutputSettings::FromSettings() {
    OutputSettings settings;
    const std::string& text = Aurelis::GetLauncherSettings().soundOutput;
    if (text == "null") {
        settings.sink = Sink::kNull;
    } else if (text.rfind("wav:", 0) == 0) {
        settings.sink = Sink::kWavFile;
        settings.target = text.substr(4);
    } else if (text.rfind("alsa:", 0) == 0) {
        settings.target = text.substr(5);
    }
    return settings;
}

std::unique_ptr<Sink> MakeSink(const OutputSettings& settings) {
    switch (settings.sink) {
        case OutputSettings::Sink::kWavFile:
            if (std::FILE* file = OpenCaptureFile(settings.target)) return std::unique_ptr<Sink>(new WavFileSink(file));
            UiLog("Sound capture file %s cannot be written; sound is dropped\n", settings.target.c_str());
            break;
        case OutputSettings::Sink::kAlsa:
            if (snd_pcm_t* pcm = AlsaSink::Open(settings.target)) return std::unique_ptr<Sink>(new AlsaSink(pcm));
            UiLog("No sound device could be opened; sound is dropped\n");
            break;
        case OutputSettings::Sink::kNull: break;
    }
    return std::unique_ptr<Sink>(new NullSink);
}

}  // namespace Sound
}  // namespace Aurelis
