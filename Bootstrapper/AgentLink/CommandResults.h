// What the setup reads of the Agent client's results: the typed result of a
// finished command, and the result kinds the setup's client has that the
// launcher's has not.
#pragma once

#include <string>

#include "Launcher/Backend/Engine/CommandResult.h"

namespace Aurelis {

// The answer to "gamesession/<uid>": set when the Agent has a session.
class GameRunningResult : public CommandResult {
public:
    using CommandResult::CommandResult;
    bool running = false;
};

}  // namespace Aurelis

namespace Bootstrapper {

// The answer to "game/<uid>": the record's facts the setup keeps.
class ClientRecordResult : public Aurelis::GamePresentResult {
public:
    using Aurelis::GamePresentResult::GamePresentResult;
    std::string launchPath;
};

// The launcher update's progress: the engine's states 1 to 5 from the
// Agent's, the done flag in `complete`, and the failure flag.
class ClientUpdateResult : public Aurelis::AurelisUpdateProgressResult {
public:
    using Aurelis::AurelisUpdateProgressResult::AurelisUpdateProgressResult;
    bool error = false;
};

// The result of type T in the holder. An empty holder (or a result of
// another kind) throws Aurelis::EngineException with code 7; a failed
// command throws a copy of the exception it stored.
template <typename T>
T& GetCommandResult(const Aurelis::ResultHandle& holder) {
    return holder.Get<T>();
}

}  // namespace Bootstrapper
