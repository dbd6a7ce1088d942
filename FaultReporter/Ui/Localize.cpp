/*
 * Rewrites the texts of a widget tree in place, parent before children. Each widget gets the steps
 * common to all kinds, then at most one branch chosen by its class, and its text passes through
 * Expand, which calls the localization library only for marked text.
 */
#include "FaultReporter/Ui/Localize.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>

#include "FaultReporter/Locale/Localization.h"

namespace FaultReporter {
namespace {

// Text without a marker comes back unchanged, so a repeated walk leaves plain text as it is.
QString Expand(const QString& text) {
    if (!text.contains("@{")) return text;
    return QString::fromStdString(ExpandLocalizedString(text.toStdString()));
}

}  // namespace

void localizeView(QWidget* view) {
    if (!view) return;
    if (!view->toolTip().isEmpty()) view->setToolTip(Expand(view->toolTip()));
    if (view->isWindow()) view->setWindowTitle(Expand(view->windowTitle()));
    if (auto* button = qobject_cast<QAbstractButton*>(view)) {
        button->setText(Expand(button->text()));
    } else if (auto* tabs = qobject_cast<QTabWidget*>(view)) {
        for (int i = 0; i < tabs->count(); ++i) tabs->setTabText(i, Expand(tabs->tabText(i)));
    } else if (auto* table = qobject_cast<QTableWidget*>(view)) {
        for (int i = 0; i < table->columnCount(); ++i)
            if (QTableWidgetItem* item = table->horizontalHeaderItem(i)) item->setText(Expand(item->text()));
    } else if (auto* label = qobject_cast<QLabel*>(view)) {
        // A label showing a picture is left alone, because setText would clear its pixmap.
        if (label->pixmap(Qt::ReturnByValue).isNull()) label->setText(Expand(label->text()));
    } else if (auto* line = qobject_cast<QLineEdit*>(view)) {
        line->setText(Expand(line->text()));
        line->setPlaceholderText(Expand(line->placeholderText()));
    } else if (auto* group = qobject_cast<QGroupBox*>(view)) {
        group->setTitle(Expand(group->title()));
    }
    // An absent property reads as an invalid QVariant; the check keeps it from being created on
    // other widgets.
    QVariant placeholder = view->property("placeholderString");
    if (placeholder.isValid()) view->setProperty("placeholderString", Expand(placeholder.toString()));
    // Children also include layouts and other non-widget objects, which the cast filters out.
    for (QObject* child : view->children())
        if (auto* widget = qobject_cast<QWidget*>(child)) localizeView(widget);
}

}  // namespace FaultReporter
