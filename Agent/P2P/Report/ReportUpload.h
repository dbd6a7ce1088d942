// The statistics report's way out: RSA-OAEP encryption of the report in
// 342-byte pieces (384-byte blocks), and one signed HTTP PUT per report to
// the storage service (request signature version 2).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Shared {
namespace BitTorrent {

// The storage account and the key the reports are encrypted to. They come
// from a file only the Agent's user may read; none of them is ever logged.
struct ReportCredentials {
    std::string accessKeyId;
    std::string secretKey;
    std::string publicKeyPem;  // the PEM text of the public key
    bool Complete() const { return !accessKeyId.empty() && !secretKey.empty() && !publicKeyPem.empty(); }
};

// Reads "access_key_id=", "secret_access_key=" and "public_key_file=" lines.
// False (with the reason, never a value) when the file is missing, larger
// than 64 KiB, readable or writable by others, or incomplete.
bool ReadReportCredentials(const std::string& path, ReportCredentials& credentials, std::string& reason);

// RFC 4648 alphabets with "=" padding.
std::string Base32(const uint8_t* bytes, std::size_t length);
std::string Base64(const uint8_t* bytes, std::size_t length);
// "Sun, 06 Nov 1994 08:49:37 GMT" of a UTC time.
std::string HttpDate(int64_t unixSeconds);

class ReportEncryptor {
public:
    static constexpr std::size_t kPieceSize = 342;
    static constexpr std::size_t kBlockSize = 384;
    // Null when the text holds no 3072-bit RSA public key.
    static std::unique_ptr<ReportEncryptor> FromPem(const std::string& pem);
    ~ReportEncryptor();
    // Each piece of at most 342 bytes becomes one block; false on failure.
    bool Encrypt(const std::string& text, std::string& body) const;

private:
    explicit ReportEncryptor(void* key) : m_key(key) {}
    void* m_key;  // EVP_PKEY
};

struct SignedPut {
    std::string requestText;  // request line, headers and the blank line
    std::string body;
};

// The request of step "put": the URL's path, Host, Date, Authorization,
// Content-Type, Content-Length and Content-MD5, in that order.
SignedPut BuildSignedPut(const std::string& path, const std::string& hostValue, const std::string& resource,
                         const std::string& body, const std::string& date, const ReportCredentials& credentials);

// Called once per upload whatever its outcome.
using UploadDone = std::function<void()>;
// Receives a line for the download log.
using ReportLog = std::function<void(const std::string&)>;

class ReportUploader {
public:
    ReportUploader(ReportCredentials credentials, ReportLog log);
    ~ReportUploader();  // waits for the uploads in flight (each ends within its time-out)
    ReportUploader(const ReportUploader&) = delete;
    ReportUploader& operator=(const ReportUploader&) = delete;

    bool Ready() const { return m_encryptor != nullptr; }
    // Encrypts on the caller's thread, then sends on a worker of its own;
    // `done` fires exactly once, also when nothing could be sent.
    void Put(const std::string& url, const std::string& hostValue, const std::string& resource, const std::string& text,
             int timeoutSeconds, UploadDone done);

private:
    struct Upload {
        std::thread worker;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void Send(const std::string& host, const std::string& port, const SignedPut& put, int timeoutSeconds,
              const UploadDone& done);
    void ReapFinished();

    ReportCredentials m_credentials;
    ReportLog m_log;
    std::unique_ptr<ReportEncryptor> m_encryptor;
    std::mutex m_lock;
    std::vector<Upload> m_uploads;
};

}  // namespace BitTorrent
}  // namespace Shared
