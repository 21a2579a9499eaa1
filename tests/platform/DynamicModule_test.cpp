// The table of modules names a module by the file the memory map shows, whatever its path names
// when it is noted: a module that plug-in code loaded itself and whose file it removed or replaced
// before the next note is still its own module.

#include "platform/DynamicModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace Vemar::Platform;

namespace {

// A copy of the C library's maths module (a module whose code needs nothing set up), so that it is
// loaded a second time, from a file of the test's own.
std::string copyOfTheMathsModule(const std::string& name)
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&::cos)), &info) == 0
        || info.dli_fname == nullptr)
        return {};
    const std::string folder = ::testing::TempDir() + "dynamic-module-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + name;
    std::error_code error;
    std::filesystem::copy_file(info.dli_fname, path, std::filesystem::copy_options::overwrite_existing, error);
    return error ? std::string() : path;
}

TEST(ModuleAt, AModuleIsKnownByTheFileTheMemoryMapShowsNotByItsPathNow)
{
    noteModules();
    const struct
    {
        const char* what;
        const char* name;
        void (*afterTheLoad)(const std::string& path);
    } cases[] = {
        {"its file as it was", "as-it-was.so", [](const std::string&) {}},
        {"its file removed", "removed.so", [](const std::string& path) { std::remove(path.c_str()); }},
        {"another file in its place", "replaced.so",
            [](const std::string& path) {
                const std::string other = path + ".other";
                std::ofstream(other) << "another file";
                std::rename(other.c_str(), path.c_str());
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = copyOfTheMathsModule(c.name);
        ASSERT_NE(path, "");
        // Loaded as plug-in code loads a module of its own: noted only at the next note.
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << ::dlerror();
        void* code = ::dlsym(module, "cos");
        ASSERT_NE(code, nullptr);
        EXPECT_EQ(moduleAt(code).origin, ModuleOrigin::Unknown) << "not noted yet";
        c.afterTheLoad(path);
        noteModules();
        const ModuleAt at = moduleAt(code);
        EXPECT_NE(at.origin, ModuleOrigin::Unknown);
        EXPECT_EQ(std::string(at.path), path);
        EXPECT_EQ(std::string(at.file), path);
        EXPECT_NE(at.symbolCount, 0u);
        std::remove(path.c_str());
    }
    std::filesystem::remove_all(::testing::TempDir() + "dynamic-module-" + std::to_string(::getpid()));
}

} // namespace
