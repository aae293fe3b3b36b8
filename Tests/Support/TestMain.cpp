#include "Platform/BrokenPipe.h"
#include "Support/PrivateDisplay.h"
#include "Support/Sanitizers.h"

#include <QCoreApplication>
#if defined(VITRELIX_TEST_WIDGETS)
#include <QApplication>
#endif
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#if defined(VITRELIX_ADDRESS_SANITIZER)
#include <dlfcn.h>
#include <link.h>
#endif

namespace {

void pointAt(const char* variable, const QString& folder)
{
    QDir().mkpath(folder);
    qputenv(variable, QFile::encodeName(folder));
}

#if defined(VITRELIX_ADDRESS_SANITIZER)
// The leak check runs at exit, after libraries loaded at run time (the OpenGL driver among
// them) have been unloaded: what such a library still held then looks leaked, with frames
// in an unknown module that tell nobody whose it is. Every library loaded so far stays
// loaded to the end: what it holds is seen as held, and a real leak in one keeps its frames.
void keepLoadedLibraries()
{
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (info->dlpi_name && info->dlpi_name[0] != '\0') {
                static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
            }
            return 0;
        },
        &names);
    for (const std::string& name : names) {
        // Already loaded: only marks it never to be unloaded.
        (void)dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

class KeepLoadedLibraries : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { keepLoadedLibraries(); }
};
#endif

} // namespace

int main(int argc, char** argv)
{
    ignoreBrokenPipeSignal(); // as every program of ours does
    // Every test process gets a home and XDG folders of its own, so no test reads or
    // writes the user's log, settings or keyring, and tests running side by side do not
    // see each other's files. Done before anything reads these variables.
    QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/vitrelix-test-XXXXXX"));
    if (!sandbox.isValid()) {
        return 2;
    }
    const QString root = sandbox.path();
    pointAt("HOME", root + QStringLiteral("/home"));
    pointAt("XDG_CONFIG_HOME", root + QStringLiteral("/home/.config"));
    pointAt("XDG_STATE_HOME", root + QStringLiteral("/home/.local/state"));
    pointAt("XDG_DATA_HOME", root + QStringLiteral("/home/.local/share"));
    pointAt("XDG_CACHE_HOME", root + QStringLiteral("/home/.cache"));
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        pointAt("XDG_RUNTIME_DIR", root + QStringLiteral("/runtime"));
        QFile::setPermissions(root + QStringLiteral("/runtime"),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS(); // listing needs no application, and so no display
    }
    // Suites that move the real pointer, take the focus or need a window manager get an
    // X server of their own.
    std::unique_ptr<PrivateDisplay> display;
    if (const auto windowManager = PrivateDisplay::requestedByEnvironment()) {
        display = std::make_unique<PrivateDisplay>(*windowManager);
        if (!display->isRunning()) {
            std::fprintf(stderr, "no private X display could be started\n");
            return 2;
        }
        qputenv("DISPLAY", display->name().toUtf8());
    }
#if defined(VITRELIX_TEST_WIDGETS)
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
#if defined(VITRELIX_ADDRESS_SANITIZER)
    ::testing::UnitTest::GetInstance()->listeners().Append(new KeepLoadedLibraries);
#endif
    return RUN_ALL_TESTS();
}
