// Second process of the locality-table tests. Arguments: path, bit count,
// bit to set. Shares the table, sets the bit, prints "ready <bit0..7 of
// byte 0>" and waits for a line on standard input; then reports whether the
// bit the parent set ("check <bit>") is visible, releases and exits.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Source/Packages/Streaming/Partial/SharedLocalityTable.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    Tarnwell::Storage::SharedLocalityFactory factory;
    Tarnwell::Util::Bitfield* field = factory.Share(argv[1], std::strtoull(argv[2], nullptr, 10), nullptr);
    if (!field) {
        std::printf("failed\n");
        return 1;
    }
    Tarnwell::Util::Bitfield::Set(field, int32_t(std::atoi(argv[3])));
    std::printf("ready\n");
    std::fflush(stdout);
    char line[64] = {};
    while (std::fgets(line, sizeof line, stdin)) {
        int bit = 0;
        if (std::sscanf(line, "check %d", &bit) == 1) {
            std::printf("%s\n", Tarnwell::Util::Bitfield::Test(field, bit) ? "set" : "clear");
            std::fflush(stdout);
        } else if (std::strncmp(line, "release", 7) == 0) {
            break;
        }
    }
    factory.Release(field);
    std::printf("released\n");
    std::fflush(stdout);
    return 0;
}
