// The one exception type that crosses the engine's thread boundary.
#pragma once

#include <exception>
#include <string>

namespace Aurelis {

// Engine error codes (the Agent's own codes travel in result fields).
enum EngineErrorCode : int {
    kEngineNoError = 0,
    kEngineUnknownFailure = 1,
    kEngineTimeout = 3,
    kEngineHttpOrConnect = 4,
    kEngineReadError = 6,
    kEngineMissingData = 7,
};

class EngineException : public std::exception {
public:
    EngineException() = default;
    explicit EngineException(int code) : m_code(code) {}
    EngineException(int code, const char* message) : m_code(code), m_message(message ? message : "") {}
    EngineException(const EngineException&) = default;
    EngineException& operator=(const EngineException&) = default;
    ~EngineException() override = default;

    // what() stays std::exception's own text; callers read GetMessage().
    virtual const char* GetMessage() const { return m_message.c_str(); }
    int GetCode() const { return m_code; }

private:
    int m_code = 0;
    std::string m_message;
};

}  // namespace Aurelis
