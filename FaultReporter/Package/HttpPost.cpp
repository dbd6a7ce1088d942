/*
 * Uploads one file as a multipart form with libcurl, streaming it from disk instead of loading it
 * into memory. HttpPostFile checks the address, opens the file and builds the text around it, then
 * ReadBody hands head, file and tail to libcurl in that order. The length announced beforehand
 * must equal what ReadBody delivers, so both rest on the same Body and descriptor.
 */
#include "FaultReporter/Package/HttpPost.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace FaultReporter {
namespace {

constexpr std::int64_t kSeconds1970To2001 = 978307200;

// The body: head, the file's bytes, tail, handed to the transfer as it reads.
struct Body {
    std::string head, tail;
    int fd = -1;
    std::size_t headSent = 0, tailSent = 0;
    bool fileDone = false;
};

// Each call serves a single stage, and a short count is fine since libcurl asks again. Zero means
// the end of the body, so it may be returned only after the tail is used up.
std::size_t ReadBody(char* out, std::size_t size, std::size_t count, void* user) {
    Body* body = static_cast<Body*>(user);
    std::size_t room = size * count;
    if (body->headSent < body->head.size()) {
        std::size_t n = std::min(room, body->head.size() - body->headSent);
        std::memcpy(out, body->head.data() + body->headSent, n);
        body->headSent += n;
        return n;
    }
    if (!body->fileDone) {
        ssize_t n = read(body->fd, out, room);
        if (n < 0) return CURL_READFUNC_ABORT;
        if (n > 0) return static_cast<std::size_t>(n);
        // At the end of the file control drops into the tail within the same call; returning the
        // zero from read would end the upload early.
        body->fileDone = true;
    }
    std::size_t n = std::min(room, body->tail.size() - body->tailSent);
    std::memcpy(out, body->tail.data() + body->tailSent, n);
    body->tailSent += n;
    return n;
}

// Reports all bytes as taken, because a smaller count makes libcurl fail the transfer; without a
// callback the answer would go to standard output.
std::size_t DiscardAnswer(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

std::string MultipartBoundary(std::uint64_t secondsSince2001) {
    char boundary[64];
    std::snprintf(boundary, sizeof boundary, "_boundary_%llu", static_cast<unsigned long long>(secondsSince2001));
    return boundary;
}

bool HttpPostFile(const char* path, const char* url) {
    // A static local, so the global set-up runs once per process and its result is remembered.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised || !url || !*url) return false;
    CURLU* parsed = curl_url();
    bool valid = parsed && curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK;
    curl_url_cleanup(parsed);
    if (!valid) return false;

    Body body;
    body.fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (body.fd < 0 || fstat(body.fd, &st) != 0) {
        if (body.fd >= 0) close(body.fd);
        return false;
    }
    std::int64_t now = static_cast<std::int64_t>(std::time(nullptr)) - kSeconds1970To2001;
    // A clock before 2001 gives a negative value, held at 0 so it does not wrap to a huge unsigned
    // number.
    std::string boundary = MultipartBoundary(static_cast<std::uint64_t>(now < 0 ? 0 : now));
    const char* slash = std::strrchr(path, '/');
    std::string name = slash ? slash + 1 : path;
    body.head = "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" + name +
                "\"\r\n" + "Content-Type: application/octet-stream\r\n" + "Content-Transfer-Encoding: binary\r\n\r\n";
    // The leading line break belongs to the boundary and not to the file's content.
    body.tail = "\r\n--" + boundary + "--\r\n";
    curl_off_t total = static_cast<curl_off_t>(body.head.size() + body.tail.size()) + st.st_size;

    CURL* curl = curl_easy_init();
    if (!curl) {
        close(body.fd);
        return false;
    }
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Content-Type: multipart/form-data; boundary=" + boundary).c_str());
    // A header with no value removes it, so libcurl does not wait for a "100 Continue" before
    // sending the body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &body);
    // The large variant takes a curl_off_t, so sizes beyond a 32-bit long still fit.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, total);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DiscardAnswer);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    CURLcode result = curl_easy_perform(curl);
    // Stays 0 when no answer arrived, which fails the 2xx test.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // libcurl uses the list without copying it, so it may be freed only after the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    close(body.fd);
    // An error status keeps the report: only a 2xx answer counts as sent.
    return result == CURLE_OK && status >= 200 && status < 300;
}

}  // namespace FaultReporter
