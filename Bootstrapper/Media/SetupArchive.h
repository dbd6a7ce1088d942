// One archive handle with which the setup reads a single text file out of
// an archive (the install locale from the installer tome).
#pragma once

#include <string>

#include "Source/Packages/Kivra/Archive/KFile.h"

namespace Bootstrapper {

class SetupArchive {
public:
    SetupArchive() = default;
    SetupArchive(const SetupArchive&) = delete;
    SetupArchive& operator=(const SetupArchive&) = delete;

    // Throws OpenFileException when the archive cannot be opened.
    bool Open(const char* path);
    // Appends the entry's bytes up to their first zero byte to out; closes
    // the archive whether or not the entry could be read.
    bool ReadText(const char* name, std::string& out);
    bool Close();
    HKArchive Handle() const { return m_archive; }

private:
    HKArchive m_archive = 0;
};

}  // namespace Bootstrapper
