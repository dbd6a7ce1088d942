/*
 * Builds the first line of a response from a status code. The phrases sit in one constant table
 * that is made on first use and then only read, so requests on several threads can look codes up
 * without a lock. A code that is not in the table is replaced as a whole by the line of 500, so
 * the number sent always has its matching phrase.
 */
#include "Agent/Service/Http/HttpStatusLine.h"

#include <cstdio>
#include <map>

namespace Agent {

namespace {

const std::map<int, const char*>& StatusPhrases() {
    // A function-local static is built once, even when the first calls come from several threads
    // at the same time.
    static const std::map<int, const char*> phrases = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {306, "Switch Proxy"},
        {307, "Temporary Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Request Entity Too Large"},
        {414, "Request-URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Requested Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Unordered Collection"},
        {426, "Upgrade Required"},
        {431, "Request Header Fields Too Large"},
        {449, "Retry With"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {509, "Bandwidth Limit Exceeded"},
        {510, "Not Extended"},
    };
    return phrases;
}

}  // namespace

std::string HttpStatusLine(int code) {
    auto found = StatusPhrases().find(code);
    // The unknown code itself is dropped: 299 gives "HTTP/1.0 500 Internal Server Error", not a
    // 299 without a phrase.
    if (found == StatusPhrases().end()) return "HTTP/1.0 500 Internal Server Error\r\n";
    // The longest phrases have 31 characters, which makes a line of 46 with the CR LF; a much
    // longer phrase in the table would be cut by snprintf and lose its line end.
    char line[96];
    std::snprintf(line, sizeof line, "HTTP/1.0 %d %s\r\n", code, found->second);
    return line;
}

}  // namespace Agent
