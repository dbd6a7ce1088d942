// Fuzz target: any bytes as the setup program's control file and command
// line: the text up to the first NUL is the control file, each later
// NUL-ended piece one argument.
#include <cstdint>
#include <string>
#include <vector>

#include "Bootstrapper/Core/LaunchManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    Bootstrapper::LaunchManager* manager = new Bootstrapper::LaunchManager;
    manager->ParseControlText(pieces[0]);
    for (size_t i = 1; i < pieces.size(); ++i) manager->ParseArgument(pieces[i].c_str());
    manager->ApplyOptions();
    manager->BuildArgumentString();
    manager->Release();
    return 0;
}
