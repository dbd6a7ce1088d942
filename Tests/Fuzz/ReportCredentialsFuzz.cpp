// Fuzz target: any bytes as the statistics reports' storage credentials
// file, read the way the Agent reads it (a file of its own user, mode 0600).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Agent/P2P/Report/ReportUpload.h"

namespace {

// Made on first use and removed at exit.
char g_path[] = "/tmp/report-credentials-fuzz-XXXXXX";

const char* CredentialsPath() {
    static const char* path = [] {
        const int fd = mkstemp(g_path);
        if (fd < 0 || fchmod(fd, 0600) != 0) std::abort();
        close(fd);
        std::atexit([] { ::unlink(g_path); });
        return g_path;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(CredentialsPath(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    Shared::BitTorrent::ReportCredentials credentials;
    std::string reason;
    Shared::BitTorrent::ReadReportCredentials(CredentialsPath(), credentials, reason);
    return 0;
}
