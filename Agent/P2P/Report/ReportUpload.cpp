/*
 * Encrypts report texts with an RSA public key and uploads each by a signed HTTP PUT on a thread
 * of its own. The credentials are read first and handed to the uploader, whose constructor builds
 * the encryptor from them. Put encrypts, signs and starts the worker; Send then connects,
 * transmits and judges the status line. The list of uploads is shared under m_lock, and finished
 * workers are joined by a later Put or by the destructor. The done callback runs once per Put,
 * whether the upload worked, failed or was refused.
 */
#include "Agent/P2P/Report/ReportUpload.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "Tarnwell/Sys/Hash/MD5.h"

namespace Shared {
namespace BitTorrent {

namespace {

// Bounds both the credentials file and the key file it names.
constexpr off_t kMaxCredentialsFile = 64 * 1024;
constexpr std::size_t kMaxUploadsInFlight = 8;
constexpr std::size_t kMaxAnswer = 16 * 1024;

// Dropping "\r" lets files with Windows line ends work. Text of blanks alone returns early, since
// substr would throw on npos.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Waits for the socket until the deadline; false when it passed.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    // The time left is computed anew on each call, so a chain of waits shares one deadline instead
    // of restarting the timeout.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait without end.
    if (left.count() <= 0) return false;
    pollfd entry = {fd, events, 0};
    // An error or hang-up also counts as ready; the socket call that follows then reports it.
    return ::poll(&entry, 1, static_cast<int>(left.count())) > 0;
}

// Returns a connected, non-blocking socket that the caller must close, or -1. The addresses found
// are tried in turn until one connects.
int Connect(const std::string& host, const std::string& port, std::chrono::steady_clock::time_point deadline) {
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* at = found; at && fd < 0; at = at->ai_next) {
        // A non-blocking connect returns at once, which lets WaitFor hold it to the deadline.
        fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, at->ai_addr, at->ai_addrlen) == 0) break;
        int error = 0;
        socklen_t size = sizeof error;
        // EINPROGRESS means the attempt is under way. The socket turns writable on success and on
        // failure alike, so only SO_ERROR tells whether the connection stands.
        if (errno != EINPROGRESS || !WaitFor(fd, POLLOUT, deadline) ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            ::close(fd);
            // Resetting fd keeps the loop going to the next address and makes -1 the result when
            // none is left.
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

bool SendAll(int fd, const std::string& bytes, std::chrono::steady_clock::time_point deadline) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        if (!WaitFor(fd, POLLOUT, deadline)) return false;
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The status line of the answer, read up to its end or the bound.
std::string ReadStatusLine(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string answer;
    char buffer[2048];
    // The bound stops a peer that sends on without ever ending its line.
    while (answer.find("\r\n") == std::string::npos && answer.size() < kMaxAnswer) {
        if (!WaitFor(fd, POLLIN, deadline)) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    // If no line end came, npos keeps everything read. That is empty after a timeout without data,
    // which Send treats as no answer.
    return answer.substr(0, answer.find("\r\n"));
}

}  // namespace

// On false, reason says why, and the credentials may already be partly filled.
bool ReadReportCredentials(const std::string& path, ReportCredentials& credentials, std::string& reason) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        reason = "no storage credentials file";
        return false;
    }
    // The mask covers all group and other bits: 0600 and 0400 pass, 0640 does not.
    if ((info.st_mode & 077) != 0 || info.st_uid != ::geteuid()) {
        reason = "the storage credentials file must belong to the Agent's user with mode 0600";
        return false;
    }
    if (info.st_size > kMaxCredentialsFile) {
        reason = "the storage credentials file is too large";
        return false;
    }
    std::ifstream in(path);
    std::string keyFile;
    for (std::string line; std::getline(in, line);) {
        // Splits at the first "=", so a value may contain more of them. Lines without one and
        // unknown names are ignored, and a repeated name takes its last value.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = Trim(line.substr(0, equals)), value = Trim(line.substr(equals + 1));
        if (name == "access_key_id") credentials.accessKeyId = value;
        else if (name == "secret_access_key") credentials.secretKey = value;
        else if (name == "public_key_file") keyFile = value;
    }
    if (!keyFile.empty()) {
        // Read within the bound: the named file may be a device that never ends.
        std::ifstream key(keyFile, std::ios::binary);
        std::string pem(static_cast<size_t>(kMaxCredentialsFile), '\0');
        key.read(&pem[0], kMaxCredentialsFile);
        // Cuts the buffer to what was read; a key file that cannot be opened leaves an empty text.
        pem.resize(static_cast<size_t>(key.gcount()));
        credentials.publicKeyPem = pem;
    }
    if (!credentials.Complete()) {
        reason = "the storage credentials file lacks the key id, the secret or a readable public key";
        return false;
    }
    return true;
}

