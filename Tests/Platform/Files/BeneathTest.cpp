// Opening beneath a folder: links that stay inside resolve, a link or ".."
// that leads out is refused with EXDEV, a link at the end is not followed
// when O_NOFOLLOW asks so.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Platform/Beneath.h"

namespace {

namespace fs = std::filesystem;

TEST(Beneath, OnlyWhatStaysInsideTheFolderOpens) {
    TestSupport::TempDir dir;
    fs::create_directories(dir / "root/sub");
    fs::create_directories(dir / "rootx");
    std::ofstream(dir / "root/sub/file") << "in";
    std::ofstream(dir / "outside") << "out";
    fs::create_directory_symlink("sub", dir / "root/inner");
    fs::create_directory_symlink("../rootx", dir / "root/sibling");
    fs::create_directory_symlink(dir.Path(), dir / "root/absolute");
    fs::create_symlink("sub/file", dir / "root/filelink");
    int root = ::open((dir / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    struct Case {
        const char* path;
        int flags;
        int error;  // 0: opens
    } cases[] = {
        {"sub/file", O_RDONLY, 0},
        {"inner/file", O_RDONLY, 0},
        {"filelink", O_RDONLY, 0},
        {"filelink", O_RDONLY | O_NOFOLLOW, ELOOP},
        {"sibling", O_PATH | O_DIRECTORY, EXDEV},
        {"absolute/outside", O_RDONLY, EXDEV},
        {"../outside", O_RDONLY, EXDEV},
        {"sub/../../outside", O_RDONLY, EXDEV},
        {"missing/file", O_RDONLY, ENOENT},
    };
    for (const Case& c : cases) {
        errno = 0;
        int fd = Tarnwell::Platform::OpenBeneath(root, c.path, c.flags);
        EXPECT_EQ(fd >= 0 ? 0 : errno, c.error) << c.path;
        if (fd >= 0) ::close(fd);
    }
    ::close(root);
}

}  // namespace
