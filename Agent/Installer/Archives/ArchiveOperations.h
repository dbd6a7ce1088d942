// The archive element: an archive (or a view of one of its folders) pushed
// on one of the state's eight channels for the operations inside it, with
// an optional signature check, and popped again at the element's end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Agent/Installer/State/FileOperation.h"
#include "Source/Packages/Kivra/Archive/KFile.h"

namespace Agent {
namespace Installer {

enum OpenArchiveOrigin : int {
    OriginSource = 0,
    OriginTarget = 1,
    OriginInstaller = 2,
    OriginBundle = 3,
    OriginRoot = 4,
};

class OpenArchive : public FileOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "OpenArchive"; }
    InstallerStatus Validate() override;
    InstallerStatus Preload() override;
    InstallerStatus Execute() override;

    InstallerStatus SetOrigin(const char* keyword);
    InstallerStatus SetSignature(const char* value);

    std::string path;
    std::string view;
    std::int32_t origin = OriginSource;
    std::int32_t channel = 0;
    bool signaturePending = false;
    bool optional = false;
    std::vector<std::uint8_t> signatureModulus;  // empty: the built-in key
    std::vector<std::uint8_t> signatureExponent;
    std::string signatureName;

private:
    std::string OriginFolder() const;
    // Checks the signature of an opened archive. A failed check closes it
    // (the handle becomes 0) unless bad signatures only warn.
    InstallerStatus CheckSignature(HKArchive& archive, const std::string& archivePath);
    InstallerStatus OpenView(HKArchive& archive, const std::string& archivePath);
};

class CloseArchive : public FileOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "CloseArchive"; }
    InstallerStatus Validate() override { return InstallerStatus(); }
    InstallerStatus Preload() override;
    InstallerStatus Execute() override;
};

// Hexadecimal text as bytes, two digits a byte; an odd last digit is ignored.
std::vector<std::uint8_t> ParseHexBytes(const std::string& text);

}  // namespace Installer
}  // namespace Agent
