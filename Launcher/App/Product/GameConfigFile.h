// The third game's settings files in <game>/ETF: "Config.etf" and the
// "RunOnce*.etf" files read into one table, and the launcher's changes
// written to its own "RunOnce_Launcher.etf".
#pragma once

#include <functional>
#include <map>
#include <string>

namespace Aurelis {

class GameConfigFile {
public:
    struct Entry {
        std::string value;
        bool changed = false;
    };

    // `gameLocale` gives the locale the defaults depend on ("zhCN", "enCN").
    GameConfigFile(const std::string& baseFolder, std::function<std::string()> gameLocale);

    bool GetValue(const std::string& key, std::string& value);
    bool SetValue(const std::string& key, const std::string& value);
    bool WriteRunOnce();
    void Load();

    std::string EtfFolder() const;

    // One "SET key value" from `position`; false when none follows.
    static bool ParseNextSet(const std::string& text, std::size_t& position, std::string& key, std::string& value);

    // What WriteRunOnce writes: a "SET" line for every changed value.
    std::string RunOnceText() const;

private:
    void ParseFile(const std::string& path, bool changed);
    void ParseText(const std::string& text, bool changed);
    void ApplyDefaults();

    bool m_loaded = false;
    std::string m_baseFolder;
    std::function<std::string()> m_gameLocale;
    std::map<std::string, Entry> m_entries;
};

}  // namespace Aurelis
