// The report dialog's own controls: the attachment list that takes files by
// drag and drop and loses them when they are dragged off it, text views
// with a gray placeholder and tab navigation, a frame that draws a focus ring
// for the text inside it, and the file chooser's filter.
#pragma once

#include <QFrame>
#include <QIcon>
#include <QPlainTextEdit>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QTableWidget>
#include <QUrl>

namespace FaultReporter {

struct Attachment {
    static Attachment initWithURL(const QUrl& url);
    static Attachment initWithPath(const QString& path);
    QString display;  // the file's name
    QIcon icon;       // the file's icon, shown at 16 by 16
    QUrl url;
};

class AttachmentsTableView;

// The dialog's attachment list, shown by its table.
class AttachmentsArrayController : public QObject {
    Q_OBJECT
public:
    explicit AttachmentsArrayController(AttachmentsTableView* table);
    void awakeFromNib();
    bool addAttachment(const QString& path);
    // The same file (device and inode) is in the list already.
    bool attachmentExists(const QString& path) const;
    void removeRows(QList<int> rows);
    QStringList paths() const;
    QStringList selectedPaths() const;
    const QList<Attachment>& arrangedObjects() const { return m_content; }
    void reload();
    void attachedFilesDoubleClicked(int row);
    // Drops: a file URL not in the list; false otherwise.
    bool validateDrop(const QMimeData* data) const;
    bool acceptDrop(const QMimeData* data);

    AttachmentsTableView* attachedFilesTableView;

private:
    QList<Attachment> m_content;
};

class AttachmentsTableView : public QTableWidget {
    Q_OBJECT
public:
    explicit AttachmentsTableView(QWidget* parent = nullptr);
    AttachmentsArrayController* controller() const { return m_controller; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions actions) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    AttachmentsArrayController* m_controller;
};

class ExtendedTextView : public QPlainTextEdit {
    Q_OBJECT
    Q_PROPERTY(QString placeholderString READ placeholderString WRITE setPlaceholderString)
public:
    explicit ExtendedTextView(QWidget* parent = nullptr);
    QString placeholderString() const { return m_placeholder; }
    void setPlaceholderString(const QString& text);
    bool showsPlaceholder() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_placeholder;
};

class FocusRingScrollView : public QFrame {
    Q_OBJECT
public:
    explicit FocusRingScrollView(QWidget* parent = nullptr);
    void awakeFromNib();
    bool shouldDrawFocusRing() const { return m_shouldDrawFocusRing; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void decide(QWidget* responder);

    bool m_shouldDrawFocusRing = false;
    QWidget* m_lastResp = nullptr;
};

// The file chooser's filter: unreadable items hidden, plain folders shown,
// files by their lower-cased extension when types are set.
class PanelFilterDelegate : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit PanelFilterDelegate(QObject* parent = nullptr) : QSortFilterProxyModel(parent) {}
    QSet<QString> allowedFileTypes() const { return m_types; }
    void setAllowedFileTypes(const QSet<QString>& types) { m_types = types; }
    bool shouldShowFilename(const QString& path) const;

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

private:
    QSet<QString> m_types;
};

}  // namespace FaultReporter
