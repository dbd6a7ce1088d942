// What the windows need to know of the running launcher: the main window,
// the current product's locale, title and icon. The application layer
// completes this with the product registry later and sets these values; the
// windows read them here.
#pragma once

#include <QString>
#include <QUrl>

class QWidget;

namespace Aurelis {

struct UiContext {
    QWidget* mainWindow = nullptr;  // default parent of the frameless dialogs
    QString selectedLocale;         // "enUS", "trTR", ...
    QString productTitle;           // translated; the window title of dialogs
    QString productIconPath;
};

UiContext& CurrentUiContext();

QWidget* GetMainWindow();
QString GetProductTitle();

// Makes ":Name" resource paths resolve inside the skin's root folder of the
// resource tree (an absolute resource path such as "/ProductSkin").
void RegisterSkinRoot(const QString& root);

// Opens a link from outside content in the user's browser or mail program,
// but only for http, https and mailto; anything else is logged and ignored.
// The URL goes to the opener as one argument, never through a shell.
bool OpenExternalUrl(const QUrl& url);

}  // namespace Aurelis
