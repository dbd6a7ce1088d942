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
    QLabel* titleBar_ = nullptr;
    QXPushButton* relaunchButton_ = nullptr;
    QXPushButton* skipButton_ = nullptr;
    QLabel* criticalText_ = nullptr;
    QLabel* relaunchText_ = nullptr;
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
    class QFrame* frame_ = nullptr;
    QLabel* titleBar_ = nullptr;
    QLabel* requiredLabel_ = nullptr;
    class QVBoxLayout* errorLayout_ = nullptr;
    bool playable_;
};
