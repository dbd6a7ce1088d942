// Pictures of the windows as the player sees them, for tests and reviews:
// with TARNWELL_SNAPSHOT_DIR set, each screen when it is placed and each
// dialog when it is shown is saved there as "<class name>.png".
#pragma once

class QWidget;

namespace Aurelis {

void SaveSnapshot(QWidget* widget);

}  // namespace Aurelis
