// Fuzz target: any bytes as an installation file list, read through the
// installer's XML reader with its conditions, datasets and nested blocks.
// The first byte sets the conditions the list tests, so both arms of a
// conditional block are reached.
#include <cstdint>

#include "Agent/Installer/Operations/FileListParser.h"
#include "Agent/Installer/Run/ResetObjects.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/Tables/InstallerObjects.h"

using namespace Agent::Installer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    ResetInstallerObjects();
    const char* names[] = {"A", "B", "C", "Mac"};
    for (int i = 0; i < 4; ++i) GetConditions().Set(names[i], (data[0] >> i) & 1);
    FileOperationList operations;
    FileListParser parser(operations);
    // Any answer will do: the target looks for crashes and leaks.
    (void)parser.LoadXMLFromMemory(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    operations.DeleteAll();
    ResetInstallerObjects();
    return 0;
}
