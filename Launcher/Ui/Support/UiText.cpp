/*
 * Fits label texts to their room, rewrites style sheets for the selected locale and keeps windows
 * within reach on screen. The label functions measure with the current font and size and then
 * replace the text, so they need a label that is laid out and still holds its full text. On a
 * language change HandleLanguageEvent restyles the widget tree at once and posts a second event
 * that rebuilds the texts.
 */
#include "Launcher/Ui/Support/UiText.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QDesktopWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QStyle>
#include <QVariant>
#include <QWidget>

#include <climits>

#include "Launcher/App/Product/ProductRegistry.h"
#include "Launcher/Ui/Support/UiContext.h"

namespace Aurelis {

namespace {
constexpr int kKeepVisible = 50;
constexpr char kOriginalStyleSheet[] = "original-styleSheet";

int IntProperty(const QObject* object, const char* name) {
    const QVariant value = object->property(name);
    return value.isValid() ? value.toInt() : 0;
}
}  // namespace

QString UpperCaseForLocale(const QString& text) {
    return ToUpperForLocale(text, CurrentUiContext().selectedLocale.toStdString());
}

std::string UiStdString(const QString& text) { return text.toUtf8().toStdString(); }

int GetLabelTextWidth(const QLabel* label) {
    // When the parent has a layout, the width is worked out from the parent and not from the
    // label. In a horizontal box every other widget under the parent, nested ones included, takes
    // its width plus one spacing. A parent 400 wide with side margins of 10, one neighbour of 80,
    // a spacing of 6 and a shadowRadius of 2 leaves 380 - 86 - 4 = 290.
    const QWidget* parent = label->parentWidget();
    int width = label->width();
    if (parent && parent->layout()) {
        const QLayout* layout = parent->layout();
        const QMargins margins = layout->contentsMargins();
        width = parent->width() - margins.left() - margins.right();
        const QBoxLayout* box = qobject_cast<const QBoxLayout*>(layout);
        if (box && (box->direction() == QBoxLayout::LeftToRight || box->direction() == QBoxLayout::RightToLeft)) {
            for (const QWidget* other : parent->findChildren<QWidget*>()) {
                if (other != label) width -= other->width() + box->spacing();
            }
        }
    }
    return width - 2 * IntProperty(label, "shadowRadius") - 2 * IntProperty(label, "margin");
}

void WrapLabelText(QLabel* label) {
    // A '<' is taken as a sign of rich text, whose tags must not be broken up or measured as
    // words.
    if (!label || label->text().contains('<')) return;
    const int width = GetLabelTextWidth(label);
    const QFontMetrics metrics(label->font());
    label->setText(WrapLinesEvenly(BreakLongPaths(label->text(), metrics, width), metrics, width));
}

void FitLabelText(QLabel* label) {
    if (!label || label->text().contains('<')) return;
    const int width = GetLabelTextWidth(label);
    const QFontMetrics metrics(label->font());
    QString text = BreakLongPaths(label->text(), metrics, width);
    if (QLocale().name() == QLatin1String("ko_KR")) text = WrapTextAtSpaces(text, metrics, width);
    label->setText(text);
}

// A wrapped label keeps as much of its text as fits its area.
void ElideLabelText(QLabel* label) {
    if (!label) return;
    QString text = label->text();
    if (text.contains(QChar('<'))) return;
    QFontMetrics metrics(label->font());
    const int width = qMax(1, label->width());
    if (!label->wordWrap()) {
        label->setText(metrics.elidedText(text, Qt::ElideRight, width));
        return;
    }
    const int height = label->height();
    auto fits = [&](const QString& candidate) {
        return metrics.boundingRect(QRect(0, 0, width, INT_MAX), Qt::TextWordWrap, candidate).height() <= height;
    };
    if (fits(text)) return;
    const QString ellipsis(QChar(0x2026));
    // Binary search for the longest beginning that fits with the ellipsis; low is a length known
    // to fit, or 0. Rounding middle up keeps the loop moving: at low 4 and high 5 it tries 5,
    // where rounding down would try 4 without end. If nothing fits, only the ellipsis is left.
    int low = 0, high = text.size();
    while (low < high) {
        int middle = (low + high + 1) / 2;
        if (fits(text.left(middle) + ellipsis)) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    label->setText(text.left(low) + ellipsis);
}

void ApplyLocaleStyleSheet(QWidget* widget, const std::string& localeCode) {
    const QString sheet = widget->styleSheet();
    if (sheet.isEmpty()) return;
    QVariant original = widget->property(kOriginalStyleSheet);
    // The first sheet seen is kept on the widget, and later rewrites start from it rather than
    // from the previous locale's result, so changes do not pile up over several switches.
    if (!original.isValid()) {
        original = sheet;
        widget->setProperty(kOriginalStyleSheet, original);
    }
    // Before a product is chosen there is no rewrite: the sheet as written.
    const QString rewritten = ProductCodeFromString(GetCurrentProductCode()) == kProductUnknown
                                  ? original.toString()
                                  : ProductRegistry::GetCurrentSpecific().ApplyLocaleToStyleSheet(
                                        original.toString(), QString::fromStdString(localeCode));
    // Setting a sheet makes Qt restyle the widget and its children, so an unchanged one is not set
    // again.
    if (rewritten != sheet) widget->setStyleSheet(rewritten);
}

void ApplyLocaleStyleSheetRecursive(QWidget* widget) {
    if (!widget) return;
    const std::string locale = CurrentUiContext().selectedLocale.toStdString();
    ApplyLocaleStyleSheet(widget, locale);
    for (QWidget* child : widget->findChildren<QWidget*>()) ApplyLocaleStyleSheet(child, locale);
}

void RepolishWidget(QWidget* widget) {
    if (!widget) return;
    // Style-sheet rules that test a property are not evaluated again when the property changes;
    // polishing anew applies them.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// The shortcuts made for the Mac's Control key (Qt's Meta there) stay on
// the Control key here.
bool HasMetaModifier(const QKeyEvent* event) { return event && (event->modifiers() & Qt::ControlModifier); }

void KeepWidgetOnScreen(QWidget* widget) {
    if (!widget) return;
    const QRect frame = widget->frameGeometry();
    QRect guarded = frame;
    // A child named clampSize stands in for the whole frame in the checks; the shift it needs is
    // then applied to the window.
    if (const QWidget* clamp = widget->findChild<QWidget*>(QStringLiteral("clampSize"))) {
        guarded = clamp->frameGeometry().translated(frame.topLeft());
    }
    const QRect area = QApplication::desktop()->availableGeometry(widget);
    const QPoint start = guarded.topLeft();
    // Each check sees the rectangle as the checks before it moved it.
    const int low = kKeepVisible - 1;
    if (guarded.bottom() < area.top() + kKeepVisible) guarded.moveBottom(area.top() + low);
    if (guarded.top() > area.bottom() - low) guarded.moveTop(area.bottom() - low);
    if (guarded.right() < area.left() + kKeepVisible) guarded.moveRight(area.left() + low);
    // With an area of columns 0 to 1919, a left edge beyond 1870 goes back to 1870, which leaves
    // columns 1870 to 1919, 50 in all.
    if (guarded.left() > area.right() - low) guarded.moveLeft(area.right() - low);
    const QPoint position = frame.topLeft() + (guarded.topLeft() - start);
    widget->move(position);
}

bool HandleLanguageEvent(QWidget* widget, QEvent* event, const std::function<void()>& retranslate) {
    if (event->type() == QEvent::Type(kRetranslateEvent)) {
        retranslate();
        return true;
    }
    if (event->type() == QEvent::LanguageChange) {
        ApplyLocaleStyleSheetRecursive(widget);
        QCoreApplication::postEvent(widget, new QEvent(QEvent::Type(kRetranslateEvent)), Qt::LowEventPriority);
    }
    // LanguageChange ends here with false as well, so the caller can still hand it to its base
    // class.
    return false;
}

}  // namespace Aurelis
