// The content of the main window's screen area for one phase of the
// launcher: the base with its mode, default button and language change.
#pragma once

#include <QString>
#include <QWidget>

class QAbstractButton;

namespace Aurelis {

// The install request: the game's uid and its folder (native separators).
// The receiver of the signal that carries it owns it.
struct InstallTicket {
    QString productCode;
    QString targetDirectory;
};

}  // namespace Aurelis

class Screen : public QWidget {
    Q_OBJECT
public:
    explicit Screen(int mode);

    virtual void requestExit();
    virtual void setMode(int mode);
    virtual void retranslate();
    int mode() const { return m_mode; }

signals:
    void exitApproved();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void setDefaultButton(QAbstractButton* button) { m_defaultButton = button; }

private:
    int m_mode;
    QAbstractButton* m_defaultButton = nullptr;
};
