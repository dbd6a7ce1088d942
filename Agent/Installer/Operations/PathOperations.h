// The current source folder, target folder and base path of a file list:
// each opening element sets its value, each closing element empties it, as
// every phase walks the list.
#pragma once

#include <string>

#include "Agent/Installer/State/FileOperation.h"

namespace Agent {
namespace Installer {

// Shared half of the two opening elements: it finds the folder, and SetPath in the subclass
// decides which state string receives it. Each phase overridden here sets the path again, because
// the closing element emptied it during the previous walk.
class OpenSourceOrTargetPath : public FileOperation {
public:
    InstallerStatus Validate() override;
    InstallerStatus ConflictCheck() override { return InternalExecute(); }
    InstallerStatus Preflight() override { return InternalExecute(); }
    InstallerStatus Preload() override { return InternalExecute(); }
    InstallerStatus Execute() override { return InternalExecute(); }
    InstallerStatus Postflight() override { return InternalExecute(); }
    // Called with the folder already resolved, and not called at all when the location is unknown.
    virtual void SetPath(const std::string& folder) = 0;

    InstallerStatus SetLocation(const char* keyword);
    int Location() const { return m_location; }

protected:
    // Takes a freshly made subclass object and hands it out through out, whatever the parse
    // returns.
    static InstallerStatus Make(OpenSourceOrTargetPath* op, FileOperation*& out, const char** attributes);

private:
    InstallerStatus InternalExecute();
    // 0 stands for not set, which Validate rejects, so no keyword may map to 0.
    int m_location = 0;
};

class OpenSourcePath : public OpenSourceOrTargetPath {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "OpenSourcePath"; }
    void SetPath(const std::string& folder) override;
};

class OpenTargetPath : public OpenSourceOrTargetPath {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "OpenTargetPath"; }
    void SetPath(const std::string& folder) override;
};

// Empties its path in the same phases in which OpenSourceOrTargetPath sets it. A phase added to
// one class belongs in the other too, or a path would leak into the elements that follow the
// closing one.
class CloseSourceOrTargetPath : public FileOperation {
public:
    InstallerStatus Validate() override { return ClearPath(); }
    InstallerStatus ConflictCheck() override { return ClearPath(); }
    InstallerStatus Preflight() override { return ClearPath(); }
    InstallerStatus Preload() override { return ClearPath(); }
    InstallerStatus Execute() override { return ClearPath(); }
    InstallerStatus Postflight() override { return ClearPath(); }
    virtual InstallerStatus ClearPath() = 0;
};

// Empties the source path and leaves the target path alone, so the two pairs may overlap in a
// list.
class CloseSourcePath : public CloseSourceOrTargetPath {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "CloseSourcePath"; }
    InstallerStatus ClearPath() override;
};

class CloseTargetPath : public CloseSourceOrTargetPath {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "CloseTargetPath"; }
    InstallerStatus ClearPath() override;
};

// The base path holds in the execute (and preload) phase only.
class OpenBasePath : public FileOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "OpenBasePath"; }
    InstallerStatus Validate() override { return InstallerStatus(); }
    InstallerStatus Preload() override { return Apply(); }
    InstallerStatus Execute() override { return Apply(); }

private:
    // Shared by Preload and Execute, which therefore see the same base path. Validate leaves the
    // state untouched and accepts an empty path.
    InstallerStatus Apply();
    // Holds the text after symbol expansion; it stays empty when the element has no path
    // attribute.
    std::string m_path;
};

// Ends the stretch begun by OpenBasePath and acts in the same two phases. It restores no earlier
// value: after nested openings, the first closing element already leaves the base path empty.
class CloseBasePath : public FileOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "CloseBasePath"; }
    InstallerStatus Validate() override { return InstallerStatus(); }
    InstallerStatus Preload() override { return Apply(); }
    InstallerStatus Execute() override { return Apply(); }

private:
    InstallerStatus Apply();
};

}  // namespace Installer
}  // namespace Agent
