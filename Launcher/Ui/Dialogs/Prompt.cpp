/*
 * A message box that grows to fit its text. The constructor loads the form, shows the buttons the
 * mask asks for and calls retranslate, which fits the message and sets the captions. FitMessage
 * can run again at no cost, because m_grown remembers how much height it has already added. The
 * original message stays in m_message, apart from the wrapped or shortened text on the label.
 */
#include "Launcher/Ui/Dialogs/Prompt.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopWidget>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>

#include <climits>

#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Support/UiText.h"
#include "Launcher/Ui/Widgets/FormLoader.h"
#include "Launcher/Ui/Widgets/QXPushButton.h"

namespace {

constexpr QChar kBreakOpportunity(0x200B);  // zero-width space: a line may break here

// A word wider than the line would overflow it at both ends of a centred
// label; it may break anywhere instead.
QString BreakWideWords(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList words = text.split(QLatin1Char(' '));
    for (QString& word : words) {
        if (metrics.horizontalAdvance(word) <= width) continue;
        QString broken;
        for (const QChar c : word) {
            broken += c;
            // No break goes between the two halves of a surrogate pair, which would tear one
            // character apart.
            if (!c.isHighSurrogate()) broken += kBreakOpportunity;
        }
        word = broken;
    }
    return words.join(QLatin1Char(' '));
}

}  // namespace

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
    if (m_textBrowser) {
        m_textBrowser->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        // Messages quote keys in angle brackets; they are never markup.
        m_textBrowser->setTextFormat(Qt::PlainText);
    }
    // Two buttons serve four roles: this one is No or Cancel, the other Yes or Ok.
    if (m_noButton) m_noButton->setVisible(buttons & (kNo | kCancel));
    if (m_yesButton) m_yesButton->setVisible(buttons & (kYes | kOk));
    retranslate();
}

void Prompt::retranslate() {
    FitMessage();
    // Just Cancel and Ok are set here; for No and Yes the caption is left alone.
    if ((m_buttons & kCancel) && m_noButton) m_noButton->setText(QCoreApplication::translate("Prompt", "Cancel"));
    if ((m_buttons & kOk) && m_yesButton) m_yesButton->setText(QCoreApplication::translate("Prompt", "Ok"));
    setWindowTitle(Aurelis::UiProductTitle());
}

void Prompt::FitMessage() {
    if (!m_textBrowser) return;
    const QFontMetrics metrics(m_textBrowser->font());
    const int lineWidth = qMax(1, m_textBrowser->width());
    const QString shown = BreakWideWords(m_message, metrics, lineWidth);
    m_textBrowser->setText(shown);
    // Taking off the earlier growth gives the label's height in the form, the fixed base for this
    // run.
    const int textHeight = m_textBrowser->height() - m_grown;
    const int wanted = metrics.boundingRect(QRect(0, 0, lineWidth, INT_MAX), Qt::TextWordWrap, shown).height();
    // The screen height left over once the dialog at its ungrown size is taken off.
    const int room = QApplication::desktop()->availableGeometry(this).height() - (height() - m_grown);
    // With a base of 40, a text of 100 and ample room, the growth is 60. On a second run the label
    // is 100 high, the base is again 40, and the change is 0.
    const int grown = qBound(0, wanted - textHeight, qMax(0, room));
    const int change = grown - m_grown;
    m_grown = grown;
    if (change != 0) {
        m_textBrowser->resize(m_textBrowser->width(), m_textBrowser->height() + change);
        // The buttons move down by the same amount the label, the frame and the dialog grow; a
        // negative change moves them back up.
        for (QWidget* button : {static_cast<QWidget*>(m_yesButton), static_cast<QWidget*>(m_noButton)})
            if (button) button->move(button->x(), button->y() + change);
        if (m_frame) m_frame->resize(m_frame->width(), m_frame->height() + change);
        resize(width(), height() + change);
    }
    // Only a text taller than the screen is still cut.
    Aurelis::ElideLabelText(m_textBrowser);
}

void Prompt::on_yesButton_clicked() { accept(); }
void Prompt::on_noButton_clicked() { reject(); }

void Prompt::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_C && event->modifiers() == Qt::ControlModifier) {
        // Copies the message as it was passed in, without the added break characters or any
        // shortening.
        if (m_textBrowser) QApplication::clipboard()->setText(m_message);
        return;
    }
    QFramelessDialog::keyPressEvent(event);
}
