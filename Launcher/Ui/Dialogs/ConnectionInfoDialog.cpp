#include "Launcher/Ui/Dialogs/ConnectionInfoDialog.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVariant>

#include "Launcher/Ui/Support/UiText.h"
#include "Launcher/Ui/Widgets/FormLoader.h"

namespace {
const char* const kLineNames[] = {"completed",         "downloaded",        "download_rate",
                                  "local_address",     "public_address",    "p2p_downloaded",
                                  "p2p_download_rate", "direct_downloaded", "direct_download_rate",
                                  "uploaded",          "upload_rate"};

QString Tr(const char* text) { return QCoreApplication::translate("ConnectionInfoDialog", text); }
}  // namespace

ConnectionInfoDialog::ConnectionInfoDialog(QWidget* parent) : QFramelessDialog(parent) {
    Aurelis::LoadForm(this, QStringLiteral("ConnectionInfoDialog"), true);
    for (int i = 0; i < kLineCount; ++i) m_lines[i] = findChild<QLabel*>(QLatin1String(kLineNames[i]));
    m_textLayout = findChild<QWidget*>(QStringLiteral("textLayout"));
    m_titleBar = findChild<QLabel*>(QStringLiteral("titleBar"));
    Aurelis::ApplyLocaleStyleSheetRecursive(this);
    connect(this, SIGNAL(on_okButton_clicked()), this, SLOT(accept()));
    ShowMessage(QString());
    retranslate();
    if (m_textLayout) m_numberStyle = m_textLayout->property("numberStyle").toString();
}

void ConnectionInfoDialog::retranslate() {
    if (m_titleBar) setWindowTitle(m_titleBar->text());
}

void ConnectionInfoDialog::ShowMessage(const QString& text) {
    for (int i = 0; i < kLineCount; ++i)
        if (m_lines[i]) m_lines[i]->setText(i == kCompleted ? text : QString());
}

QString ConnectionInfoDialog::Number(std::int64_t bytes) const {
    return QStringLiteral("<span ") + m_numberStyle + QLatin1Char('>') + Aurelis::FormatByteSize(bytes) +
           QStringLiteral("</span>");
}

void ConnectionInfoDialog::SetInfo(const ConnectionInfo& info) {
    if (info.error) {
        ShowMessage(Tr("Couldn't get download connection information."));
        return;
    }
    if (info.total == 0) {
        ShowMessage(Tr("There is no download in progress."));
        return;
    }
    const QString texts[kLineCount] = {
        Tr("Completed: %1 of %2 (%3%)")
            .arg(Number(std::int64_t(info.completed * double(info.total))), Number(info.total),
                 QString::number(int(info.completed * 100))),
        Tr("Downloaded: %1").arg(Number(info.downloaded)),
        Tr("Download Rate: %1/s").arg(Number(info.downloadRate)),
        Tr("Local Address: %1").arg(info.localAddress),
        Tr("Public Address: %1").arg(info.publicAddress.isEmpty() ? QStringLiteral("---") : info.publicAddress),
        Tr("P2P Downloaded: %1").arg(Number(info.p2pDownloaded)),
        Tr("P2P Download Rate: %1/s").arg(Number(info.p2pDownloadRate)),
        Tr("Direct Downloaded: %1").arg(Number(info.directDownloaded)),
        Tr("Direct Download Rate: %1/s").arg(Number(info.directDownloadRate)),
        Tr("Uploaded: %1").arg(Number(info.uploaded)),
        Tr("Upload Rate: %1/s").arg(Number(info.uploadRate)),
    };
    for (int i = 0; i < kLineCount; ++i)
        if (m_lines[i]) m_lines[i]->setText(texts[i]);
}
