#include <QFile>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Launcher/Ui/Media/OggMediaStream.h"
#include "SoundCapture.h"

using Aurelis::SoundPlayer;
using LauncherUiTest::SoundCapture;

namespace {
const QString kHover = QStringLiteral(":Hover.wav");
const QString kMusic = QStringLiteral(":slideshow/InstallLoop.ogg");
constexpr double kLoud = 0.02;
constexpr double kSilent = 0.001;
}  // namespace

TEST(SoundPlayer, KindsComeFromTheExtensionInAnyCase) {
    struct Case {
        const char* name;
        Aurelis::SoundKind kind;
    } cases[] = {{":Hover.wav", Aurelis::SoundKind::kWav}, {":HOVER.WAV", Aurelis::SoundKind::kWav},
                 {":a.Ogg", Aurelis::SoundKind::kOgg},     {":a.oga", Aurelis::SoundKind::kOgg},
                 {":a.mp3", Aurelis::SoundKind::kNone},    {":dir.wav/a", Aurelis::SoundKind::kNone}};
    for (const Case& c : cases) EXPECT_EQ(SoundPlayer::SoundKindOf(QString::fromLatin1(c.name)), c.kind) << c.name;
}

// Only Hover.ogg is in the resources: the WAV is made from it.
TEST_F(SoundCapture, AWavSoundMadeFromItsOggIsHeardAndPlaysAgainOnItsChannel) {
    SoundPlayer::Play(kHover, 100);
    Wait(0.45);
    SoundPlayer::Play(QStringLiteral(":HOVER.wav"), 100);  // the same sound by name
    Wait(0.45);
    EXPECT_EQ(SoundPlayer::OpenChannelCount(), 1u);
    SoundPlayer::Play(QStringLiteral(":Missing.wav"), 100);
    SoundPlayer::Stop(QStringLiteral(":NeverPlayed.wav"));
    Finish();
    EXPECT_GT(Peak(0.0, 0.3), kLoud);
    EXPECT_GT(Peak(0.45, 0.3), kLoud);
}

// A switch of output mid-sound keeps the player's channels: the sound plays
// on the new output from the channel it had (run under AddressSanitizer).
TEST_F(SoundCapture, SoundsMadeBeforeTheOutputIsReopenedPlayOnTheNewOne) {
    SoundPlayer::Play(kHover, 100);
    Wait(0.05);
    Reopen();
    EXPECT_EQ(SoundPlayer::OpenChannelCount(), 1u);
    SoundPlayer::Play(kHover, 100);
    Wait(0.45);
    EXPECT_EQ(SoundPlayer::OpenChannelCount(), 1u);  // quieted by the switch, so reused
    Aurelis::Sound::Output::Instance().Close();
    SoundPlayer::Play(kHover, 100);  // refused while closed, no harm
    Finish();
    EXPECT_GT(Peak(0.0, 0.3), kLoud);
}

// Overlapping hover sounds share a few channels instead of opening new ones.
TEST_F(SoundCapture, RapidOneShotPlaysReuseIdleChannels) {
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 40; ++i) {
            SoundPlayer::Play(kHover, 100);
            Wait(0.005);
        }
        Wait(0.4);
    }
    EXPECT_LE(SoundPlayer::OpenChannelCount(), 9u);
    Finish();
    EXPECT_GT(Peak(0.0, 0.2), kLoud);
}

// Finished Ogg plays leave their slots to new sounds. Sixteen distinct Ogg
// sounds fill the player's table; a WAV play finds no slot until one of
// them has ended, so it is asked again until it is heard. The Ogg sounds
// play at volume 0: whatever the capture hears is the WAV, however late a
// loaded machine runs the plays.
TEST_F(SoundCapture, FinishedOggPlaysFreeTheirSlots) {
    const char* names[] = {"Startup",       "Eula",         "BeginInstall", "PlayButton", "BuildOptimized",
                           "InstallFailed", "ExternalLink", "Hover",        "PageLink"};
    constexpr int kTableSlots = 16;
    for (int i = 0; i < kTableSlots; ++i) {
        const QString copy = QString::fromStdString(m_dir / ("sound" + std::to_string(i) + ".ogg"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(":%1.ogg").arg(QLatin1String(names[i % 9])), copy));
        SoundPlayer::Play(copy, 0);
    }
    const auto heard = [this] {
        if (Loudest() > kLoud) return true;
        SoundPlayer::Play(QStringLiteral(":PageLink.wav"), 100);
        return false;
    };
    EXPECT_TRUE(TestSupport::Eventually(heard, std::chrono::seconds(30)));
}

TEST_F(SoundCapture, StoppingLoopingMusicFadesItToSilence) {
    SoundPlayer::PlayEx(kMusic, true, 0, 0, 0, 1000, 50, 50, 0);
    Wait(1.5);
    const double stop = Since();
    SoundPlayer::Stop(kMusic);
    const double stopped = Since();
    EXPECT_GE(stopped - stop, 0.45);  // the music was playing: all ten pauses
    EXPECT_LT(stopped - stop, 1.0);
    Wait(1.7);
    Finish();
    EXPECT_GT(Peak(0.3, 1.0), kLoud);
    EXPECT_GT(Peak(stopped + 0.1, 0.2), kLoud);  // still fading
    EXPECT_LT(Peak(stopped + 1.25, 0.35), kSilent);
}

TEST_F(SoundCapture, MuteSilencesMusicAtOnceAndUnmuteRestoresIt) {
    SoundPlayer::PlayEx(kMusic, true, 0, 0, 0, 0, 100, 100, 100);
    Wait(0.8);
    const double muted = Since();
    SoundPlayer::ToggleMute();
    EXPECT_TRUE(SoundPlayer::IsMuted());
    SoundPlayer::Play(kHover, 100);  // new plays follow the flag
    Wait(0.5);
    const double unmuted = Since();
    SoundPlayer::ToggleMute();
    EXPECT_FALSE(SoundPlayer::IsMuted());
    Wait(0.5);
    Finish();
    EXPECT_GT(Peak(0.3, 0.4), kLoud);
    EXPECT_LT(Peak(muted + 0.06, 0.38), kSilent);
    EXPECT_GT(Peak(unmuted + 0.15, 0.3), kLoud);
}

// The feeder reads the stream it belongs to: rewinds, stops and the delete
// from other threads must wait for it (run under AddressSanitizer).
TEST_F(SoundCapture, StopsRewindsAndCloseWhilePlayingAreClean) {
    std::unique_ptr<Aurelis::OggMediaStream> stream(Aurelis::OggMediaStream::Create(kMusic));
    ASSERT_TRUE(stream);
    stream->SetLoop(true);
    std::atomic<bool> done{false};
    std::thread pumper([&] {
        while (!done) {
            stream->Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int i = 0; i < 60; ++i) {
        if (i % 3 == 0) stream->Rewind();
        if (i % 7 == 0) stream->StopAudio();
        if (i % 11 == 0) stream->SetVolume(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 5));
    }
    done = true;
    pumper.join();
    stream->Rewind();
    stream->Pump();
    stream.reset();  // while its output still plays

    for (int i = 0; i < 2; ++i) {
        SoundPlayer::PlayEx(kMusic, true, 0, 0, 0, 50, 80, 80, 0);
        Wait(0.05 * i);
        SoundPlayer::Stop(kMusic);
    }
}
