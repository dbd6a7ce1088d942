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
    : QFramelessDialog(Aurelis::GetMainWindow()), m_message(message), m_buttons(buttons) {
    Aurelis::LoadForm(this, QStringLiteral("Prompt"), true);
    m_noButton = findChild<QXPushButton*>(QStringLiteral("noButton"));
    m_yesButton = findChild<QXPushButton*>(QStringLiteral("yesButton"));
    m_frame = findChild<QFrame*>(QStringLiteral("frame"));
    m_textBrowser = findChild<QLabel*>(QStringLiteral("textBrowser"));
    Aurelis::ApplyLocaleStyleSheetRecursive(this);
    // A press on the text starts a drag of the dialog.
    if (m_frame) m_frame->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    if (m_textBrowser) m_textBrowser->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    if (m_noButton) m_noButton->setVisible(buttons & (kNo | kCancel));
    if (m_yesButton) m_yesButton->setVisible(buttons & (kYes | kOk));
    retranslate();
}

void Prompt::retranslate() {
    if (m_textBrowser) {
        m_textBrowser->setText(m_message);
        Aurelis::ElideLabelText(m_textBrowser);
    }
    if ((m_buttons & kCancel) && m_noButton) m_noButton->setText(QCoreApplication::translate("Prompt", "Cancel"));
    if ((m_buttons & kOk) && m_yesButton) m_yesButton->setText(QCoreApplication::translate("Prompt", "Ok"));
    setWindowTitle(Aurelis::UiProductTitle());
}

void Prompt::on_yesButton_clicked() { accept(); }
void Prompt::on_noButton_clicked() { reject(); }

void Prompt::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_C && event->modifiers() == Qt::ControlModifier) {
        if (m_textBrowser) QApplication::clipboard()->setText(m_textBrowser->text());
        return;
    }
    QFramelessDialog::keyPressEvent(event);
}
