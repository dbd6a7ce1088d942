// The names a run makes for its own use (new objects under temporary
// names, old ones under trash names), written down and synced before they
// are made, so that a run killed half-way leaves nothing the next run of
// the same folder cannot find and remove. Only recorded names are removed.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Agent {
namespace Installer {

class WorkingJournal {
public:
    static constexpr std::size_t kMaxBytes = 16u << 20;

    // The journal beside the install folder (slash form): ".NAME.working"
    // in its parent. Empty, or a parent that is not there: none is kept.
    void SetFolder(const std::string& installFolder);
    const std::string& Path() const { return m_path; }
    // The folder the journal lies in; every recorded name lies below it.
    const std::string& Base() const { return m_base; }

    // Appends the names and syncs; false when the journal cannot be written
    // (then the names must not be made).
    bool Record(const std::vector<std::string>& names);
    // A recorded name that was not made after all (someone else took it).
    bool Disown(const std::string& name);
    // The recorded names still owned, oldest first.
    std::vector<std::string> Names() const;
    // Removes the journal once its names are gone.
    void Close();

private:
    bool Append(const std::string& text);
    void Release();

    std::string m_path, m_base;
    int m_fd = -1;
};

WorkingJournal& GetWorkingJournal();

}  // namespace Installer
}  // namespace Agent
