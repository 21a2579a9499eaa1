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
    broker.unloadModule();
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
    EXPECT_TRUE(broker.module.isLoaded()) << "the module stays loaded until the worker unloads it";
    broker.unloadModule();
    EXPECT_FALSE(broker.module.isLoaded());
}

// The module's owner unloads what it holds when it loads another, unloads, or ends; so does the
// broker that holds it.
TEST_F(PluginCallTest, TheModuleOwnerUnloadsWhatItHolds)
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
        ASSERT_TRUE(module.load(VEMAR_NO_UNWIND_PLUGIN_PATH));
        EXPECT_TRUE(resident());
        EXPECT_NE(module.symbol("PluginMain"), nullptr);
        EXPECT_EQ(module.symbol("NoSuchEntry"), nullptr);
        EXPECT_FALSE(module.load("/nonexistent/module.so"));
        EXPECT_FALSE(resident()) << "loading another let go of the first";
        EXPECT_EQ(module.symbol("PluginMain"), nullptr);
        ASSERT_TRUE(module.load(VEMAR_NO_UNWIND_PLUGIN_PATH));
    }
    EXPECT_FALSE(resident());
    {
        TessalyPeer peer;
        StubBroker broker(peer.name(), 0);
        ASSERT_TRUE(broker.loadPlugin(VEMAR_NO_UNWIND_PLUGIN_PATH, "PluginMain"));
        EXPECT_TRUE(resident());
    }
    EXPECT_FALSE(resident());
}

} // namespace
