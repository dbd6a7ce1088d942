// Shows the prompt, the staged update panel and the custom buttons on a real
// X display and saves each one's grab() as a PNG into the folder given.
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QLocale>
#include <QThread>
#include <QWidget>

#include <clocale>
#include <cstdlib>

#include "Launcher/Ui/Dialogs/Prompt.h"
#include "Launcher/Ui/Progress/PulsingProgressBar.h"
#include "Launcher/Ui/Progress/UpdateUI.h"
#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Widgets/FormLoader.h"

namespace {

bool Save(QWidget* widget, const QDir& folder, const QString& name) {
    widget->show();
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
    return widget->grab().save(folder.filePath(name + QStringLiteral(".png")));
}

Aurelis::UpdateProgressData Progress() {
    Aurelis::UpdateProgressData data;
    data.SetProgress(0.45);
    data.SetDownloadRate(350000);
    data.SetStage(0, 1000000, 1000000, 0, 0, 0.0);
    data.SetStage(1, 2500000, 1000000, 0, 0, 0.3);
    data.SetStage(2, 4000000, 0, 0, 0, 0.6);
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_FONT_DPI", "96", 1);
    setenv("TARNWELL_SOUND_OUTPUT", "null", 1);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    if (argc < 2) return 2;
    QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) return 2;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    QApplication::setFont(font);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Aurelis::RegisterSkinRoot(QStringLiteral("/TestSkin"));
    Aurelis::CurrentUiContext().productTitle = QStringLiteral("Realm of Embers");

    QWidget mainWindow;
    mainWindow.resize(200, 100);
    Aurelis::CurrentUiContext().mainWindow = &mainWindow;
    bool ok = true;
    {
        Prompt question(QStringLiteral("An update is waiting. Restart the launcher now to apply it?"), 3);
        ok &= Save(&question, folder, QStringLiteral("prompt_yes_no"));
    }
    {
        Prompt error(QStringLiteral("The folder you selected cannot be used. Please select a different folder."), 4);
        ok &= Save(&error, folder, QStringLiteral("prompt_ok"));
    }
    {
        QWidget screen;
        ok &= Aurelis::LoadForm(&screen, QStringLiteral("UpdatePanel"), false) != nullptr;
        PulsingProgressBar* bar = screen.findChild<PulsingProgressBar*>(QStringLiteral("progressBar"));
        ok &= bar != nullptr;
        Aurelis::UpdateUI panel(&screen, bar);
        bar->StopPulsing();
        panel.ShowLabels(true);
        panel.Update(Progress());
        ok &= Save(&screen, folder, QStringLiteral("update_panel"));
    }
    {
        QWidget buttons;
        ok &= Aurelis::LoadForm(&buttons, QStringLiteral("Buttons"), false) != nullptr;
        ok &= Save(&buttons, folder, QStringLiteral("buttons"));
    }
    return ok ? 0 : 1;
}
