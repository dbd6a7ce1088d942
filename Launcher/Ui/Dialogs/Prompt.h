// The launcher's message box: a text and one or two buttons, on a frameless
// dialog over the main window. Button bits: 1 yes with the form's text,
// 2 no with the form's text, 4 yes as "Ok", 8 no as "Cancel".
#pragma once

#include <QString>

#include "Launcher/Ui/Dialogs/QFramelessDialog.h"

class QFrame;
class QLabel;
class QXPushButton;

class Prompt : public QFramelessDialog {
    Q_OBJECT
public:
    enum Buttons : int { kYes = 1, kNo = 2, kOk = 4, kCancel = 8 };

    Prompt(const QString& message, int buttons);
    void retranslate() override;

private slots:
    void on_yesButton_clicked();
    void on_noButton_clicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Shows the whole message: words wider than a line are broken, and the
    // dialog grows to the wrapped text's height (up to the screen's).
    void FitMessage();

    QXPushButton* m_yesButton = nullptr;
    QXPushButton* m_noButton = nullptr;
    QFrame* m_frame = nullptr;
    QLabel* m_textBrowser = nullptr;
    QString m_message;
    int m_buttons;
    int m_grown = 0;  // pixels added below the text by the last fit
};
