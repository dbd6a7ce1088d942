// The base of every launcher dialog: translucent, without a system frame,
// moved by dragging its body, kept on the desktop, rebuilding its texts
// after a language change, and passing the mute shortcut to the main window.
#pragma once

#include <QDialog>
#include <QPoint>

class QFramelessDialog : public QDialog {
    Q_OBJECT
public:
    // No parent: the launcher's main window.
    explicit QFramelessDialog(QWidget* parent = nullptr);

    void setVisible(bool visible) override;
    virtual void retranslate();

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPoint m_dragOffset;
    bool m_dragging = false;
};
