#include "Shared/Shared/Version/XmlTextRuns.h"

namespace Version {

void XmlTextRuns::Add(const char* piece, int length) {
    if (length <= 0) return;
    if (piece[0] == '\r' || piece[0] == '\n') {
        Flush();
        return;
    }
    pending_.append(piece, static_cast<size_t>(length));
    open_ = true;
}

void XmlTextRuns::Flush() {
    if (!open_) return;
    open_ = false;
    std::string run;
    run.swap(pending_);
    handler_(run);
}

}  // namespace Version
