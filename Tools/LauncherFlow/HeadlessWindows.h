// The windows' part of the launcher's flow without any window: each state's
// announcement is answered with the call the windows would make, the player
// always goes on to play, and every message is logged.
#pragma once

#include <QObject>
#include <QString>

#include "Launcher/App/Flow/FlowController.h"

namespace LauncherFlow {

class HeadlessWindows : public QObject {
    Q_OBJECT

public:
    explicit HeadlessWindows(Aurelis::FlowController& flow);
    // Whether a message ended the flow or the game could not be played.
    bool Failed() const { return m_failed; }

private slots:
    void OnConfigAgent();
    void OnFatalError(QString message);
    void OnError(QString message);
    void OnNothingToPlay();
    void OnRelaunchNeeded(bool critical);

private:
    Aurelis::FlowController& m_flow;
    bool m_failed = false;
};

}  // namespace LauncherFlow
