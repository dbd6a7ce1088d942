// The running download's statistics: done, downloaded and rates split into
// peer-to-peer and direct, upload, and the local and public addresses.
#pragma once

#include <QString>

#include "Launcher/App/Progress/ConnectionInfo.h"
#include "Launcher/Ui/Dialogs/QFramelessDialog.h"

class QLabel;

class ConnectionInfoDialog : public QFramelessDialog {
    Q_OBJECT
public:
    explicit ConnectionInfoDialog(QWidget* parent = nullptr);

    void SetInfo(const ConnectionInfo& info);
    void ShowMessage(const QString& text);
    void retranslate() override;

signals:
    void on_okButton_clicked();

private:
    QString Number(std::int64_t bytes) const;

    enum Line {
        kCompleted,
        kDownloaded,
        kDownloadRate,
        kLocalAddress,
        kPublicAddress,
        kP2pDownloaded,
        kP2pDownloadRate,
        kDirectDownloaded,
        kDirectDownloadRate,
        kUploaded,
        kUploadRate,
        kLineCount
    };
    QLabel* m_lines[kLineCount] = {};
    QWidget* m_textLayout = nullptr;
    QLabel* m_titleBar = nullptr;
    QString m_numberStyle;
};
