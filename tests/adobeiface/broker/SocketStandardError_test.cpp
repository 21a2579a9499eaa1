// The real Tendril with a socket as standard error, as services and launchers give one: every end
// comes by its own exit code or signal, with its line in the log, whether the other end has left
// the socket full (then the sanitizer's report of a crash, in a sanitizer build, gives up too) or
// reads it (then the end's own lines reach it); the socket's open file keeps its flags.

#include "FullDescriptors.h"
#include "app/ProgramMain.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace Vemar;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;
using Vemar::Testing::FullDescriptor;

namespace {

using SocketStandardErrorTest = Testing::EndBesideFullDescriptorTest;

struct EndCase
{
    const char* module;
    const char* entry;
    const char* action; // VEMAR_PROBE_ACTION, or null
    bool crash; // ends by the crash, reported; else by exit code 5
    const char* line; // the log's line, repeated on standard error
    const char* printed; // what the call prints first, or null
};

const EndCase kEnds[] = {
    {VEMAR_PROCESS_END_PLUGINS_PATH, "ExitInCall", "errx", false,
        "StubBroker: plug-in code ended the process with errx(7); exit code 5", "ending with errx\n"},
    {VEMAR_PROCESS_END_PLUGINS_PATH, "ExitFromThread", "exit", false,
        "StubBroker: plug-in code ended the process with exit(7); exit code 5", nullptr},
    {VEMAR_CRASH_END_PLUGINS_PATH, "CrashInCall", nullptr, true, "Unhandled exception! Crash dump saved.", nullptr},
};

TEST_F(SocketStandardErrorTest, EveryEndComesWhetherTheSocketIsFullOrRead)
{
    for (const bool filled : {true, false}) {
        for (const EndCase& c : kEnds) {
            SCOPED_TRACE(std::string(c.entry) + " " + (c.action != nullptr ? c.action : "")
                + (filled ? ", socket full" : ", socket with room"));
            setProbeAction(c.action);
            const FullDescriptor socket(FullDescriptor::Kind::Socket, filled);
            ASSERT_EQ(socket.full(), filled);
            {
                TessalyPeer peer;
                peer.tendrilOptions.stderrDescriptor = socket.writeEnd();
                ASSERT_TRUE(startRun(peer, c.module, c.entry));
                const auto end = peer.waitTendrilEnd(kEndBound);
                ASSERT_TRUE(end.has_value()) << "Tendril did not end\n" << readFile(logPath());
                expectEndBy(*end, c.crash);
            }
            expectEndLogged(c.line);
            EXPECT_EQ(socket.flagsNow(), socket.flagsBefore()) << "the socket's open file was changed";
            if (filled) {
                EXPECT_TRUE(socket.full());
            } else {
                // The end's own lines, each once.
                const std::string came = socket.readAll();
                const std::string line = std::string(c.line) + "\n";
                EXPECT_NE(came.find(line), std::string::npos) << came;
                EXPECT_EQ(came.find(line), came.rfind(line)) << came;
                if (c.printed != nullptr) {
                    EXPECT_NE(came.find(c.printed), std::string::npos) << came;
                }
            }
            EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
        }
    }
}

} // namespace
