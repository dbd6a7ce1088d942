// The names a run makes for its own use (new objects under temporary
// names, old ones under trash names), written down and synced before they
// are made, so that a run killed half-way leaves nothing the next run of
// the same folder cannot find and remove. Only recorded names are removed,
// and only those of the manager's working forms inside the install folder:
// anyone who may write beside the folder can plant a journal. Names are
// kept relative to the journal's folder, so a disk mounted elsewhere still
// finds them.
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

    // Appends the names (absolute; those outside the install folder are
    // not kept) and syncs; false when the journal cannot be written (then
    // the names must not be made).
    bool Record(const std::vector<std::string>& names);
    // A recorded name that was not made after all (someone else took it).
    bool Disown(const std::string& name);
    // The recorded names still owned, oldest first, as absolute paths below
    // Base(). None from a journal that is a link, not a plain file, not the
    // run's user's or writable by others, and none that is not a working or
    // trash form inside the install folder.
    std::vector<std::string> Names() const;
    // Removes the journal once its names are gone.
    void Close();

private:
    bool Append(const std::string& text);
    void Release();
    // The name relative to Base() when it is one the journal may hold, else empty.
    std::string Relative(const std::string& name) const;

    std::string m_path, m_base, m_folderName;
    int m_fd = -1;
};

WorkingJournal& GetWorkingJournal();

}  // namespace Installer
}  // namespace Agent
