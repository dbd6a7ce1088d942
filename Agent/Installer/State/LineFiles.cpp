#include "Agent/Installer/State/LineFiles.h"

namespace Agent {
namespace Installer {

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\0'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

InstallerStatus LineReader::Open(const char* data, int size) {
    m_data = data;
    m_size = data ? (size < 0 ? 0 : size) : 0;
    m_position = 0;
    return InstallerStatus();
}

std::string LineReader::ReadLine() {
    int start = m_position;
    while (m_position < m_size && m_data[m_position] != '\r' && m_data[m_position] != '\n') ++m_position;
    std::string line(m_data + start, m_data + m_position);
    if (m_position < m_size) {
        if (m_data[m_position] == '\r' && m_position + 1 < m_size && m_data[m_position + 1] == '\n') {
            m_position += 2;
        } else {
            ++m_position;
        }
    }
    return line;
}

void LineReader::SkipBlanks() {
    while (m_position < m_size && IsBlank(m_data[m_position])) ++m_position;
}

std::string LineReader::ReadWord() {
    int start = m_position;
    while (m_position < m_size && m_data[m_position] != '\0' && !IsSpace(m_data[m_position])) ++m_position;
    std::string word(m_data + start, m_data + m_position);
    SkipBlanks();
    return word;
}

// A writer whose lines matter is closed by its owner, who reads the answer; here no one is left to tell.
LineWriter::~LineWriter() { (void)Close(); }

InstallerStatus LineWriter::OpenAppend(const char* path) {
    // Opened for writing: a read-only handle would make every append fail
    // and the caller fall back to creating the file anew, losing its lines.
    InstallerStatus s = OpenForWriting(path);
    if (s.IsOk()) MoveToEnd();
    return s;
}

InstallerStatus LineWriter::WriteLine(const std::string& text) { return Append(text + "\r\n"); }

InstallerStatus LineWriter::Append(const std::string& bytes) {
    m_buffer += bytes;
    return m_buffer.size() >= kBufferSize ? Flush() : InstallerStatus();
}

InstallerStatus LineWriter::Flush() {
    if (!IsOpen() || m_buffer.empty()) return InstallerStatus();
    InstallerStatus s = Overwrite(static_cast<std::uint32_t>(m_buffer.size()), m_buffer.data());
    m_buffer.clear();
    return s;
}

InstallerStatus LineWriter::Close() {
    InstallerStatus s = Flush();
    s.Fold(InstallerFile::Close());
    return s;
}

}  // namespace Installer
}  // namespace Agent
