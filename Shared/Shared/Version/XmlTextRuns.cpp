/*
 * Gathers pieces until a line break or Flush ends the run; the buffer is emptied before the
 * handler is given the run.
 */
#include "Shared/Shared/Version/XmlTextRuns.h"

namespace Version {

void XmlTextRuns::Add(const char* piece, int length) {
    if (length <= 0) return;
    if (piece[0] == '\r' || piece[0] == '\n') {
        Flush();
        return;
    }
    m_pending.append(piece, static_cast<size_t>(length));
    m_open = true;
}

void XmlTextRuns::Flush() {
    if (!m_open) return;
    m_open = false;
    std::string run;
    run.swap(m_pending);
    m_handler(run);
}

}  // namespace Version
