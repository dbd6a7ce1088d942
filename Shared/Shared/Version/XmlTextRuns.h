// Joins the character-data pieces that expat hands over one at a time into
// runs. expat delivers every entity reference and every line break as a
// piece of its own ("a&amp;b" arrives as "a", "&", "b"), so a value read
// piece by piece would lose everything before its last entity. A run is a
// stretch of consecutive pieces that no line-break piece interrupts; pieces
// beginning with CR or LF separate runs and belong to none. The owner ends a
// run at every element start and end.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace Version {

class XmlTextRuns {
public:
    using RunHandler = std::function<void(const std::string& run)>;
    explicit XmlTextRuns(RunHandler handler) : m_handler(std::move(handler)) {}

    void Add(const char* piece, int length);
    // Hands the pending run, when there is one, to the handler.
    void Flush();

private:
    RunHandler m_handler;
    std::string m_pending;
    bool m_open = false;
};

}  // namespace Version
