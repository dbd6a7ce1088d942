// Widget helpers shared by the windows: label widths and wrapping, the
// locale's style-sheet rewrite over a widget tree, re-polishing, keeping a
// dragged window on screen and the Meta shortcut test. The text, size and
// locale-name helpers they build on live in the application layer.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <string>

#include "Launcher/App/Common/LocaleNames.h"
#include "Launcher/App/Common/TextFormat.h"

class QEvent;
class QKeyEvent;
class QLabel;
class QWidget;

namespace Aurelis {

// Upper case under the windows' selected locale.
QString UpperCaseForLocale(const QString& text);
std::string UiStdString(const QString& text);

int GetLabelTextWidth(const QLabel* label);
void WrapLabelText(QLabel* label);
void FitLabelText(QLabel* label);
void ElideLabelText(QLabel* label);

void ApplyLocaleStyleSheet(QWidget* widget, const std::string& localeCode);
void ApplyLocaleStyleSheetRecursive(QWidget* widget);
void RepolishWidget(QWidget* widget);
bool HasMetaModifier(const QKeyEvent* event);
void KeepWidgetOnScreen(QWidget* widget);

// A language change restyles a window at once and posts it this event, so
// its texts are rebuilt after every child has changed too.
constexpr int kRetranslateEvent = 1000;
// The language-change half of a window's event(): true when the event was
// the posted retranslation (retranslate has run and the event is taken).
bool HandleLanguageEvent(QWidget* widget, QEvent* event, const std::function<void()>& retranslate);

}  // namespace Aurelis
