// Splitting a text in memory into lines and words, and writing lines to a
// file through a 4096-byte buffer.
#pragma once

#include <string>

#include "Agent/Installer/State/InstallerFile.h"

namespace Agent {
namespace Installer {

class LineReader {
public:
    LineReader() = default;
    ~LineReader() = default;
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The caller keeps the bytes alive.
    InstallerStatus Open(const char* data, int size);
    bool AtEnd() const { return m_position >= m_size; }
    // Up to a CR or LF; then past one line end (CR LF counts as one).
    std::string ReadLine();
    void SkipBlanks();
    // Up to a NUL or white space, then the blanks after it; no line end.
    std::string ReadWord();

private:
    const char* m_data = nullptr;
    int m_size = 0;
    int m_position = 0;
};

class LineWriter : public InstallerFile {
public:
    static constexpr std::size_t kBufferSize = 4096;

    LineWriter() { m_buffer.reserve(kBufferSize); }
    ~LineWriter() override;

    InstallerStatus OpenAppend(const char* path);
    InstallerStatus WriteLine(const std::string& text);
    InstallerStatus Append(const std::string& bytes);
    InstallerStatus Flush();
    InstallerStatus Close();

private:
    std::string m_buffer;
};

}  // namespace Installer
}  // namespace Agent
