// Fuzz target: any bytes as a game's "Config.etf" read by the launcher,
// with a value set and written to the launcher's own "RunOnce_Launcher.etf"
// and read back.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Launcher/App/Product/GameConfigFile.h"

namespace {

const std::string& GameFolder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/game-config-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) std::abort();
        const std::string game = made;
        if (mkdir((game + "/ETF").c_str(), 0700) != 0) std::abort();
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
