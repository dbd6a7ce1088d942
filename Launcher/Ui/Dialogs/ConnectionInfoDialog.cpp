/*
 * Fills a fixed set of labels, found by name in a loaded form, with the figures of one
 * ConnectionInfo. SetInfo either builds the text of every line or hands a single sentence to
 * ShowMessage, which blanks the rest. The name table, the label array and the text array share one
 * index, the Line enum, and a label the form lacks is skipped.
 */
#include "Launcher/Ui/Dialogs/ConnectionInfoDialog.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVariant>

#include "Launcher/Ui/Support/UiText.h"
#include "Launcher/Ui/Widgets/FormLoader.h"

namespace {
// The order must match the Line enum: entry i names the label kept in m_lines[i], so a line added
// in one place has to be added in the other.
const char* const kLineNames[] = {"completed",         "downloaded",        "download_rate",
                                  "local_address",     "public_address",    "p2p_downloaded",
                                  "p2p_download_rate", "direct_downloaded", "direct_download_rate",
                                  "uploaded",          "upload_rate"};

struct Texts {
    Q_DECLARE_TR_FUNCTIONS(ConnectionInfoDialog)
};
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
    // Number() pastes this property's text into its span tag, so it must be read before SetInfo
    // first formats a figure.
    if (m_textLayout) m_numberStyle = m_textLayout->property("numberStyle").toString();
}

void ConnectionInfoDialog::retranslate() {
    if (m_titleBar) setWindowTitle(m_titleBar->text());
}

// The message takes the place of the completed line and empties the others, so no figures of an
// earlier SetInfo stay beside it.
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
        ShowMessage(Texts::tr("Couldn't get download connection information."));
        return;
    }
    // Checked before the figures are built, as a zero total has no meaningful share to show.
    if (info.total == 0) {
        ShowMessage(Texts::tr("There is no download in progress."));
        return;
    }
    // In enum order again. The completed field is a fraction: 0.256 of a total of 1000 gives 256
    // bytes and, since the cast cuts decimals, 25 percent.
    const QString texts[kLineCount] = {
        Texts::tr("Completed: %1 of %2 (%3%)")
            .arg(Number(std::int64_t(info.completed * double(info.total))), Number(info.total),
                 QString::number(int(info.completed * 100))),
        Texts::tr("Downloaded: %1").arg(Number(info.downloaded)),
        Texts::tr("Download Rate: %1/s").arg(Number(info.downloadRate)),
        Texts::tr("Local Address: %1").arg(info.localAddress),
        Texts::tr("Public Address: %1").arg(info.publicAddress.isEmpty() ? QStringLiteral("---") : info.publicAddress),
        Texts::tr("P2P Downloaded: %1").arg(Number(info.p2pDownloaded)),
        Texts::tr("P2P Download Rate: %1/s").arg(Number(info.p2pDownloadRate)),
        Texts::tr("Direct Downloaded: %1").arg(Number(info.directDownloaded)),
        Texts::tr("Direct Download Rate: %1/s").arg(Number(info.directDownloadRate)),
        Texts::tr("Uploaded: %1").arg(Number(info.uploaded)),
        Texts::tr("Upload Rate: %1/s").arg(Number(info.uploadRate)),
    };
    for (int i = 0; i < kLineCount; ++i)
        if (m_lines[i]) m_lines[i]->setText(texts[i]);
}
