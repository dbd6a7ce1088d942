#include "Launcher/Backend/Engine/CommandResult.h"

namespace Aurelis {

// Only an ErrorResult carries an exception; any other result that is read
// as failed still must not pass for a good one.
void CommandResult::ThrowError() const { throw EngineException(kEngineMissingData); }

int InstallResult::GetFirstErrorCode() const {
    for (int code : {errorCode, gameDir.error, tomePath.error, language.error, eula.error}) {
        if (code != 0) return code;
    }
    return 0;
}

}  // namespace Aurelis
