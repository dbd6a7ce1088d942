// Named values under keys, kept in the preferences store, and the entry of
// the product in the system's list of installed programs, which does not
// exist here (those two succeed doing nothing).
#pragma once

#include <cstdint>
#include <string>

#include "Agent/Installer/State/FileOperation.h"

namespace Agent {
namespace Installer {

// The key's first part names the store's file: it must be one plain name.
bool InstallerIsStoreKey(const std::string& key);

class CreateRegistryKey : public FileOperation {
public:
    enum ValueType : int { kNone = 0, kString = 1, kNumber = 2, kTargetPath = 3, kTargetAlias = 4 };
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "CreateRegistryKey"; }
    InstallerStatus Validate() override;
    InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
    InstallerStatus Execute() override { return InstallerStatus(); }
    InstallerStatus Postflight() override;

    std::string keyName, valueName;
    std::uint32_t destination = 0;
    std::string text;
    std::int32_t number = 0;
    int type = kNone;
};

class RemoveRegistryKey : public FileOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "RemoveRegistryKey"; }
    InstallerStatus Validate() override;
    InstallerStatus Execute() override { return InstallerStatus(); }
    InstallerStatus Postflight() override;

    std::string keyName, valueName;
    std::uint32_t destination = 0;
    bool optional = false;
};

class CreateAddRemoveProgramsEntry : public FileOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "CreateAddRemoveProgramsEntry"; }
    InstallerStatus Validate() override;
    InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
    InstallerStatus Execute() override { return InstallerStatus(); }
    // The program list does not exist here.
    InstallerStatus Postflight() override { return InstallerStatus(); }

    std::string product, iconPath, uninstallerPath, comment, contact, helpLink, support;
};

class UpdateAddRemoveProgramsVersion : public FileOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "UpdateAddRemoveProgramsVersion"; }
    InstallerStatus Validate() override { return InstallerStatus(); }
    InstallerStatus Execute() override { return InstallerStatus(); }

    std::string version, product;
};

}  // namespace Installer
}  // namespace Agent
