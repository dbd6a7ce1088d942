/*
 * Ties the Qt application to a local peer that does the work between instances. The running check
 * and outgoing messages pass straight to the peer, and what the peer receives is emitted again as
 * this object's own signal and can also bring the activation window forward.
 */
#include "Launcher/Program/Instance/QtSingleApplication.h"

#include <QWidget>

#include "Launcher/App/Instance/QtLocalPeer.h"

QtSingleApplication::QtSingleApplication(const QString& appId, int& argc, char** argv, const QString& instanceTag)
    : QApplication(argc, argv), m_peer(new Aurelis::QtLocalPeer(this, appId, instanceTag)) {
    connect(m_peer, &Aurelis::QtLocalPeer::messageReceived, this, &QtSingleApplication::messageReceived);
}

bool QtSingleApplication::isRunning() { return m_peer->isClient(); }

QString QtSingleApplication::sendMessage(const QString& message, int timeoutMs) {
    return m_peer->sendMessage(message, timeoutMs);
}

void QtSingleApplication::setActivationWindow(QWidget* window, bool activateOnMessage) {
    m_window = window;
    if (activateOnMessage) {
        // The unique connection keeps a repeated call from raising the window twice for one
        // message.
        connect(m_peer, &Aurelis::QtLocalPeer::messageReceived, this, &QtSingleApplication::activateWindow,
                Qt::UniqueConnection);
    } else {
        disconnect(m_peer, &Aurelis::QtLocalPeer::messageReceived, this, &QtSingleApplication::activateWindow);
    }
}

void QtSingleApplication::activateWindow() {
    if (!m_window) return;
    // Raising alone would leave a minimized window minimized; clearing just that bit keeps a
    // maximized state.
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->raise();
    m_window->activateWindow();
}
