// Fuzz target: any bytes as a game's "Config.etf" read by the launcher,
// with a value set and the launcher's own "RunOnce_Launcher.etf" text made
// from the table and read back. The texts stay in memory: the file's
// writer syncs every write, which would bound the runs to the disk's pace.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Launcher/App/Product/GameConfigFile.h"

namespace {

// No game folder: the table comes from the texts alone.
Aurelis::GameConfigFile MakeConfig() {
    return Aurelis::GameConfigFile("/nonexistent", [] { return std::string("zhCN"); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t position = 0;
    std::string key, value;
    while (Aurelis::GameConfigFile::ParseNextSet(text, position, key, value)) {}

    Aurelis::GameConfigFile config = MakeConfig();
    config.LoadText(text);
    config.GetValue("locale", value);
    config.SetValue("accountName", "player");
    Aurelis::GameConfigFile reread = MakeConfig();
    reread.LoadText(config.RunOnceText());
    if (!reread.GetValue("accountName", value) || value != "player") std::abort();
    return 0;
}
