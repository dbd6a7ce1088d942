/*
 * Registers the types by name at run time, which Qt needs before a queued connection can copy such
 * an argument; call it before making those connections.
 */
#include "Launcher/App/Progress/MetaTypes.h"

namespace Aurelis {

void RegisterUiMetaTypes() {
    qRegisterMetaType<UpdateProgressData>("Aurelis::UpdateProgressData");
    qRegisterMetaType<UpdateProgressData>("UpdateProgressData");
    qRegisterMetaType<ConnectionInfo>("ConnectionInfo");
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<SpecificationMap>("std::map<std::string,std::string>");
}

}  // namespace Aurelis
