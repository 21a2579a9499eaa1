// Calls into the plug-in made by a broker in this process: the about call with its record, and
// what the host puts back after foreign code ran.

#include "TendrilTestEnvironment.h"
#include "adobeiface/broker/StubBroker.h"
#include "datastorage/kernels/FloatingPointState.h"
#include "peer/TessalyPeer.h"

#include <gtest/gtest.h>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Stub::StubBroker;
using Vemar::Testing::TessalyPeer;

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
    EXPECT_NE(broker.module, nullptr) << "the module stays loaded until the worker unloads it";
    broker.unloadModule();
    EXPECT_EQ(broker.module, nullptr);
}

} // namespace
