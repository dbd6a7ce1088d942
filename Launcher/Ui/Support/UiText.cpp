#include "Launcher/Ui/Support/UiText.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <QStyle>
#include <QVariant>
#include <QWidget>

#include <climits>
#include <cmath>

#include "Launcher/Ui/Support/UiContext.h"

namespace Aurelis {

namespace {
constexpr int kKeepVisible = 50;
constexpr char kOriginalStyleSheet[] = "original-styleSheet";

// Rounds up to that many significant digits.
double CeilingToDigits(double value, int digits) {
    if (value <= 0) return value;
    int exponent = int(std::floor(std::log10(value))) + 1;
    double scale = std::pow(10.0, digits - exponent);
    return std::ceil(value * scale - 1e-9) / scale;
}
}  // namespace

int ChooseSizeUnit(std::int64_t bytes) {
    if (bytes == 0) return 1;
    if (bytes < 1000) return 0;
    double value = double(bytes);
    for (int unit = 1; unit <= 3; ++unit) {
        value /= 1000.0;
        if (value < 1000.0) return unit;
    }
    return 0;
}

QString GetSizeUnitName(int unit) {
    switch (unit) {
    case 0:
        return QCoreApplication::translate("Sizes", " Bytes");
    case 1:
        return QCoreApplication::translate("Sizes", "KB");
    case 2:
        return QCoreApplication::translate("Sizes", "MB");
    case 3:
        return QCoreApplication::translate("Sizes", "GB");
    default:
        return QString();
    }
}

QString FormatScaledNumber(std::int64_t value, int unit, bool zeroAsDash, int significantDigits) {
    if (zeroAsDash && value == 0) return QStringLiteral("--");
    double scaled = double(value);
    for (int i = 0; i < unit; ++i) scaled /= 1000.0;
    scaled = CeilingToDigits(scaled, significantDigits);
    QLocale locale;
    QString text = locale.toString(scaled, 'f', 2);
    // Keep the whole part; keep as many decimals as the digits allow.
    const QChar point = locale.decimalPoint();
    int pointAt = text.indexOf(point);
    if (pointAt < 0) return text;
    int wholeDigits = 0;
    for (int i = 0; i < pointAt; ++i)
        if (text[i].isDigit()) ++wholeDigits;
    int decimals = qMax(0, significantDigits - qMax(wholeDigits, 1));
    return decimals == 0 ? text.left(pointAt) : text.left(pointAt + 1 + qMin(decimals, 2));
}

QString FormatByteSize(std::int64_t bytes) {
    int unit = ChooseSizeUnit(bytes);
    return FormatScaledNumber(bytes, unit, false, 3) + GetSizeUnitName(unit);
}

QString UpperCaseForLocale(const QString& text) {
    QString copy = text;
    if (CurrentUiContext().selectedLocale == QLatin1String("trTR")) copy.replace(QChar('i'), QChar(0x0130));
    return copy.toUpper();
}

std::string UiStdString(const QString& text) { return text.toUtf8().toStdString(); }

void ApplyLocaleStyleSheetRecursive(QWidget* widget) {
    if (!widget) return;
    QList<QWidget*> widgets = widget->findChildren<QWidget*>();
    widgets.prepend(widget);
    for (QWidget* w : widgets) {
        QVariant original = w->property(kOriginalStyleSheet);
        if (!original.isValid()) {
            original = w->styleSheet();
            w->setProperty(kOriginalStyleSheet, original);
        }
        if (w->styleSheet() != original.toString()) w->setStyleSheet(original.toString());
    }
}

void RepolishWidget(QWidget* widget) {
    if (!widget) return;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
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

// Plain text wraps at the label's width; Korean text may also break
// between syllables.
void WrapLabelText(QLabel* label) {
    if (!label || label->text().contains(QChar('<'))) return;
    label->setWordWrap(true);
    if (QLocale::system().name() != QLatin1String("ko_KR")) return;
    const QString text = label->text();
    QString wrapped;
    for (int i = 0; i < text.size(); ++i) {
        wrapped += text[i];
        if (i + 1 < text.size() && !text[i].isSpace() && !text[i + 1].isSpace() && text[i] != QChar(0x200B))
            wrapped += QChar(0x200B);
    }
    label->setText(wrapped);
}

QString ToQtLocaleName(const QString& code) {
    if (code.contains(QChar('_')) || code.size() < 4) return code;
    return code.left(2) + QLatin1Char('_') + code.mid(2, 2);
}

QString GetLocaleDisplayName(const QLocale& locale, const QString& code) {
    if (locale.language() == QLocale::C || locale.name() != ToQtLocaleName(code))
        return QStringLiteral("Unsupported Locale Code");
    return locale.nativeLanguageName() + QStringLiteral(" (") + locale.nativeCountryName() + QLatin1Char(')');
}

// The shortcuts made for the Mac's Control key (Qt's Meta there) stay on
// the Control key here.
bool HasMetaModifier(const QKeyEvent* event) { return event && (event->modifiers() & Qt::ControlModifier); }

void KeepWidgetOnScreen(QWidget* widget) {
    if (!widget) return;
    QScreen* screen = QGuiApplication::screenAt(widget->frameGeometry().center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    QRect rect = widget->frameGeometry();
    if (QWidget* clamp = widget->findChild<QWidget*>(QStringLiteral("clampSize")))
        rect = QRect(clamp->mapToGlobal(QPoint(0, 0)), clamp->size());
    int dx = 0, dy = 0;
    if (rect.left() > area.right() - kKeepVisible) dx = area.right() - kKeepVisible - rect.left();
    if (rect.right() < area.left() + kKeepVisible) dx = area.left() + kKeepVisible - rect.right();
    if (rect.top() > area.bottom() - kKeepVisible) dy = area.bottom() - kKeepVisible - rect.top();
    if (rect.bottom() < area.top() + kKeepVisible) dy = area.top() + kKeepVisible - rect.bottom();
    if (dx || dy) widget->move(widget->pos() + QPoint(dx, dy));
}

}  // namespace Aurelis
