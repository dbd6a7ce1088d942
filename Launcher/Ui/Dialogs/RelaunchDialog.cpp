/*
 * Two dialogs built from named forms: one offers or demands a restart, the other lists failed
 * requirements. Each constructor loads its form, looks up the widgets by object name, styles them
 * and then fills in texts, so the lookups depend on that order. A name the form lacks leaves a
 * null pointer, which the methods check for. Buttons reach accept() or reject() through the
 * dialogs' own signals.
 */
#include "Launcher/Ui/Dialogs/RelaunchDialog.h"

#include <QCoreApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <QVariant>

#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Support/UiText.h"
#include "Launcher/Ui/Widgets/FormLoader.h"
#include "Launcher/Ui/Widgets/QXPushButton.h"

namespace {
constexpr int kSystemRequirementsUrl = 0;

void FillTitle(QLabel* label) {
    if (!label) return;
    // Uses up the marker: a later call changes the title only if the label has been given text
    // with %1 again.
    label->setText(label->text().replace(QStringLiteral("%1"), Aurelis::UiProductTitle()));
    Aurelis::WrapLabelText(label);
}
}  // namespace

RelaunchDialog::RelaunchDialog(QWidget* parent) : QFramelessDialog(parent) {
    Aurelis::LoadForm(this, QStringLiteral("RelaunchDialog"), true);
    m_titleBar = findChild<QLabel*>(QStringLiteral("titleBar"));
    m_relaunchButton = findChild<QXPushButton*>(QStringLiteral("relaunchButton"));
    m_skipButton = findChild<QXPushButton*>(QStringLiteral("skipButton"));
    m_criticalText = findChild<QLabel*>(QStringLiteral("criticalText"));
    m_relaunchText = findChild<QLabel*>(QStringLiteral("relaunchText"));
    Aurelis::ApplyLocaleStyleSheetRecursive(this);
    // Presses on the texts fall through to the dialog, so it can be dragged by them too.
    for (QLabel* text : {m_criticalText, m_relaunchText})
        if (text) text->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    retranslate();
    connect(this, SIGNAL(on_relaunchButton_clicked()), this, SLOT(accept()));
    connect(this, SIGNAL(on_skipButton_clicked()), this, SLOT(reject()));
}

void RelaunchDialog::retranslate() {
    FillTitle(m_criticalText);
    FillTitle(m_relaunchText);
}

void RelaunchDialog::setCritical(bool critical) {
    auto tr = [](const char* text) { return QCoreApplication::translate("RelaunchDialog", text); };
    if (m_titleBar) m_titleBar->setText(critical ? tr("Update Required") : tr("Update Available"));
    if (m_relaunchButton) m_relaunchButton->setText(critical ? tr("Restart Launcher") : tr("Restart"));
    if (m_skipButton) m_skipButton->setVisible(!critical);
    if (m_criticalText) m_criticalText->setVisible(critical);
    if (m_relaunchText) m_relaunchText->setVisible(!critical);
    // Taken from the label after it has been set, so the window title and the drawn title agree.
    if (m_titleBar) setWindowTitle(m_titleBar->text());
}

// Neither form can be dismissed with Escape; the mute shortcut is not
// passed on from here.
void RelaunchDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // QDialog would answer Escape with reject(); accepting the event here ends it without
        // closing.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

MinimumSpecificationsDialog::MinimumSpecificationsDialog(bool playable)
    : QFramelessDialog(Aurelis::GetMainWindow()), m_playable(playable) {
    Aurelis::LoadForm(this, QStringLiteral("MinimumSpecificationsDialog"), true);
    m_frame = findChild<QFrame*>(QStringLiteral("frame"));
    m_titleBar = findChild<QLabel*>(QStringLiteral("titleBar"));
    m_requiredLabel = findChild<QLabel*>(QStringLiteral("requiredLabel"));
    m_errorLayout = findChild<QVBoxLayout*>(QStringLiteral("errorLayout"));
    Aurelis::ApplyLocaleStyleSheetRecursive(this);
    if (m_frame) m_frame->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    if (m_requiredLabel) m_requiredLabel->setVisible(m_playable);
    retranslate();
    connect(this, SIGNAL(on_okButton_clicked()), this, SLOT(accept()));
}

void MinimumSpecificationsDialog::addSpecification(const QString& key) {
    QLabel* line = new QLabel(Aurelis::UiMinimumSpecText(key), this);
    // The key travels with the label so retranslate() can look the text up again in the new
    // language.
    line->setProperty("notrText", key);
    line->setAlignment(Qt::AlignHCenter);
    // Index 1 keeps the layout's first item on top: adding A and then B gives first item, B, A.
    if (m_errorLayout) m_errorLayout->insertWidget(1, line, 0);
}

void MinimumSpecificationsDialog::retranslate() {
    if (m_titleBar) {
        // Otherwise the title stays as the form set it.
        if (m_playable)
            m_titleBar->setText(
                QCoreApplication::translate("MinimumSpecificationsDialog", "Below Minimum Specifications"));
        setWindowTitle(m_titleBar->text());
    }
    for (QLabel* label : findChildren<QLabel*>()) {
        const QString key = label->property("notrText").toString();
        // Labels of the form that carry no key read as an empty string and keep their text.
        if (!key.isEmpty()) label->setText(Aurelis::UiMinimumSpecText(key));
    }
}

void MinimumSpecificationsDialog::on_moreInfoButton_clicked() { Aurelis::UiOpenProductUrl(kSystemRequirementsUrl); }
