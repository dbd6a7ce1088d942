/*
 * Stands in for what a system window frame would do: the left button drags the window, and its
 * release brings it back on screen. Events pass through event() first, so a language change
 * reaches the virtual retranslate() of the derived dialog before QDialog handles anything.
 * Resizing can turn a modeless dialog into a parentless window, and setVisible() sets the icon and
 * takes a snapshot once the window is up.
 */
#include "Launcher/Ui/Dialogs/QFramelessDialog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>

#include "Launcher/Ui/Support/Snapshots.h"
#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Support/UiText.h"

QFramelessDialog::QFramelessDialog(QWidget* parent)
    : QDialog(parent ? parent : Aurelis::GetMainWindow(), Qt::Dialog | Qt::FramelessWindowHint) {
    setProperty("cssLocale", QLocale::system().name());
    setAttribute(Qt::WA_TranslucentBackground, true);
}

void QFramelessDialog::retranslate() {}

bool QFramelessDialog::event(QEvent* event) {
    if (Aurelis::HandleLanguageEvent(this, event, [this] { retranslate(); })) return true;
    return QDialog::event(event);
}

void QFramelessDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Keeps the grab point relative to the frame's corner, so subtracting it from the cursor
        // in mouseMoveEvent() moves the window without a jump.
        m_dragOffset = event->globalPos() - frameGeometry().topLeft();
        m_dragging = true;
    }
    QDialog::mousePressEvent(event);
}

void QFramelessDialog::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) && m_dragging && isActiveWindow()) move(event->globalPos() - m_dragOffset);
    QDialog::mouseMoveEvent(event);
}

void QFramelessDialog::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        Aurelis::KeepWidgetOnScreen(this);
        m_dragging = false;
    }
    QDialog::mouseReleaseEvent(event);
}

// A dialog shown without blocking becomes its own window, centred over the
// main window, on its first resize. A dialog never shown is left alone: the
// main window's own showing hands its children their first resize too.
void QFramelessDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    QWidget* parent = parentWidget();
    if (!parent || isHidden() || windowModality() != Qt::NonModal) return;
    const QRect over = parent->window()->frameGeometry();
    // A main window 1000 px wide at x 200 and a dialog of 400 px give 699 - 199, so the dialog
    // starts at x 500.
    const QPoint topLeft = over.center() - rect().center();
    const Qt::WindowFlags flags = windowFlags();
    // setParent() hides the widget, hence the show() below; with the parent gone, later resizes
    // return early above.
    setParent(nullptr, flags);
    move(topLeft);
    show();
}

void QFramelessDialog::keyPressEvent(QKeyEvent* event) {
    QWidget* mainWindow = Aurelis::GetMainWindow();
    if (mainWindow && Aurelis::HasMetaModifier(event) && (event->key() == Qt::Key_M || event->key() == Qt::Key_S)) {
        QKeyEvent forwarded(QEvent::KeyPress, event->key(), event->modifiers(), event->text());
        QCoreApplication::sendEvent(mainWindow, &forwarded);
        return;
    }
    QDialog::keyPressEvent(event);
}

void QFramelessDialog::setVisible(bool visible) {
    QDialog::setVisible(visible);
    const QString icon = Aurelis::CurrentUiContext().productIconPath;
    if (visible && !icon.isEmpty()) setWindowIcon(QIcon(icon));
    if (visible) Aurelis::SaveSnapshot(this);
}
