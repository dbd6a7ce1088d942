// The launcher's application object: a Qt application that knows whether
// another launcher of this user runs, hands that one a message and brings
// its own activation window forward when a later launcher writes to it.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace Aurelis {
class QtLocalPeer;
}

class QtSingleApplication : public QApplication {
    Q_OBJECT

public:
    QtSingleApplication(const QString& appId, int& argc, char** argv, const QString& instanceTag);

    bool isRunning();
    QString sendMessage(const QString& message, int timeoutMs = 5000);
    void setActivationWindow(QWidget* window, bool activateOnMessage = true);
    QWidget* activationWindow() const { return m_window; }
    Aurelis::QtLocalPeer* peer() const { return m_peer; }

public slots:
    void activateWindow();

signals:
    void messageReceived(const QString& message);

private:
    Aurelis::QtLocalPeer* m_peer = nullptr;
    QPointer<QWidget> m_window;
};
