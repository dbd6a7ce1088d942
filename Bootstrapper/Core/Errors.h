// The setup's failures: each kind names one row of the error table (the
// code shown to the player and the message keys). Failures are thrown by
// value and caught as const BootstrapperException&; a catcher that hands a
// failure on throws it again with Rethrow, which keeps its kind.
#pragma once

#include <exception>
#include <string>

namespace Bootstrapper {

struct BootstrapErrorInfo {
    const char* code;
    const char* titleKey;
    const char* bodyKey;
    const char* urlKey;
};

// Rows 0 (no error) to 19; any other number gives row 0.
const BootstrapErrorInfo& GetErrorRow(int errorId);

class BootstrapperException : public virtual std::exception {
public:
    virtual int GetErrorId() const { return 1; }
    virtual std::string GetTitle() const { return Localize(GetErrorInfo().titleKey); }
    virtual std::string GetBody() const { return Localize(GetErrorInfo().bodyKey); }
    virtual std::string GetCodeText() const { return Localize(GetErrorInfo().code); }
    virtual std::string Localize(const char* key) const;
    virtual const BootstrapErrorInfo& GetErrorInfo() const { return GetErrorRow(GetErrorId()); }
    // Throws a copy of this failure as its own kind.
    [[noreturn]] virtual void Rethrow() const { throw *this; }
};

class BootstrapperExceptionStr : public virtual BootstrapperException {
public:
    explicit BootstrapperExceptionStr(const char* text) : m_text(text ? text : "") {}
    // The title text is a format with the carried text as its one argument.
    std::string GetTitle() const override;
    const std::string& Text() const { return m_text; }
    [[noreturn]] void Rethrow() const override { throw *this; }

private:
    std::string m_text;
};

class BootstrapperExceptionInt : public virtual BootstrapperException {
public:
    explicit BootstrapperExceptionInt(int number) : m_number(number) {}
    virtual int GetNumber() const { return m_number; }
    [[noreturn]] void Rethrow() const override { throw *this; }

private:
    int m_number;
};

#define TARNWELL_SETUP_ERROR(Name, Id)                              \
    class Name : public virtual BootstrapperException {             \
    public:                                                         \
        int GetErrorId() const override { return Id; }              \
        [[noreturn]] void Rethrow() const override { throw *this; } \
    };
#define TARNWELL_SETUP_TEXT_ERROR(Name, Id)                                 \
    class Name : public virtual BootstrapperExceptionStr {                  \
    public:                                                                 \
        explicit Name(const char* text) : BootstrapperExceptionStr(text) {} \
        int GetErrorId() const override { return Id; }                      \
        [[noreturn]] void Rethrow() const override { throw *this; }         \
    };

TARNWELL_SETUP_ERROR(BadConnectionException, 2)
TARNWELL_SETUP_ERROR(ServerErrorException, 3)
TARNWELL_SETUP_ERROR(AgentMissingException, 4)
TARNWELL_SETUP_ERROR(ClientMissingException, 5)
TARNWELL_SETUP_ERROR(DownloadFailedException, 6)
TARNWELL_SETUP_ERROR(AgentLaunchFailedException, 7)
TARNWELL_SETUP_ERROR(ExtractionFailedException, 8)
TARNWELL_SETUP_TEXT_ERROR(IOFailedException, 9)
TARNWELL_SETUP_TEXT_ERROR(DirectoryCreationFailedException, 10)
TARNWELL_SETUP_TEXT_ERROR(FileCreationFailedException, 11)
TARNWELL_SETUP_ERROR(ClientLaunchFailedException, 12)
TARNWELL_SETUP_ERROR(ClientUpdateFailedException, 13)
TARNWELL_SETUP_ERROR(WriteFileException, 14)
TARNWELL_SETUP_ERROR(OpenFileException, 15)
TARNWELL_SETUP_ERROR(InsufficientDiskException, 16)
TARNWELL_SETUP_ERROR(FailedToElevateException, 17)
TARNWELL_SETUP_ERROR(SetupLaunchFailedException, 18)
TARNWELL_SETUP_ERROR(SecondLoginDisabledException, 19)
TARNWELL_SETUP_ERROR(ClientConflictException, 1)
TARNWELL_SETUP_ERROR(ClientInstallFailedException, 1)

#undef TARNWELL_SETUP_ERROR
#undef TARNWELL_SETUP_TEXT_ERROR

class UpdateFailureException : public virtual BootstrapperExceptionInt {
public:
    explicit UpdateFailureException(int code) : BootstrapperExceptionInt(code) {}
    [[noreturn]] void Rethrow() const override { throw *this; }
};

class UpdateImpededException : public virtual BootstrapperExceptionInt {
public:
    explicit UpdateImpededException(int impediment) : BootstrapperExceptionInt(impediment) {}
    [[noreturn]] void Rethrow() const override { throw *this; }
};

// Throws the kind of an error number given on the command line: 2 to 18
// their own kind (the text kinds with an empty text), any other number the
// generic error. Never returns.
[[noreturn]] void ThrowErrorById(int errorId);

// A failed update the Agent reported, as the setup's own error: throws the
// replacement; false when the caught failure is no update failure.
bool TranslateUpdateFailure(const BootstrapperException& caught);
// An update impediment: 803 throws a download failure, 801 too little
// space; any other impediment answers true; false for no impediment.
bool TranslateUpdateImpediment(const BootstrapperException& caught);

// The help page of an error: the redirect service's host after the locale.
std::string BuildErrorHelpUrl(const char* locale, const char* errorCode);

}  // namespace Bootstrapper
