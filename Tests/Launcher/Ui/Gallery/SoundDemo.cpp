// Plays the interface sounds and a stretch of looping music with a fade
// through the sound output the environment chooses (TARNWELL_SOUND_OUTPUT).
#include <QCoreApplication>
#include <QResource>

#include <chrono>
#include <thread>

#include "Launcher/Ui/Sound/SoundOutput.h"
#include "Launcher/Ui/Sound/SoundPlayer.h"
#include "Launcher/Ui/Support/UiContext.h"

namespace {
void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Aurelis::RegisterSkinRoot(QStringLiteral("/TestSkin"));
    for (const char* sound : {":Startup.wav", ":Hover.wav", ":PageLink.wav", ":BeginInstall.wav"}) {
        Aurelis::SoundPlayer::Play(QLatin1String(sound), 100);
        Wait(300);
    }
    const QString music = QStringLiteral(":slideshow/InstallLoop.ogg");
    Aurelis::SoundPlayer::PlayEx(music, true, 0, 500, 0, 1000, 0, 80, 0);
    Wait(2000);
    Aurelis::SoundPlayer::Stop(music);
    // The fade lasts 1 s; the rest lets a loaded machine's mixing catch up,
    // so the capture ends in silence.
    Wait(2500);
    Aurelis::SoundPlayer::Shutdown();
    Aurelis::Sound::Output::Instance().Close();
    return 0;
}
