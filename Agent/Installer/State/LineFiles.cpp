#include "Agent/Installer/State/LineFiles.h"

namespace Agent {
namespace Installer {

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\0'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

InstallerStatus LineReader::Open(const char* data, int size) {
    data_ = data;
    size_ = data ? (size < 0 ? 0 : size) : 0;
    position_ = 0;
    return InstallerStatus();
}

std::string LineReader::ReadLine() {
    int start = position_;
    while (position_ < size_ && data_[position_] != '\r' && data_[position_] != '\n') ++position_;
    std::string line(data_ + start, data_ + position_);
    if (position_ < size_) {
        if (data_[position_] == '\r' && position_ + 1 < size_ && data_[position_ + 1] == '\n') {
            position_ += 2;
        } else {
            ++position_;
        }
    }
    return line;
}

void LineReader::SkipBlanks() {
    while (position_ < size_ && IsBlank(data_[position_])) ++position_;
}

std::string LineReader::ReadWord() {
    int start = position_;
    while (position_ < size_ && data_[position_] != '\0' && !IsSpace(data_[position_])) ++position_;
    std::string word(data_ + start, data_ + position_);
    SkipBlanks();
    return word;
}

LineWriter::~LineWriter() { Close(); }

InstallerStatus LineWriter::OpenAppend(const char* path) {
    // Opened for writing: a read-only handle would make every append fail
    // and the caller fall back to creating the file anew, losing its lines.
    InstallerStatus s = OpenForWriting(path);
    if (s.IsOk()) MoveToEnd();
    return s;
}

InstallerStatus LineWriter::WriteLine(const std::string& text) { return Append(text + "\r\n"); }

InstallerStatus LineWriter::Append(const std::string& bytes) {
    buffer_ += bytes;
    return buffer_.size() >= kBufferSize ? Flush() : InstallerStatus();
}

InstallerStatus LineWriter::Flush() {
    if (!IsOpen() || buffer_.empty()) return InstallerStatus();
    InstallerStatus s = Overwrite(static_cast<std::uint32_t>(buffer_.size()), buffer_.data());
    buffer_.clear();
    return s;
}

InstallerStatus LineWriter::Close() {
    InstallerStatus s = Flush();
    s.Fold(InstallerFile::Close());
    return s;
}

}  // namespace Installer
}  // namespace Agent
