/*
 * Loads a .ui form from the resources into a host widget and wires it up. LoadForm reads the file
 * with QXUiLoader, which makes the launcher's own widget classes by name and leaves the others to
 * Qt. It then sizes the host to the form, connects the host's slots and, with adopt, moves the
 * form's widgets up to the host; the focus policies are set last.
 */
#include "Launcher/Ui/Widgets/FormLoader.h"

#include <QFile>
#include <QMetaObject>
#include <QWidget>

#include "Launcher/Ui/Effects/QTransparentLabel.h"
#include "Launcher/Ui/Progress/PulsingProgressBar.h"
#include "Launcher/Ui/Support/UiLog.h"
#include "Launcher/Ui/Widgets/QXPushButton.h"
#include "Launcher/Ui/Widgets/QXWebView.h"

// Makes the loaded forms retranslate their own texts on a language change.
QXUiLoader::QXUiLoader(QObject* parent) : QUiLoader(parent) { setLanguageChangeEnabled(true); }

QWidget* QXUiLoader::createWidget(const QString& className, QWidget* parent, const QString& name) {
    QWidget* widget = nullptr;
    if (className == QLatin1String("QXPushButton")) {
        widget = new QXPushButton(parent);
    } else if (className == QLatin1String("QXWebView")) {
        widget = new QXWebView(parent);
    } else if (className == QLatin1String("PulsingProgressBar")) {
        widget = new PulsingProgressBar(parent);
    } else if (className == QLatin1String("QTransparentLabel")) {
        widget = new QTransparentLabel(parent);
    } else {
        return QUiLoader::createWidget(className, parent, name);
    }
    // connectSlotsByName and findChild go by object names, so the widgets made here need theirs
    // set explicitly.
    widget->setObjectName(name);
    return widget;
}

namespace Aurelis {

namespace {
void ClearFocus(QWidget* top) {
    for (QWidget* widget : top->findChildren<QWidget*>()) widget->setFocusPolicy(Qt::NoFocus);
}
}  // namespace

QWidget* LoadForm(QWidget* host, const QString& formName, bool adopt) {
    if (!host) return nullptr;
    QXUiLoader loader;
    QFile file(QLatin1Char(':') + formName + QStringLiteral(".ui"));
    if (!file.open(QIODevice::ReadOnly)) {
        UiLog("Form %s cannot be opened\n", formName.toUtf8().constData());
        return nullptr;
    }
    QWidget* root = loader.load(&file, host);
    file.close();
    if (!root) {
        UiLog("Form %s cannot be loaded\n", formName.toUtf8().constData());
        return nullptr;
    }
    root->setParent(host);
    host->resize(root->size());
    QMetaObject::connectSlotsByName(host);
    if (adopt) {
        // A copy of the list, because setParent takes each child out of the root's own list while
        // the loop runs.
        const QObjectList children = root->children();
        for (QObject* child : children) {
            QWidget* widget = qobject_cast<QWidget*>(child);
            // Children that are not widgets, such as the form's layout, stay with the root.
            if (!widget) continue;
            // A new parent hides a widget; one the form showed stays shown.
            const bool hidden = widget->isHidden();
            widget->setParent(host);
            widget->setVisible(!hidden);
        }
        host->setSizePolicy(root->sizePolicy());
        host->setWindowModality(root->windowModality());
        host->setStyleSheet(root->styleSheet());
    }
    ClearFocus(root);
    ClearFocus(host);
    // Comes after ClearFocus: with focus off in the widgets below, the host is the one to receive
    // the keys.
    host->setFocusPolicy(Qt::StrongFocus);
    return root;
}

}  // namespace Aurelis
