// The web view of the launcher's pages: no drops, no context menu unless
// the policy allows one, Control+C copies, Control+A selects all, Tab does
// nothing, and a link without a scheme is a page of the launcher's own
// resources.
#pragma once

#include <QUrl>
#include <QWebView>

class QXWebView : public QWebView {
    Q_OBJECT
public:
    explicit QXWebView(QWidget* parent = nullptr);

    void LoadUrl(const QUrl& url);
    static QUrl ResolvedUrl(const QUrl& url);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
