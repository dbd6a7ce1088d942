/*
 * Holds the one UiContext the windows read, with short accessors over it and the way out to
 * external links. The context starts with defaults on first use, so the lookups allow for
 * callbacks that are not set. Product links go from UiProductUrl through OpenExternalUrl and so
 * pass its scheme check too.
 */
#include "Launcher/Ui/Support/UiContext.h"

#include <QResource>

#include "Launcher/Ui/Support/UiLog.h"
#include "Tarnwell/Sys/Process/Process.h"

namespace Aurelis {

UiContext& CurrentUiContext() {
    static UiContext context;
    return context;
}

QWidget* GetMainWindow() { return CurrentUiContext().mainWindow; }
QString UiProductTitle() { return CurrentUiContext().productTitle; }

QString UiMinimumSpecText(const QString& key) {
    const UiContext& context = CurrentUiContext();
    return context.minimumSpecText ? context.minimumSpecText(key) : key;
}

QString UiProductUrl(int index) {
    const UiContext& context = CurrentUiContext();
    return context.productUrl ? context.productUrl(index) : QString();
}

void UiOpenProductUrl(int index) {
    const QString url = UiProductUrl(index);
    // An empty URL, as when no lookup is set, stops here without the log line OpenExternalUrl
    // would write.
    if (!url.isEmpty()) OpenExternalUrl(QUrl(url));
}

// Form names carry no prefix (":Prompt.ui"), which only the resource
// search path resolves; QDir's search paths would need a "name:" prefix.
void RegisterSkinRoot(const QString& root) {
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QResource::addSearchPath(root);
    QT_WARNING_POP
}

bool OpenExternalUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto"))) {
        // Only the scheme is logged, cut to 32 characters, so the rest of the link stays out of
        // the log.
        UiLog("Link not opened (scheme \"%s\" is not allowed)\n", scheme.left(32).toUtf8().constData());
        return false;
    }
    return Tarnwell::Process::OpenURL(url.toString(QUrl::FullyEncoded).toUtf8().constData());
}

}  // namespace Aurelis