// Collects bytes in a bit buffer and takes five bits at a time from its top. One byte 0xFF gives
// index 31, "7"; the three bits left are filled up with zeros to 28, "4", and padding makes it
// "74======".
std::string Base32(const uint8_t* bytes, std::size_t length) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < length; ++i) {
        buffer = (buffer << 8) | bytes[i];
        bits += 8;
        while (bits >= 5) {
            // Bits already used stay in the buffer above the current ones; the mask with 31
            // removes them.
            out.push_back(kAlphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
    while (out.size() % 8 != 0) out.push_back('=');
    return out;
}

std::string Base64(const uint8_t* bytes, std::size_t length) {
    // Each started group of 3 bytes takes 4 characters, and EVP_EncodeBlock also writes a
    // terminating zero: 16 bytes need 24 + 1. The resize drops the zero again.
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), bytes, static_cast<int>(length));
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

std::string HttpDate(int64_t unixSeconds) {
    // Fixed tables keep the names English in any locale, as HTTP dates require. Second 0 gives
    // "Thu, 01 Jan 1970 00:00:00 GMT".
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t seconds = static_cast<time_t>(unixSeconds);
    tm utc = {};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::unique_ptr<ReportEncryptor> ReportEncryptor::FromPem(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return nullptr;
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key) return nullptr;
    // Only a 3072-bit RSA key is accepted. Its blocks are 384 bytes long, and Encrypt checks each
    // one against kBlockSize.
    if (EVP_PKEY_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_bits(key) != 3072) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    // The encryptor owns the key from here on and frees it in its destructor; the rejected key
    // above is freed on the spot.
    return std::unique_ptr<ReportEncryptor>(new ReportEncryptor(key));
}

ReportEncryptor::~ReportEncryptor() { EVP_PKEY_free(static_cast<EVP_PKEY*>(m_key)); }

bool ReportEncryptor::Encrypt(const std::string& text, std::string& body) const {
    body.clear();
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(m_key), nullptr);
    if (!context) return false;
    // OAEP with SHA-1 takes 2 * 20 + 2 bytes of each block, which leaves at most 342 of 384 for
    // text; kPieceSize must not exceed that.
    bool ok = EVP_PKEY_encrypt_init(context) > 0 && EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING) > 0 &&
              EVP_PKEY_CTX_set_rsa_oaep_md(context, EVP_sha1()) > 0 &&
              EVP_PKEY_CTX_set_rsa_mgf1_md(context, EVP_sha1()) > 0;
    // Each piece is encrypted by itself, and the blocks are joined in order, so the body is a
    // multiple of kBlockSize. An empty text gives an empty body and success.
    for (size_t at = 0; ok && at < text.size(); at += kPieceSize) {
        const size_t piece = std::min(kPieceSize, text.size() - at);
        unsigned char block[kBlockSize];
        // Goes in as the room in block and comes back as the length written.
        size_t size = sizeof block;
        ok = EVP_PKEY_encrypt(context, block, &size, reinterpret_cast<const unsigned char*>(text.data() + at), piece) >
                 0 &&
             size == kBlockSize;
        if (ok) body.append(reinterpret_cast<const char*>(block), size);
    }
    EVP_PKEY_CTX_free(context);
    // A failure halfway leaves no partial body for the caller to send.
    if (!ok) body.clear();
    return ok;
}

SignedPut BuildSignedPut(const std::string& path, const std::string& hostValue, const std::string& resource,
                         const std::string& body, const std::string& date, const ReportCredentials& credentials) {
    uint8_t digest[Tarnwell::MD5::kDigestSize];
    Tarnwell::MD5::Compute(body.data(), static_cast<uint32_t>(body.size()), digest);
    const std::string contentMd5 = Base64(digest, sizeof digest);
    const std::string contentType = "application/x-binary";
    // The service computes the signature again from the request it receives, so the digest, type
    // and date signed here must be the very strings sent in the headers below. The resource is
    // signed in place of the path, and the two may differ.
    const std::string toSign = "PUT\n" + contentMd5 + "\n" + contentType + "\n" + date + "\n" + resource;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macSize = 0;
    HMAC(EVP_sha1(), credentials.secretKey.data(), static_cast<int>(credentials.secretKey.size()),
         reinterpret_cast<const unsigned char*>(toSign.data()), toSign.size(), mac, &macSize);
    char length[32];
    std::snprintf(length, sizeof length, "%lld", static_cast<long long>(body.size()));
    SignedPut put;
    put.requestText = "PUT " + path + " HTTP/1.1\r\nHost: " + hostValue + "\r\nDate: " + date +
                      "\r\nAuthorization: AWS " + credentials.accessKeyId + ":" + Base64(mac, macSize) +
                      "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + length +
                      "\r\nContent-MD5: " + contentMd5 + "\r\n\r\n";
    put.body = body;
    return put;
}

