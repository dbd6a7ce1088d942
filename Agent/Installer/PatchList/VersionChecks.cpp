// The four version checks of the patch command file. Each message is a
// localisation key with the numbers as placeholders: the table supplies the
// sentence, the check the numbers.
#include "Agent/Installer/PatchList/PatchCommand.h"
#include "Agent/Installer/Tables/InstallerStrings.h"

namespace Agent {
namespace Installer {

InstallerStatus CheckVersionNotEqual(const std::string& name, const Quad& installed, const Quad& expected) {
    if (installed.Compare(expected) != 0) return InstallerStatus();
    return InstallerStatus::Error(InstallerFormatLocalized("{%sNotExpectingVersion%d.%d.%d.%d}", name.c_str(),
                                                           expected.Part(0), expected.Part(1), expected.Part(2),
                                                           expected.Part(3)));
}

InstallerStatus CheckVersionEqual(const std::string& name, const Quad& installed, const Quad& expected) {
    int order = installed.Compare(expected);
    if (order == 0) return InstallerStatus();
    if (order < 0) {
        // The arguments must follow the placeholders: the name, four expected parts, then four
        // installed parts. Swapping the two groups would still compile and would show the wrong
        // version as the required one.
        return InstallerStatus::Error(
            InstallerFormatLocalized("{%sExpectedVersion%d.%d.%d.%dExactlyButYouHaveOlder%d.%d.%d.%d}", name.c_str(),
                                     expected.Part(0), expected.Part(1), expected.Part(2), expected.Part(3),
                                     installed.Part(0), installed.Part(1), installed.Part(2), installed.Part(3)));
    }
    return InstallerStatus::Error(
        InstallerFormatLocalized("{%sExpectedVersion%d.%d.%d.%dExactlyButYouHaveNewer%d.%d.%d.%d}", name.c_str(),
                                 expected.Part(0), expected.Part(1), expected.Part(2), expected.Part(3),
                                 installed.Part(0), installed.Part(1), installed.Part(2), installed.Part(3)));
}

InstallerStatus CheckVersionOlder(const std::string& name, const Quad& installed, const Quad& expected) {
    if (installed.Compare(expected) < 0) return InstallerStatus();
    return InstallerStatus::Error(InstallerFormatLocalized("{%sExpectedVersion%d.%d.%d.%dOrOlderButYouHave%d.%d.%d.%d}",
                                                           name.c_str(), expected.Part(0), expected.Part(1),
                                                           expected.Part(2), expected.Part(3), installed.Part(0),
                                                           installed.Part(1), installed.Part(2), installed.Part(3)));
}

InstallerStatus CheckVersionAtLeast(const std::string& name, const Quad& installed, const Quad& expected) {
    if (installed.Compare(expected) >= 0) return InstallerStatus();
    return InstallerStatus::Error(InstallerFormatLocalized("{%sExpectedVersion%d.%d.%d.%dOrNewerButYouHave%d.%d.%d.%d}",
                                                           name.c_str(), expected.Part(0), expected.Part(1),
                                                           expected.Part(2), expected.Part(3), installed.Part(0),
                                                           installed.Part(1), installed.Part(2), installed.Part(3)));
}

}  // namespace Installer
}  // namespace Agent
