// Sound tests listen through the WAV-file sink: the capture's timeline is
// the wall clock's from the moment the output was reopened, and sox reads
// the loudest sample of a stretch of it.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Launcher/Ui/Sound/SoundOutput.h"
#include "Launcher/Ui/Sound/SoundPlayer.h"
#include "Support/TestSupport.h"

namespace LauncherUiTest {

class SoundCapture : public ::testing::Test {
protected:
    // Sounds left by earlier tests of the program must not play into the
    // capture.
    void SetUp() override {
        Aurelis::SoundPlayer::Shutdown();
        Reopen();
    }
    void TearDown() override { Finish(); }

    // Starts the capture afresh on the same file.
    void Reopen() {
        Aurelis::Sound::OutputSettings settings;
        settings.sink = Aurelis::Sound::OutputSettings::Sink::kWavFile;
        settings.target = m_path;
        Aurelis::Sound::Output::Instance().Reopen(settings);
        m_start = std::chrono::steady_clock::now();
    }

    // Everything played so far is in the file once this returns.
    void Finish() {
        Aurelis::SoundPlayer::Shutdown();
        if (Aurelis::SoundPlayer::IsMuted()) Aurelis::SoundPlayer::Unmute();
        Aurelis::Sound::Output::Instance().Close();
    }

    double Since() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count(); }
    static void Wait(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

    // The loudest sample of [from, from + length) seconds, 0 to 1; -1 when
    // sox cannot read the stretch.
    double Peak(double from, double length) const {
        char trim[64];
        std::snprintf(trim, sizeof trim, "trim %.3f %.3f", from, length);
        return Loudest(trim);
    }

    // The loudest sample the capture holds so far (it is a whole WAV file
    // at any time), or of the stretch the sox effect picks.
    double Loudest(const char* effect = "") const {
        char command[1024];
        std::snprintf(command, sizeof command, "sox '%s' -n %s stat 2>&1", m_path.c_str(), effect);
        std::FILE* pipe = popen(command, "r");
        if (!pipe) return -1;
        double peak = -1;
        char line[256];
        while (std::fgets(line, sizeof line, pipe)) std::sscanf(line, "Maximum amplitude: %lf", &peak);
        pclose(pipe);
        return peak;
    }

    TestSupport::TempDir m_dir;
    const std::string m_path = m_dir / "capture.wav";
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace LauncherUiTest
