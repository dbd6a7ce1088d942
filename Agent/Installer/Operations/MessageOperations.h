// The operations that only speak: "flunk", "warn" and "log" report their
// message when the list is validated, "progress" shows its text when the
// execute phase reaches it, and the start and end of an installation write
// the opening log line and the closing success message.
#pragma once

#include <string>

#include "Agent/Installer/State/FileOperation.h"

namespace Agent {
namespace Installer {

class Message : public FileOperation {
public:
    InstallerStatus Validate() override { return m_status; }
    InstallerStatus Execute() override { return InstallerStatus(); }
    virtual InstallerStatus SetMessage(const char* text) = 0;

protected:
    InstallerStatus m_status;
};

class Flunk : public Message {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "Flunk"; }
    InstallerStatus SetMessage(const char* text) override;
};

class Warn : public Message {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "Warn"; }
    InstallerStatus SetMessage(const char* text) override;
};

class Log : public Message {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "Installer::Log"; }
    InstallerStatus SetMessage(const char* text) override;
};

class ProgressMessage : public FileOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "ProgressMessage"; }
    InstallerStatus Validate() override { return InstallerStatus(); }
    InstallerStatus Execute() override;
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

class BeginInstall : public FileOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "BeginInstall"; }
    InstallerStatus Validate() override { return InstallerStatus(); }
    // "{Installing%sTo%sOn%s}" with the product, the folder and the date.
    InstallerStatus Preflight() override;
    InstallerStatus Execute() override { return InstallerStatus(); }
};

// Registering the install log with the conflict manager comes with it.
class FinishInstall : public FileOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "FinishInstall"; }
    InstallerStatus Validate() override { return InstallerStatus(); }
    InstallerStatus ConflictCheck() override;
    InstallerStatus Execute() override { return InstallerStatus(); }
    InstallerStatus Postflight() override;
};

// An element that takes no attribute: ERROR "Unrecognized attribute. ..."
// naming the factory when it has one.
InstallerStatus RefuseAttributes(const char** attributes, const char* factory);

}  // namespace Installer
}  // namespace Agent
