/*
 * Saves a PNG of a widget shortly after the call, and does nothing when no snapshot folder is set.
 * SaveSnapshot starts a one-shot timer whose callback creates the folder if needed and names the
 * file after the widget's class, so a later widget of the same class overwrites the earlier
 * picture.
 */
#include "Launcher/Ui/Support/Snapshots.h"

#include <QDir>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

#include "Launcher/App/Common/LauncherSettings.h"

namespace Aurelis {

namespace {

// Read once: a setting of the run.
const QString& SnapshotFolder() {
    static const QString folder = QString::fromLocal8Bit(GetLauncherSettings().snapshotDir.c_str());
    return folder;
}

QString ClassName(const QWidget* widget) {
    const QString name = QString::fromLatin1(widget->metaObject()->className());
    // "Aurelis::Prompt" has its last "::" at 7, so the name from 9 on is "Prompt".
    const int colons = name.lastIndexOf(QStringLiteral("::"));
    return colons < 0 ? name : name.mid(colons + 2);
}

}  // namespace

// Taken once the widget has been laid out and painted.
void SaveSnapshot(QWidget* widget) {
    if (!widget || SnapshotFolder().isEmpty()) return;
    QPointer<QWidget> target(widget);
    // With the widget as its context, the callback is dropped if the widget is destroyed first.
    QTimer::singleShot(100, widget, [target] {
        if (!target || !target->isVisible()) return;
        QDir folder(SnapshotFolder());
        if (!folder.mkpath(QStringLiteral("."))) return;
        target->grab().save(folder.filePath(ClassName(target) + QStringLiteral(".png")));
    });
}

}  // namespace Aurelis
