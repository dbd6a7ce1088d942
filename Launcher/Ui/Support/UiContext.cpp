#include "Launcher/Ui/Support/UiContext.h"

#include "Launcher/Ui/Support/UiLog.h"
#include "Tarnwell/Sys/Process/Process.h"

namespace Aurelis {

UiContext& CurrentUiContext() {
    static UiContext context;
    return context;
}

QWidget* GetMainWindow() { return CurrentUiContext().mainWindow; }
QString GetProductTitle() { return CurrentUiContext().productTitle; }

bool OpenExternalUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
                           scheme != QLatin1String("mailto"))) {
        UiLog("Link not opened (scheme \"%s\" is not allowed)\n", scheme.left(32).toUtf8().constData());
        return false;
    }
    return Tarnwell::Process::OpenURL(url.toString(QUrl::FullyEncoded).toUtf8().constData());
}

}  // namespace Aurelis
