#pragma once

#include "ProcessEndFixture.h"
#include "adobeiface/tessaly/PeerFilterRun.h"
#include "adobeiface/tessaly/TessalyPeer.h"
#include "platform/ChildProcess.h"

#include <cstdlib>
#include <optional>

namespace Vemar::Testing {

// Filter runs of a Tendril that the refusing launcher starts (RefusingLauncher.cpp), refusing what
// the test's environment names (VEMAR_REFUSE, VEMAR_REFUSE_ROOM; the test unsets its own).
class RefusingLauncherTest : public ProcessEndTest
{
protected:
    // A run's result and how Tendril ended (empty when it did not end within 20 s).
    struct LaunchedRun
    {
        std::optional<AdobeIFace::Tessaly::TessalyPeer::RunResult> result;
        std::optional<Platform::ExitStatus> end;
    };

    void SetUp() override
    {
        ProcessEndTest::SetUp();
        setenv("VEMAR_REFUSE_PROGRAM", VEMAR_TENDRIL_PATH, 1);
    }
    void TearDown() override
    {
        unsetenv("VEMAR_REFUSE_PROGRAM");
        ProcessEndTest::TearDown();
    }

    // InvertFilter over the document, Tendril's standard error to stderrPath().
    LaunchedRun runInvert(const AdobeIFace::Tessaly::PeerDocument& document) const
    {
        AdobeIFace::Tessaly::TessalyPeer peer;
        peer.tendrilOptions.stderrPath = stderrPath();
        LaunchedRun run;
        run.result = AdobeIFace::Tessaly::RunFilterThroughTendril(
            peer, VEMAR_REFUSING_LAUNCHER_PATH, VEMAR_FILTER_PLUGINS_PATH, "InvertFilter", document);
        run.end = peer.waitTendrilEnd(20000);
        return run;
    }
};

} // namespace Vemar::Testing
