// The GoogleTest entry of the launcher's flow tests: a QCoreApplication on
// the offscreen platform, warnings fatal, a private home.
#pragma once

#include <QCoreApplication>

#include <clocale>
#include <cstdlib>

#include <gtest/gtest.h>

#include "Launcher/App/Progress/MetaTypes.h"
#include "Support/TestSupport.h"

namespace LauncherAppTest {

inline int Main(int argc, char** argv) {
    static TestSupport::IsolatedHome home;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_FATAL_WARNINGS", "1", 0);
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    Aurelis::RegisterUiMetaTypes();
    return RUN_ALL_TESTS();
}

}  // namespace LauncherAppTest
