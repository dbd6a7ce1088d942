// Tells the player that a launcher update is installed and the launcher
// must (critical) or may restart.
#pragma once

#include "Launcher/Ui/Dialogs/QFramelessDialog.h"

class QLabel;
class QXPushButton;

class RelaunchDialog : public QFramelessDialog {
    Q_OBJECT
public:
    explicit RelaunchDialog(QWidget* parent);
    void setCritical(bool critical);
    void retranslate() override;

signals:
    void on_relaunchButton_clicked();
    void on_skipButton_clicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* m_titleBar = nullptr;
    QXPushButton* m_relaunchButton = nullptr;
    QXPushButton* m_skipButton = nullptr;
    QLabel* m_criticalText = nullptr;
    QLabel* m_relaunchText = nullptr;
};

// The ways the machine falls below the game's minimum specifications, one
// line per text key, newest first.
class MinimumSpecificationsDialog : public QFramelessDialog {
    Q_OBJECT
public:
    explicit MinimumSpecificationsDialog(bool playable);
    void addSpecification(const QString& key);
    void retranslate() override;

signals:
    void on_okButton_clicked();

private slots:
    void on_moreInfoButton_clicked();

private:
    class QFrame* m_frame = nullptr;
    QLabel* m_titleBar = nullptr;
    QLabel* m_requiredLabel = nullptr;
    class QVBoxLayout* m_errorLayout = nullptr;
    bool m_playable;
};
