// Fuzz target: any bytes as a game's "Config.etf" read by the launcher,
// with a value set and written to the launcher's own "RunOnce_Launcher.etf"
// and read back.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Launcher/App/Product/GameConfigFile.h"

namespace {

// Made on first use and removed at exit; a plain array, so it outlives
// every destructor that runs before the removal.
char g_gameFolder[] = "/tmp/game-config-fuzz-XXXXXX";

const std::string& GameFolder() {
    static const std::string folder = [] {
        if (!mkdtemp(g_gameFolder)) std::abort();
        const std::string game = g_gameFolder;
        if (mkdir((game + "/ETF").c_str(), 0700) != 0) std::abort();
        std::atexit([] { std::filesystem::remove_all(g_gameFolder); });
        return game;
    }();
    return folder;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string etf = GameFolder() + "/ETF";
    WriteFile(etf + "/Config.etf", data, size);
    ::unlink((etf + "/RunOnce_Launcher.etf").c_str());

    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t position = 0;
    std::string key, value;
    while (Aurelis::GameConfigFile::ParseNextSet(text, position, key, value)) {}

    Aurelis::GameConfigFile config(GameFolder(), [] { return std::string("zhCN"); });
    config.GetValue("locale", value);
    config.SetValue("accountName", "player");
    if (config.WriteRunOnce()) {
        Aurelis::GameConfigFile reread(GameFolder(), [] { return std::string("zhCN"); });
        if (!reread.GetValue("accountName", value) || value != "player") std::abort();
    }
    return 0;
}
