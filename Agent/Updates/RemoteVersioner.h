// A versioner asks the patch service what is current for one program: it
// formats a version request, POSTs it (two attempts) and hands the reply to
// its parser. An answer is kept for a minute: a query within 60 seconds of
// the last success sends nothing. Versioners are reference counted.
#pragma once

#include <cstdint>
#include <string>

#include "Agent/Updates/LdapXml.h"
#include "Shared/Shared/Version/RemoteVersions.h"
#include "Tarnwell/Sys/Lock/RefCounted.h"
#include "Tarnwell/Sys/Time/Time.h"
#include "Tarnwell/Sys/URL/URL.h"

namespace Agent {

class RemoteVersioner : public Tarnwell::Lock::RefCounted {
public:
    static constexpr Tarnwell::Time::Value kFreshNs = 59999999999;

    // The first attempt's time-out; an attempt that timed out doubles it.
    static constexpr unsigned int kFirstTimeoutMs = 15000;

    RemoteVersioner(Versioning::IFormatter& formatter, Versioning::IParser& parser, const std::string& url,
                    const std::string& formatterInput);

    // True when the versioner holds a fresh answer.
    bool Query(bool force);
    bool Post(const std::string& request, std::string& reply);

    const std::string& Url() const { return m_url; }
    Tarnwell::Time::Value LastSuccess() const { return m_lastSuccess; }

private:
    Versioning::IFormatter& m_formatter;
    Versioning::IParser& m_parser;
    std::string m_url;
    std::string m_formatterInput;
    Tarnwell::Time::Value m_lastSuccess = 0;
};

// A versioner that formats and parses with its own version XML part and
// names the asking program in the request's root element. The XML part
// comes first, so it is built before the versioner keeps references to it.
class BaseRemoteVersioner : public Versioning::LdapXml, public RemoteVersioner {
public:
    BaseRemoteVersioner(const std::string& url, const std::string& programName, const std::string& formatterInput)
        : RemoteVersioner(*this, *this, url, formatterInput), m_programName(programName) {}

    std::string GetProgramName() const override { return m_programName; }

private:
    std::string m_programName;
};

}  // namespace Agent
