// The setup program.
#include "Bootstrapper/Window/BootstrapperAppDelegate.h"

int main(int argc, char** argv) { return Bootstrapper::SetupMain(argc, argv); }
