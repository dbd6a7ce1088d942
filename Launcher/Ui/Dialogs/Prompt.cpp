#include "Launcher/Ui/Dialogs/Prompt.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>

#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Support/UiText.h"
#include "Launcher/Ui/Widgets/FormLoader.h"
#include "Launcher/Ui/Widgets/QXPushButton.h"

Prompt::Prompt(const QString& message, int buttons)
    : QFramelessDialog(Aurelis::GetMainWindow()), message_(message), buttons_(buttons) {
    Aurelis::LoadForm(this, QStringLiteral("Prompt"), true);
    noButton_ = findChild<QXPushButton*>(QStringLiteral("noButton"));
    yesButton_ = findChild<QXPushButton*>(QStringLiteral("yesButton"));
    frame_ = findChild<QFrame*>(QStringLiteral("frame"));
    textBrowser_ = findChild<QLabel*>(QStringLiteral("textBrowser"));
    Aurelis::ApplyLocaleStyleSheetRecursive(this);
    // A press on the text starts a drag of the dialog.
    if (frame_) frame_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    if (textBrowser_) textBrowser_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    if (noButton_) noButton_->setVisible(buttons & (kNo | kCancel));
    if (yesButton_) yesButton_->setVisible(buttons & (kYes | kOk));
    retranslate();
}

void Prompt::retranslate() {
    if (textBrowser_) {
        textBrowser_->setText(message_);
        Aurelis::ElideLabelText(textBrowser_);
    }
    if ((buttons_ & kCancel) && noButton_) noButton_->setText(QCoreApplication::translate("Prompt", "Cancel"));
    if ((buttons_ & kOk) && yesButton_) yesButton_->setText(QCoreApplication::translate("Prompt", "Ok"));
    setWindowTitle(Aurelis::UiProductTitle());
}

void Prompt::on_yesButton_clicked() { accept(); }
void Prompt::on_noButton_clicked() { reject(); }

void Prompt::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_C && event->modifiers() == Qt::ControlModifier) {
        if (textBrowser_) QApplication::clipboard()->setText(textBrowser_->text());
        return;
    }
    QFramelessDialog::keyPressEvent(event);
}
