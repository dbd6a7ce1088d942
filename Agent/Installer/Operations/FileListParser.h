// Reads an installation file list into operations, element by element in
// document order; conditional blocks, datasets and symbol replacements
// change the reader's own state, and so do the extra archives it opens;
// the deprecated move, copy and extract become the repack elements they
// stand for.
#pragma once

#include <string>
#include <vector>

#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/Script/XMLParser.h"
#include "Agent/Installer/State/FileOperation.h"

namespace Agent {
namespace Installer {

class FileListParser : public XMLParser {
public:
    using Factory = InstallerStatus (*)(FileOperation*&, const char**);

    explicit FileListParser(FileOperationList& operations) : m_operations(operations) {}

    InstallerStatus StartDocument() override { return InstallerStatus(); }
    InstallerStatus StartElement(const char* name, const char** attributes) override;
    InstallerStatus CharacterData(const char*, int) override { return InstallerStatus(); }
    InstallerStatus EndElement(const char* name) override;
    InstallerStatus EndDocument() override { return InstallerStatus(); }

    bool Skipping() const { return m_conditions.Skipping() || !m_active; }

    // The element handlers.
    InstallerStatus CreateOp(Factory factory, const char** attributes);
    InstallerStatus InstallStart(const char** attributes);
    InstallerStatus InstallEnd(const char** attributes);
    InstallerStatus IfStart(const char** attributes);
    InstallerStatus IfEnd();
    InstallerStatus ElseToggle();
    InstallerStatus DatasetStart(const char** attributes);
    InstallerStatus DatasetEnd();
    InstallerStatus Replace(const char** attributes);
    InstallerStatus RepackElement(const char** attributes);
    // The deprecated elements, rewritten as the elements they stand for.
    InstallerStatus SynthesizeMoveOp(const char** attributes);
    InstallerStatus SynthesizeCopyOp(const char** attributes);

private:
    void RecomputeActive();

    FileOperationList& m_operations;
    ConditionStack m_conditions;
    bool m_active = true;
    std::vector<std::string> m_datasetNames;
};

// Both revert the symbols first, so one list's replacements never reach the next.
InstallerStatus LoadFileListFromFile(const char* path, FileOperationList& operations);
InstallerStatus LoadFileListFromArchive(HKArchive archive, const char* path, FileOperationList& operations);

}  // namespace Installer
}  // namespace Agent
