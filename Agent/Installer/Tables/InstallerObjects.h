// The installer's process-wide objects. Each is made on first use (so no
// object depends on another's static construction order) and lives until
// exit; the long-lived Agent runs one installation after another through
// the same objects, and ResetInstallerObjects (Run/ResetObjects.h) returns
// all of them to their first state (the end of a run, and every test that
// needs a clean slate). Each getter is defined beside its object's class,
// so a folder reaches only the objects whose headers it may include.
#pragma once

namespace Agent {
namespace Installer {

class SymbolTable;
class Symbols;
class InstallerLocalization;
class PageLocalization;
class PageVisuals;
class InstallerProductData;
class InstallerProductDefs;
class InstallLog;
struct InstallerState;
class InstallerEngine;
class InstallerStatusBoard;
class ProgressTracker;
class Conditions;
class InstallerArguments;

Symbols& GetSymbols();
InstallerLocalization& GetInstallerLocalization();
PageLocalization& GetPageLocalization();
PageVisuals& GetPageVisuals();
InstallerProductData& GetInstallerProductData();
InstallerProductDefs& GetInstallerProductDefs();
InstallLog& GetInstallLog();
InstallerState& GetInstallerState();
InstallerEngine& GetInstallerEngine();
InstallerStatusBoard& GetStatusBoard();
ProgressTracker& GetProgressTracker();
Conditions& GetConditions();
InstallerArguments& GetInstallerArguments();

}  // namespace Installer
}  // namespace Agent
