/*
 * Hands over to the shared test entry point and returns its result as the exit code.
 */
#include "Launcher/App/CoreTestMain.h"

int main(int argc, char** argv) { return LauncherAppTest::Main(argc, argv); }
