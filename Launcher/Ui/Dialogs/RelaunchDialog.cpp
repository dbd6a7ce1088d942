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
    label->setText(label->text().replace(QStringLiteral("%1"), Aurelis::UiProductTitle()));
    Aurelis::WrapLabelText(label);
}
}  // namespace

RelaunchDialog::RelaunchDialog(QWidget* parent) : QFramelessDialog(parent) {
    Aurelis::LoadForm(this, QStringLiteral("RelaunchDialog"), true);
    titleBar_ = findChild<QLabel*>(QStringLiteral("titleBar"));
    relaunchButton_ = findChild<QXPushButton*>(QStringLiteral("relaunchButton"));
    skipButton_ = findChild<QXPushButton*>(QStringLiteral("skipButton"));
    criticalText_ = findChild<QLabel*>(QStringLiteral("criticalText"));
    relaunchText_ = findChild<QLabel*>(QStringLiteral("relaunchText"));
    Aurelis::ApplyLocaleStyleSheetRecursive(this);
    for (QLabel* text : {criticalText_, relaunchText_})
        if (text) text->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    retranslate();
    connect(this, SIGNAL(on_relaunchButton_clicked()), this, SLOT(accept()));
    connect(this, SIGNAL(on_skipButton_clicked()), this, SLOT(reject()));
}

void RelaunchDialog::retranslate() {
    FillTitle(criticalText_);
    FillTitle(relaunchText_);
}

void RelaunchDialog::setCritical(bool critical) {
    auto tr = [](const char* text) { return QCoreApplication::translate("RelaunchDialog", text); };
    if (titleBar_) titleBar_->setText(critical ? tr("Update Required") : tr("Update Available"));
    if (relaunchButton_) relaunchButton_->setText(critical ? tr("Restart Launcher") : tr("Restart"));
    if (skipButton_) skipButton_->setVisible(!critical);
    if (criticalText_) criticalText_->setVisible(critical);
    if (relaunchText_) relaunchText_->setVisible(!critical);
    if (titleBar_) setWindowTitle(titleBar_->text());
}

// Neither form can be dismissed with Escape; the mute shortcut is not
// passed on from here.
void RelaunchDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

MinimumSpecificationsDialog::MinimumSpecificationsDialog(bool playable)
    : QFramelessDialog(Aurelis::GetMainWindow()), playable_(playable) {
    Aurelis::LoadForm(this, QStringLiteral("MinimumSpecificationsDialog"), true);
    frame_ = findChild<QFrame*>(QStringLiteral("frame"));
    titleBar_ = findChild<QLabel*>(QStringLiteral("titleBar"));
    requiredLabel_ = findChild<QLabel*>(QStringLiteral("requiredLabel"));
    errorLayout_ = findChild<QVBoxLayout*>(QStringLiteral("errorLayout"));
    Aurelis::ApplyLocaleStyleSheetRecursive(this);
    if (frame_) frame_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    if (requiredLabel_) requiredLabel_->setVisible(playable_);
    retranslate();
    connect(this, SIGNAL(on_okButton_clicked()), this, SLOT(accept()));
}

void MinimumSpecificationsDialog::addSpecification(const QString& key) {
    QLabel* line = new QLabel(Aurelis::UiMinimumSpecText(key), this);
    line->setProperty("notrText", key);
    line->setAlignment(Qt::AlignHCenter);
    if (errorLayout_) errorLayout_->insertWidget(1, line, 0);
}

void MinimumSpecificationsDialog::retranslate() {
    if (titleBar_) {
        if (playable_)
            titleBar_->setText(
                QCoreApplication::translate("MinimumSpecificationsDialog", "Below Minimum Specifications"));
        setWindowTitle(titleBar_->text());
    }
    for (QLabel* label : findChildren<QLabel*>()) {
        const QString key = label->property("notrText").toString();
        if (!key.isEmpty()) label->setText(Aurelis::UiMinimumSpecText(key));
    }
}

void MinimumSpecificationsDialog::on_moreInfoButton_clicked() { Aurelis::UiOpenProductUrl(kSystemRequirementsUrl); }
