/*
 * Keeps the attachment list and its table in step, paints placeholder text and a focus ring, and
 * filters the file chooser. Files reach the list through addAttachment, whether dropped or added
 * by other code, and reload then redraws the whole table. Table row i is entry i of the
 * controller's list, and selections, removals and double clicks rely on that. The text view and
 * the ring frame work out from the current focus what to paint and ask for a repaint when it
 * changes.
 */
#include "FaultReporter/Ui/Controls.h"

#include <sys/stat.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace FaultReporter {
namespace {

// Two spellings of one file match, such as "/tmp/a.log" and "/tmp/../tmp/a.log", and so do links
// to it. If either path cannot be examined, the two strings must be equal.
bool SameFile(const QString& a, const QString& b) {
    struct stat sa, sb;
    if (stat(QFile::encodeName(a).constData(), &sa) != 0 || stat(QFile::encodeName(b).constData(), &sb) != 0)
        return a == b;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Web links and other non-file URLs are dropped; null data gives an empty list, which callers
// treat as nothing to take.
QList<QUrl> FileUrls(const QMimeData* data) {
    QList<QUrl> urls;
    if (!data) return urls;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) urls << url;
    return urls;
}

}  // namespace

Attachment Attachment::initWithURL(const QUrl& url) {
    Attachment a;
    a.url = url;
    QFileInfo info(url.toLocalFile());
    a.display = info.fileName();
    a.icon = QFileIconProvider().icon(info);
    return a;
}

Attachment Attachment::initWithPath(const QString& path) { return initWithURL(QUrl::fromLocalFile(path)); }

// The table is the QObject parent, so it deletes the controller and the pointer back to it stays
// valid for the controller's life.
AttachmentsArrayController::AttachmentsArrayController(AttachmentsTableView* table)
    : QObject(table), attachedFilesTableView(table) {}

void AttachmentsArrayController::awakeFromNib() {
    attachedFilesTableView->setAcceptDrops(true);
    attachedFilesTableView->setDragEnabled(true);
}

bool AttachmentsArrayController::attachmentExists(const QString& path) const {
    for (const Attachment& a : m_content)
        if (SameFile(a.url.toLocalFile(), path)) return true;
    return false;
}

// True only if a row was added; an empty path or a file already listed changes nothing.
bool AttachmentsArrayController::addAttachment(const QString& path) {
    if (path.isEmpty() || attachmentExists(path)) return false;
    m_content << Attachment::initWithPath(path);
    reload();
    return true;
}

// Takes each row number once, in any order; numbers outside the list are skipped.
void AttachmentsArrayController::removeRows(QList<int> rows) {
    std::sort(rows.begin(), rows.end());
    // Works from the highest row down so that a removal does not shift rows still to go. For rows
    // 1 and 3 of a, b, c, d, d goes first, then b; upwards, row 3 would no longer exist after the
    // first removal.
    for (int i = rows.size() - 1; i >= 0; --i)
        if (rows[i] >= 0 && rows[i] < m_content.size()) m_content.removeAt(rows[i]);
    // The selection goes by row number and would otherwise rest on files that have moved up.
    attachedFilesTableView->clearSelection();
    reload();
}

QStringList AttachmentsArrayController::paths() const {
    QStringList list;
    for (const Attachment& a : m_content) list << a.url.toLocalFile();
    return list;
}

QStringList AttachmentsArrayController::selectedPaths() const {
    QStringList list;
    for (const QModelIndex& index : attachedFilesTableView->selectionModel()->selectedRows())
        if (index.row() < m_content.size()) list << m_content[index.row()].url.toLocalFile();
    return list;
}

// Rebuilds each row from m_content. The table owns its items, and setItem deletes the one it
// replaces.
void AttachmentsArrayController::reload() {
    QTableWidget* t = attachedFilesTableView;
    t->setRowCount(m_content.size());
    for (int i = 0; i < m_content.size(); ++i)
        t->setItem(i, 0, new QTableWidgetItem(m_content[i].icon, QString(" %1").arg(m_content[i].display)));
}

// Opens one file: the first selected row, or the clicked row when nothing is selected. Past the
// end of the list, value() gives an empty URL, which is not a local file, so nothing opens.
void AttachmentsArrayController::attachedFilesDoubleClicked(int row) {
    if (row < 0 || row >= m_content.size()) return;
    QList<QModelIndex> selected = attachedFilesTableView->selectionModel()->selectedRows();
    int first = selected.isEmpty() ? row : selected.first().row();
    QUrl url = m_content.value(first).url;
    if (url.isLocalFile()) QDesktopServices::openUrl(url);
}

// Judges by the first file alone, while acceptDrop tests each file as it adds it.
bool AttachmentsArrayController::validateDrop(const QMimeData* data) const {
    QList<QUrl> urls = FileUrls(data);
    return !urls.isEmpty() && !attachmentExists(urls.first().toLocalFile());
}

bool AttachmentsArrayController::acceptDrop(const QMimeData* data) {
    QList<QUrl> urls = FileUrls(data);
    if (urls.isEmpty()) return false;
    bool added = false;
    // The call stands left of || so that it runs for each URL; the other way round, adding would
    // stop after the first success.
    for (const QUrl& url : urls) added = addAttachment(url.toLocalFile()) || added;
    return added;
}

AttachmentsTableView::AttachmentsTableView(QWidget* parent)
    : QTableWidget(parent), m_controller(new AttachmentsArrayController(this)) {
    setColumnCount(1);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(16, 16));
    setDragDropMode(QAbstractItemView::DragDrop);
    m_controller->awakeFromNib();
}

