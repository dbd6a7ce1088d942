/*
 * Builds a form of connection figures and hands them to the mock engine as one ConnectionInfo.
 * setupUi creates each field under an object name, and the button's slot later finds the fields
 * again by those names, so the strings in both places must agree. Edits stay in the form until the
 * button is pressed; the constructor presses it once itself.
 */
#include "Launcher/Ui/Windows/TestWindowConnection.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "Launcher/App/Engine/MockEngine.h"

namespace Aurelis {

namespace {

// The name must be one that setupUi gave to a field, because the lookup result is used directly.
// Empty text, which the validator lets stand while typing, and numbers beyond 64 bits both become
// 0.
std::int64_t Whole(const QGroupBox* box, const char* name) {
    return box->findChild<QLineEdit*>(QLatin1String(name))->text().toLongLong();
}

QString Text(const QGroupBox* box, const char* name) { return box->findChild<QLineEdit*>(QLatin1String(name))->text(); }

}  // namespace

test_window_connection::test_window_connection(QWidget* parent)
    : QGroupBox(parent),
      m_wholeNumbers(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]+")), this)),
      m_decimalNumbers(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*\\.?[0-9]*")), this)) {
    // The validators exist by now, as setupUi passes them to AddField. The click below needs
    // setupUi first too, since that creates the button and connects its slot.
    setupUi();
    // The mock starts out with the values shown.
    m_pushButton->click();
}

// A null validator leaves the field open to any text, as for the two addresses. The validators are
// shared between fields and belong to this window.
QLineEdit* test_window_connection::AddField(const char* name, const QString& label, const QString& text,
                                            QRegularExpressionValidator* validator) {
    auto* edit = new QLineEdit(text, this);
    edit->setObjectName(QLatin1String(name));
    if (validator) edit->setValidator(validator);
    m_form->addRow(new QLabel(label, this), edit);
    return edit;
}

void test_window_connection::setupUi() {
    setObjectName(QStringLiteral("test_window_connection"));
    resize(501, 370);
    setWindowTitle(QStringLiteral("Connection Info"));
    auto* column = new QVBoxLayout(this);
    m_pushButton = new QPushButton(QStringLiteral("Inform!"), this);
    m_pushButton->setObjectName(QStringLiteral("pushButton"));
    column->addWidget(m_pushButton);
    // Created without a parent; addLayout makes it part of the column, and AddField needs m_form
    // set before its first call.
    m_form = new QFormLayout;
    m_form->setObjectName(QStringLiteral("formLayout"));
    column->addLayout(m_form);
    // This default is beyond 32 bits, which is why Whole reads 64-bit numbers.
    AddField("total", QStringLiteral("Total"), QStringLiteral("14500000000"), m_wholeNumbers);
    // The pattern allows a missing digit on either side of the point, so ".15" is read as 0.15; a
    // lone "." converts to 0.
    AddField("completed", QStringLiteral("Completed"), QStringLiteral(".15"), m_decimalNumbers);
    AddField("downloaded", QStringLiteral("Downloaded"), QStringLiteral("12345678901"), m_wholeNumbers);
    AddField("download_rate", QStringLiteral("Download Rate"), QStringLiteral("2000"), m_wholeNumbers);
    AddField("local_address", QStringLiteral("Local Address"), QStringLiteral("192.168.0.42"), nullptr);
    AddField("public_address", QStringLiteral("Public Address"), QStringLiteral("203.0.113.17"), nullptr);
    AddField("p2p_downloaded", QStringLiteral("p2p Downloaded"), QStringLiteral("5000000000"), m_wholeNumbers);
    AddField("p2p_download_rate", QStringLiteral("p2p Download Rate"), QStringLiteral("5000"), m_wholeNumbers);
    AddField("direct_downloaded", QStringLiteral("Direct Downloaded"), QStringLiteral("2000000000"), m_wholeNumbers);
    AddField("direct_download_rate", QStringLiteral("Direct Download Rate"), QStringLiteral("2000"), m_wholeNumbers);
    AddField("uploaded", QStringLiteral("Uploaded"), QStringLiteral("1000000000"), m_wholeNumbers);
    AddField("upload_rate", QStringLiteral("Upload Rate"), QStringLiteral("1000"), m_wholeNumbers);
    // Must follow the creation of the button: it searches the existing children and ties the one
    // named pushButton to on_pushButton_clicked.
    QMetaObject::connectSlotsByName(this);
}

void test_window_connection::on_pushButton_clicked() {
    ConnectionInfo info;
    info.total = Whole(this, "total");
    info.completed = Text(this, "completed").toDouble();
    info.downloaded = Whole(this, "downloaded");
    info.downloadRate = Whole(this, "download_rate");
    info.localAddress = Text(this, "local_address");
    info.publicAddress = Text(this, "public_address");
    info.p2pDownloaded = Whole(this, "p2p_downloaded");
    info.p2pDownloadRate = Whole(this, "p2p_download_rate");
    info.directDownloaded = Whole(this, "direct_downloaded");
    info.directDownloadRate = Whole(this, "direct_download_rate");
    info.uploaded = Whole(this, "uploaded");
    info.uploadRate = Whole(this, "upload_rate");
    // Each press sends a freshly filled structure, so the mock gets every field and not just the
    // edited ones.
    MockEngine::Instance().SetConnectionInfo(info);
}

}  // namespace Aurelis
