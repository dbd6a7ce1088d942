// Fuzz target: any bytes as a game's "Config.etf" read by the launcher,
// with a value set and the launcher's own "RunOnce_Launcher.etf" text made
// from the table and read back from a game folder of its own. The texts are
// written plainly: the launcher's writer syncs every write, which would bound
// the runs to the disk's pace.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Launcher/App/Product/GameConfigFile.h"

namespace {

// Two game folders, removed at exit. A plain array, so it outlives every
// destructor that runs before the removal.
char g_folder[] = "/tmp/game-config-fuzz-XXXXXX";

const std::string& Folder() {
    static const std::string folder = [] {
        if (!mkdtemp(g_folder)) std::abort();
        std::atexit([] { std::filesystem::remove_all(g_folder); });
        for (const char* game : {"/read/ETF", "/reread/ETF"})
            std::filesystem::create_directories(g_folder + std::string(game));
        return std::string(g_folder);
    }();
    return folder;
}

// The game folder `game` holding one file `name` with `text`.
Aurelis::GameConfigFile ConfigOf(const std::string& game, const char* name, const std::string& text) {
    const std::string base = Folder() + "/" + game;
    std::ofstream(base + "/ETF/" + name, std::ios::binary | std::ios::trunc) << text;
    return Aurelis::GameConfigFile(base, [] { return std::string("zhCN"); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t position = 0;
    std::string key, value;
    while (Aurelis::GameConfigFile::ParseNextSet(text, position, key, value)) {}

    Aurelis::GameConfigFile config = ConfigOf("read", "Config.etf", text);
    config.GetValue("locale", value);
    config.SetValue("accountName", "player");
    Aurelis::GameConfigFile reread = ConfigOf("reread", "RunOnce_Launcher.etf", config.RunOnceText());
    if (!reread.GetValue("accountName", value) || value != "player") std::abort();
    return 0;
}
