/*
 * Builds each list once, on the first call, and returns a reference to that same vector, so its
 * order is the order in which callers visit the locales.
 */
#include "Shared/Shared/Version/LocaleList.h"

#include <initializer_list>

namespace Version {

namespace {

std::vector<ProductCode> MakeList(std::initializer_list<const char*> codes) {
    std::vector<ProductCode> list;
    for (const char* code : codes) list.emplace_back(code);
    return list;
}

}  // namespace

const std::vector<ProductCode>& GetLocaleList() {
    static const std::vector<ProductCode> list = MakeList({"enUS", "enGB", "esMX", "ptBR", "esES", "frFR", "deDE",
                                                           "itIT", "jaJP", "plPL", "ruRU", "koKR", "zhCN", "zhTW"});
    return list;
}

// Not a subset of the longer list: ptPT is here only, while itIT, jaJP and plPL are absent.
const std::vector<ProductCode>& GetShortLocaleList() {
    static const std::vector<ProductCode> list =
        MakeList({"enUS", "enGB", "esMX", "esES", "frFR", "deDE", "ruRU", "ptBR", "ptPT", "koKR", "zhCN", "zhTW"});
    return list;
}

}  // namespace Version
