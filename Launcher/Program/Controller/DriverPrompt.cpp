/*
 * Shows the hardware check's warning as a modal prompt and turns the answer into going on or
 * stopping. A verdict without a warning text raises no prompt and lets play go on.
 */
#include "Launcher/Program/Controller/DriverPrompt.h"

#include <QDialog>
#include <QString>
#include <QUrl>

#include "Launcher/Ui/Dialogs/Prompt.h"
#include "Launcher/Ui/Support/UiContext.h"
#include "Shared/Shared/Util/OSVersion.h"

namespace Aurelis {
namespace DriverCheck {

bool ConfirmWithUser(const VideoDevice& device, const Game& game) {
    const QString message = WarningText(device, QString::fromStdString(Shared::OSVersion::CurrentString()));
    if (message.isEmpty()) return true;
    Prompt prompt(message, WarningAsksQuestion(device) ? Prompt::kYes | Prompt::kNo : Prompt::kOk);
    // Stays true unless the prompt is accepted, so turning down the offer to open the address is
    // what lets play continue.
    bool play = true;
    if (prompt.exec() == QDialog::Accepted) {
        // The address comes from the publisher's table: http and https only.
        OpenExternalUrl(QUrl(QString::fromStdString(device.address)));
        play = false;
    }
    if (device.code != kUnsupported) MarkWarned(device, game);
    return play;
}

}  // namespace DriverCheck
}  // namespace Aurelis
