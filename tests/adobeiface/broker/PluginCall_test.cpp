// Calls into the plug-in made by a broker in this process: the about call with its record, and
// what the host puts back after foreign code ran.

#include "TendrilTestEnvironment.h"
#include "adobeiface/broker/StubBroker.h"
#include "adobeiface/tessaly/TessalyPeer.h"
#include "kernels/FloatingPointState.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Stub::StubBroker;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

class PluginCallTest : public Testing::TendrilTest
{
};

TEST_F(PluginCallTest, TheFloatingPointStateIsTheDefaultAgainAfterThePlugin)
{
    setenv("VEMAR_PROBE_ACTION", "fpstate", 1);
    TessalyPeer peer;
    peer.writeAbout(9);
    StubBroker broker(peer.name(), 0);
    ASSERT_TRUE(broker.loadPlugin(VEMAR_PROBE_PLUGIN_PATH, "PluginMain"));
    ASSERT_TRUE(DataStorage::hasDefaultFloatingPointState());
    EXPECT_TRUE(broker.Process_AboutBox());
    EXPECT_TRUE(DataStorage::hasDefaultFloatingPointState());
    EXPECT_NE(readFile(reportPath()).find("window 9\n"), std::string::npos);
    broker.releaseModule();
    EXPECT_FALSE(broker.pluginLoaded());
}

TEST_F(PluginCallTest, LoadingNeedsModuleAndEntryPoint)
{
    TessalyPeer peer;
    StubBroker broker(peer.name(), 0);
    EXPECT_FALSE(broker.loadPlugin("/nonexistent/module.so", "PluginMain"));
    EXPECT_FALSE(broker.pluginLoaded());
    EXPECT_FALSE(broker.loadPlugin(VEMAR_PROBE_PLUGIN_PATH, "NoSuchEntry"));
    EXPECT_FALSE(broker.pluginLoaded());
    EXPECT_TRUE(broker.module.isLoaded()) << "the module is held without its entry";
    broker.releaseModule();
    EXPECT_FALSE(broker.module.isLoaded());
    EXPECT_TRUE(broker.pluginCodeMayRun());
}

// A module, once loaded, stays in the process: its code ran as it loaded and may still run on
// threads it started. Neither another load, a failed one, letting go of it nor its owner's end
// unloads it; the owner knows from then on that plug-in code may run.
TEST_F(PluginCallTest, ALoadedModuleStaysInTheProcess)
{
    const auto resident = [] {
        void* handle = ::dlopen(VEMAR_NO_UNWIND_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (handle != nullptr)
            ::dlclose(handle);
        return handle != nullptr;
    };
    ASSERT_FALSE(resident());
    {
        Stub::PluginModule module;
        EXPECT_FALSE(module.load("/nonexistent/module.so"));
        EXPECT_FALSE(module.codeMayRun()) << "no code of a module ran";
        ASSERT_TRUE(module.load(VEMAR_NO_UNWIND_PLUGIN_PATH));
        EXPECT_TRUE(module.codeMayRun());
        EXPECT_NE(module.symbol("PluginMain"), nullptr);
        EXPECT_EQ(module.symbol("NoSuchEntry"), nullptr);
        EXPECT_FALSE(module.load("/nonexistent/module.so"));
        EXPECT_TRUE(resident()) << "loading another let go of the first but kept it";
        EXPECT_EQ(module.symbol("PluginMain"), nullptr);
        EXPECT_TRUE(module.codeMayRun());
        ASSERT_TRUE(module.load(VEMAR_NO_UNWIND_PLUGIN_PATH));
        module.release();
        EXPECT_FALSE(module.isLoaded());
        EXPECT_TRUE(module.codeMayRun());
    }
    EXPECT_TRUE(resident());
}

} // namespace