ReportUploader::ReportUploader(ReportCredentials credentials, ReportLog log)
    : m_credentials(std::move(credentials)), m_log(std::move(log)) {
    // An unusable key leaves the encryptor null, and every Put is then refused with a log line.
    m_encryptor = ReportEncryptor::FromPem(m_credentials.publicKeyPem);
}

ReportUploader::~ReportUploader() {
    std::lock_guard<std::mutex> guard(m_lock);
    // A worker uses this object until Send returns, and destroying a thread that is still joinable
    // would end the process. The destructor can therefore wait as long as the running uploads
    // take.
    for (Upload& upload : m_uploads) upload.worker.join();
}

void ReportUploader::ReapFinished() {
    for (auto it = m_uploads.begin(); it != m_uploads.end();) {
        // The flag is set as the worker's last step, so this join hardly waits, and uploads still
        // running are left alone.
        if (it->finished->load()) {
            it->worker.join();
            it = m_uploads.erase(it);
        } else {
            ++it;
        }
    }
}

void ReportUploader::Put(const std::string& url, const std::string& hostValue, const std::string& resource,
                         const std::string& text, int timeoutSeconds, UploadDone done) {
    // "http://" host [":" port] path
    const std::string rest = url.compare(0, 7, "http://") == 0 ? url.substr(7) : url;
    // "store:8080/a/b" gives host "store", port "8080" and path "/a/b". substr with npos takes the
    // whole text, so a missing slash or colon needs care only for the defaults "/" and "80".
    const size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    const size_t colon = authority.rfind(':');
    const std::string host = authority.substr(0, colon);
    const std::string port = colon == std::string::npos ? "80" : authority.substr(colon + 1);

    std::string body;
    std::lock_guard<std::mutex> guard(m_lock);
    // Reaping first keeps finished uploads from counting against the limit below.
    ReapFinished();
    if (!m_encryptor || !m_encryptor->Encrypt(text, body) || m_uploads.size() >= kMaxUploadsInFlight) {
        if (m_log) m_log("Statistics logging error: the report could not be encrypted or queued");
        // Runs on the calling thread with m_lock held, so done must not call Put on the same
        // uploader. For an accepted upload it runs on the worker instead.
        if (done) done();
        return;
    }
    const SignedPut put = BuildSignedPut(path, hostValue, resource, body, HttpDate(std::time(nullptr)), m_credentials);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    Upload upload;
    upload.finished = finished;
    // The arguments are captured by copy because Put returns before the worker is done with them.
    // The flag is shared between the thread and the list entry, so it stays in place when the
    // entry moves.
    upload.worker = std::thread([this, host, port, put, timeoutSeconds, done, finished] {
        Send(host, port, put, timeoutSeconds, done);
        finished->store(true);
    });
    m_uploads.push_back(std::move(upload));
}

void ReportUploader::Send(const std::string& host, const std::string& port, const SignedPut& put, int timeoutSeconds,
                          const UploadDone& done) {
    // One deadline spans connecting, sending and reading the answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    std::string statusLine;
    const int fd = Connect(host, port, deadline);
    if (fd >= 0) {
        if (SendAll(fd, put.requestText + put.body, deadline)) statusLine = ReadStatusLine(fd, deadline);
        ::close(fd);
    }
    // "HTTP/1.1 403 Forbidden": the code, then the reason text.
    int status = 0;
    char reason[2000] = {};
    // "%*s" skips the version, so the example gives 403 and "Forbidden". The width 1999 leaves
    // room for the final zero, and an empty line matches nothing and gives status 0.
    if (std::sscanf(statusLine.c_str(), "HTTP/%*s %d %1999[^\r\n]", &status, reason) < 1) status = 0;
    if (status != 200 && m_log)
        m_log(std::string("Statistics logging error: ") +
              (status == 0 ? "no answer from the storage service" : reason));
    // Comes after the log line and whatever the outcome, so done signals the end of the attempt,
    // not its success.
    if (done) done();
}

}  // namespace BitTorrent
}  // namespace Shared
