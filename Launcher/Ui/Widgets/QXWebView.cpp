/*
 * Opens pages through ResolvedUrl and filters context menu and key events before the base class
 * handles them.
 */
#include "Launcher/Ui/Widgets/QXWebView.h"

#include <QKeyEvent>
#include <QWebPage>

QXWebView::QXWebView(QWidget* parent) : QWebView(parent) { setAcceptDrops(false); }

// Only the scheme is filled in; the path and the rest of the URL stay as given.
QUrl QXWebView::ResolvedUrl(const QUrl& url) {
    if (!url.scheme().isEmpty()) return url;
    QUrl resource = url;
    resource.setScheme(QStringLiteral("qrc"));
    return resource;
}

void QXWebView::LoadUrl(const QUrl& url) { load(ResolvedUrl(url)); }

bool QXWebView::event(QEvent* event) {
    if (event->type() == QEvent::ContextMenu && contextMenuPolicy() == Qt::NoContextMenu) {
        // Accepted and stopped here, so the event does not travel on to the parent widget.
        event->accept();
        return true;
    }
    return QWebView::event(event);
}

void QXWebView::keyPressEvent(QKeyEvent* event) {
    const bool control = event->modifiers() & Qt::ControlModifier;
    if (control && event->key() == Qt::Key_C) {
        triggerPageAction(QWebPage::Copy);
    } else if (control && event->key() == Qt::Key_A) {
        triggerPageAction(QWebPage::SelectAll);
    } else if (event->key() == Qt::Key_Tab) {
        event->accept();
    } else {
        QWebView::keyPressEvent(event);
    }
}
