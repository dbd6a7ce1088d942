// "@{KEY}" expansion in the texts of windows.
#pragma once

class QWidget;

namespace FaultReporter {

// Tool tips, button titles, tab labels, column titles and the texts of other
// controls of the view and, depth first, of every view inside it.
void localizeView(QWidget* view);

}  // namespace FaultReporter
