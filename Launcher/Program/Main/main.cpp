// The Tarnwell Launcher: started beside a game (--game=<code>) by the
// player, the setup or the Agent.
#include "Launcher/App/Common/CommandLine.h"
#include "Launcher/Program/Startup/RunLauncher.h"

int main(int argc, char** argv) {
    // The installer tome and the Qt plug-ins are looked up beside the bundle.
    Aurelis::EnterBundleFolder();
    Aurelis::HandOverToNewestBuild(argv);
    return Aurelis::RunLauncher(*GetRelaunchFlag(), argc, argv);
}
