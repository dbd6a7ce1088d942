// One whole installer run: the start-up over the installer data archive (or
// a data folder that holds the tables), the "Unpack" media, the file list, the install thread with the phases, the
// report on the board and in the logs, and the end of the run.
#pragma once

#include <string>
#include <vector>

#include "Agent/Installer/Run/InstallerRun.h"
#include "Agent/Installer/Tables/InstallerStatus.h"

namespace Agent {
namespace Installer {

// 0 success, 1 failure, 2 cancelled. `options` (may be null) become the
// requested components of this run; `gate` is asked before each phase.
int RunInstaller(const std::string& productCode, const std::vector<std::string>* options = nullptr,
                 const PhaseGate& gate = PhaseGate());

class BaseProductSpecific;
class InstallerTomeSymbolTable;

// The names the product's data-archive candidates are written with: the
// bootstrap and data folder, and "CDn" for each "{CDn}rest" candidate whose
// disc (the product's n-th disc name) is mounted and holds the rest.
void InstallerFillTome(InstallerTomeSymbolTable& tome, const BaseProductSpecific& product);

// Everything before the install: the product object, the data folder, the
// tables, the locale, the conditions and the system requirements; every
// failure is on the board before it gives false.
bool InstallerStartup(const std::string& productCode);

// The file list's name inside the main UI archive: "{InstallerFileListPath}"
// of the symbols when set at the first call, else the usual place; the
// answer of the first call holds for the whole process.
std::string InstallerFileListPath();

// The file list of the data folder ("InstallerFileList.xml"), else the one
// inside the main UI archive, into the engine's operations, replacing an
// earlier one.
InstallerStatus InstallerLoadFileList();

// Sets each name of the comma-separated text as a runtime condition, up to
// the first empty one.
void InstallerSetRuntimeConditions(const std::string& names);

}  // namespace Installer
}  // namespace Agent
