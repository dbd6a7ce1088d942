// "/register": the Agent takes over a game installed by other means, found
// in the folders its instructions name, or learns that a known game moved.
// Instructions come in the request body (carried out at once) or from a URL
// (fetched and carried out by a register task the client polls).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Agent/Products/Product.h"
#include "Agent/Service/Http/HttpClient.h"
#include "Agent/Service/Tasks/AsyncTask.h"
#include "Shared/Json/Elements.h"
#include "Tarnwell/Agent/AgentCodes.h"
#include "Tarnwell/Sys/Lock/RefCounted.h"

namespace Agent {

// The search codes, also the register answer's "error".
constexpr int32_t kRegisterOk = 0;
constexpr int32_t kRegisterNoFolder = Code(AgentError::kNoGameFolder);
constexpr int32_t kRegisterUnusableFiles = Code(AgentError::kUnusableGameFiles);
constexpr int32_t kRegisterMissingFiles = Code(AgentError::kMissingGameFiles);
constexpr int32_t kRegisterNoPreferences = Code(AgentError::kNoPreferencesEntry);
constexpr int32_t kRegisterNoInstructions = Code(AgentError::kBadRequest);

class RegisterGameHandler : public Tarnwell::Lock::RefCounted {
public:
    RegisterGameHandler(const std::string& uid, const std::string& instructionsUrl);
    RegisterGameHandler(const std::string& uid, const json::Object& instructions);

    // Makes the product and searches its folder; the search code.
    int32_t Register();
    // Binds the product to a new game resource under "/game".
    void AddGame();

    const std::string& Uid() const { return m_uid; }
    const std::string& InstructionsUrl() const { return m_instructionsUrl; }
    void SetInstructions(const json::Object& instructions) { m_instructions = instructions; }
    Product* GetProduct() const { return m_product.Get(); }

private:
    void TryPreferences(const json::Object& registry);
    void SearchFolders(const std::vector<std::string>& folders);
    void TryFolder(const std::string& folder);
    int32_t CheckFolder(const std::string& folder);

    std::string m_uid;
    std::string m_instructionsUrl;
    int32_t m_code = kRegisterNoFolder;
    std::string m_bestFolder;
    ProductRef m_product;
    bool m_needsFolderFile = false;
    json::Object m_instructions;
};

using RegisterGameHandlerRef = Tarnwell::Lock::Ref<RegisterGameHandler>;

// Fetches the instructions, then registers.
class AsyncRegisterGameHandler : public IAsyncHandler {
public:
    explicit AsyncRegisterGameHandler(RegisterGameHandler* handler);

    int Run() override;
    void Stop() override { m_stopped.store(true); }
    int GetStatus(json::Object& out) override;
    void WriteConfig(const char*, json::Object&) override {}

private:
    // A bounded fetch that a Stop ends.
    class Fetch : public HttpDownloadCallback {
    public:
        Fetch(const std::string& url, std::atomic<bool>& stopped) : HttpDownloadCallback(url), m_stopped(stopped) {}
        bool OnData(const void* data, uint32_t length) override;
        bool IsCancelled() override { return m_stopped.load(); }
        bool TooLarge() const { return m_tooLarge; }

    private:
        std::atomic<bool>& m_stopped;
        bool m_tooLarge = false;
    };

    RegisterGameHandlerRef m_handler;
    std::atomic<bool> m_stopped{false};
    std::atomic<int32_t> m_code{0};
};

// "registered_user_game_" + the name, spaces as '_', lower case; the first
// of it, it + "_1", it + "_2", ... that names no product.
bool MakeRegisteredUid(const std::string& name, std::string& uid);

}  // namespace Agent