// Drags that began in this table are refused, since its rows are already listed.
void AttachmentsTableView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->source() == this || !m_controller->validateDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void AttachmentsTableView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->source() == this || !m_controller->validateDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void AttachmentsTableView::dropEvent(QDropEvent* event) {
    if (event->source() != this && m_controller->acceptDrop(event->mimeData())) {
        // Reporting a copy tells the source that its files stay where they are.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// Dragging rows out offers their paths; let go over another part of the
// window, they leave the list; let go outside the window, they stay.
void AttachmentsTableView::startDrag(Qt::DropActions) {
    QStringList paths = m_controller->selectedPaths();
    if (paths.isEmpty()) return;
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // Blocks until the button is released, so the cursor position read next is where the rows were
    // let go.
    Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::LinkAction);
    QPoint at = QCursor::pos();
    QWidget* w = window();
    bool overWindow = w->frameGeometry().contains(at);
    bool overTable = rect().contains(mapFromGlobal(at));
    // IgnoreAction means that no target took the files. The table refuses its own rows too, so a
    // release over it also ends here, and overTable keeps those rows in the list.
    if (action == Qt::IgnoreAction && overWindow && !overTable) {
        QList<int> rows;
        for (const QModelIndex& index : selectionModel()->selectedRows()) rows << index.row();
        m_controller->removeRows(rows);
    }
}

void AttachmentsTableView::mouseDoubleClickEvent(QMouseEvent* event) {
    QModelIndex index = indexAt(event->pos());
    QTableWidget::mouseDoubleClickEvent(event);
    if (index.isValid()) m_controller->attachedFilesDoubleClicked(index.row());
}

ExtendedTextView::ExtendedTextView(QWidget* parent) : QPlainTextEdit(parent) { document()->setDocumentMargin(4); }

// A null string keeps the present placeholder; an empty one that is not null removes it.
void ExtendedTextView::setPlaceholderString(const QString& text) {
    if (text.isNull()) return;
    m_placeholder = text;
    viewport()->update();
}

// Asks the window for its focus widget, which it remembers while inactive, so the placeholder does
// not reappear when the user switches to another application.
bool ExtendedTextView::showsPlaceholder() const {
    return window()->focusWidget() != this && document()->isEmpty() && !m_placeholder.isEmpty();
}

// Tab moves to the next field and back-tab to the one before; Alt-Tab
// writes a tab.
void ExtendedTextView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::AltModifier)) {
        QAbstractScrollArea::focusNextPrevChild(true);  // the text view's own refuses while editable
        return;
    }
    if (event->key() == Qt::Key_Backtab) {
        QAbstractScrollArea::focusNextPrevChild(false);
        return;
    }
    // Plain Tab was handled above, so only Tab with Alt gets here.
    if (event->key() == Qt::Key_Tab) {
        insertPlainText("\t");
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ExtendedTextView::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    viewport()->update();
}

void ExtendedTextView::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    viewport()->update();
}

void ExtendedTextView::paintEvent(QPaintEvent* event) {
    QPlainTextEdit::paintEvent(event);
    if (!showsPlaceholder()) return;
    QPainter painter(viewport());
    painter.setPen(Qt::gray);
    painter.setFont(font());
    // The same margin the document uses, so the placeholder starts about where typed text would.
    int inset = static_cast<int>(document()->documentMargin());
    painter.drawText(viewport()->rect().adjusted(inset, inset, -inset, -inset),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_placeholder);
}

// Focus moves between child widgets send this frame no event of its own, hence the
// application-wide signal. With this as context, the connection ends with the frame.
FocusRingScrollView::FocusRingScrollView(QWidget* parent) : QFrame(parent) {
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { decide(now); });
}

// The signal reports changes only, so the focus already set is read once here.
void FocusRingScrollView::awakeFromNib() { decide(QApplication::focusWidget()); }

// The ring shows while the focus is inside this view (for text, only editable text).
void FocusRingScrollView::decide(QWidget* responder) {
    bool inside = responder && isAncestorOf(responder);
    if (inside) {
        if (auto* text = qobject_cast<QPlainTextEdit*>(responder)) inside = !text->isReadOnly();
    }
    // m_lastResp is only compared, never followed, so it may outlive the widget it names.
    QWidget* remembered = inside ? responder : nullptr;
    if (remembered == m_lastResp && inside == m_shouldDrawFocusRing) return;
    m_lastResp = remembered;
    m_shouldDrawFocusRing = inside;
    update();
}

void FocusRingScrollView::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (!m_shouldDrawFocusRing) return;
    QPainter painter(this);
    QPen pen(palette().color(QPalette::Highlight));
    pen.setWidth(2);
    painter.setPen(pen);
    // A pen 2 wide reaches one pixel to each side of its line; moving the line in by one keeps the
    // whole ring inside the frame.
    painter.drawRect(rect().adjusted(1, 1, -1, -1));
}

// Bundles count as files here, so a set of types can hide them. With the types holding only "gz",
// "a.tar.GZ" passes and "a.tar" does not. The types must be in lower case, because only the file's
// suffix is lowered.
bool PanelFilterDelegate::shouldShowFilename(const QString& path) const {
    QFileInfo info(path);
    if (!info.exists() || !info.isReadable()) return false;
    if (info.isDir() && !info.isBundle() && !path.endsWith(".app")) return true;
    if (m_types.isEmpty()) return true;
    return m_types.contains(info.suffix().toLower());
}

bool PanelFilterDelegate::filterAcceptsRow(int row, const QModelIndex& parent) const {
    auto* model = qobject_cast<QFileSystemModel*>(sourceModel());
    if (!model) return true;
    return shouldShowFilename(model->filePath(model->index(row, 0, parent)));
}

}  // namespace FaultReporter
