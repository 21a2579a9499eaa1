// Plays Tessaly for one about request: creates the exchange, starts Tendril, loads the sample
// plug-in and has it show its about box, printing every message as it goes.
//   tendril_demo [BUILD_DIR]

#include "adobeiface/exchange/MessageHeader.h"
#include "peer/TessalyPeer.h"
#include "platform/ProcessTable.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::Testing::TessalyPeer;

namespace {

// An unknown code gives "?", and show prints the number beside it, so the message can still be
// told.
const char* codeName(int32_t code)
{
    switch (code) {
    case kMsgHandshake:
        return "handshake";
    case kMsgLoadPlugin:
        return "load plug-in";
    case kMsgAbout:
        return "about request";
    case kMsgHandshakeReply:
        return "handshake reply";
    case kMsgEnd:
        return "end";
    case kMsgLoadReply:
        return "load reply";
    case kMsgPluginFile:
        return "plug-in file query";
    case kMsgChunk:
        return "block chunk";
    case kMsgChunkAck:
        return "chunk acknowledged";
    case kMsgBlockEnd:
        return "end of block";
    default:
        return "?";
    }
}

void show(const char* direction, const MessageHeader& h)
{
    std::printf("%s %d (%s), length %d, request flag %d\n", direction, h.code, codeName(h.code), h.length, h.request);
}

int fail(const char* what)
{
    std::printf("demo failed: %s\n", what);
    return 1;
}

bool exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

// Runs the exchange in lockstep: a message is written and shown, posted, and the answer awaited
// before the next one is written, as both directions are read through the same header and payload.
// Returns 0 only when the about request was played to its end and Tendril exited with 0.
int main(int argc, char** argv)
{
    const std::string build = argc > 1 ? argv[1] : "";
    std::string tendril = VEMAR_DEMO_TENDRIL;
    std::string plugin = VEMAR_DEMO_PLUGIN;
    // Only Tendril is looked for, and the plug-in's path changes along with it so that both come
    // from the same build. Without a Tendril there, both compiled-in paths stay, but the output
    // still goes to the given folder.
    if (!build.empty() && exists(build + "/app/Tendril")) {
        tendril = build + "/app/Tendril";
        plugin = build + "/tools/demo/sample_about_plugin.so";
    }
    const std::string output = build.empty() ? std::string(".") : build;
    const std::string documents = output + "/demo-documents";
    ::mkdir(documents.c_str(), 0755);
    ::mkdir((documents + "/VEMAR").c_str(), 0755);
    // Whatever log is printed at the end then stems from this run.
    std::remove((documents + "/VEMAR/VEMAR.log").c_str());
    // The environment has to be complete before startTendril, since a process gets its environment
    // when it starts. The plug-in reads VEMAR_DEMO_OUTPUT inside Tendril.
    setenv("VEMAR_COMMON_DOCUMENTS", documents.c_str(), 1);
    setenv("VEMAR_DEMO_OUTPUT", output.c_str(), 1);
    // Qt's offscreen platform needs no display; a platform the user has chosen is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    TessalyPeer peer;
    std::printf("Tessaly: mapping \"%s\" (%zu bytes), semaphores \"%s_master\" and \"%s_slave\"\n", peer.name().c_str(),
        peer.size(), peer.name().c_str(), peer.name().c_str());

    // Has to come before startTendril. Unlike for the later messages, main calls no post for this
    // one.
    peer.writeHandshake(kProtocolVersion, Platform::currentProcessId());
    show("Tessaly -> Tendril:", peer.header());
    std::printf("  protocol version 1, Tessaly's process id %lld (written before Tendril starts)\n",
        static_cast<long long>(Platform::currentProcessId()));
    peer.startTendril(tendril);
    std::printf("Tessaly: started %s %s (process %lld)\n", tendril.c_str(), peer.name().c_str(),
        static_cast<long long>(peer.tendrilPid()));

    if (!peer.waitForTendril())
        return fail("no handshake reply");
    show("Tendril -> Tessaly:", peer.header());
    int32_t status = -1;
    // The payload starts with a 4-byte status, copied out so that its alignment does not matter.
    // When it is not 0, a zero-terminated text is read from byte 4 on.
    std::memcpy(&status, peer.payload(), 4);
    std::printf("  status %d (%s)\n", status, status == 0 ? "accepted" : peer.payload() + 4);

    peer.writeLoad("PluginMain", plugin);
    show("Tessaly -> Tendril:", peer.header());
    std::printf("  entry point \"PluginMain\" in %s\n", plugin.c_str());
    peer.post();
    if (!peer.waitForTendril())
        return fail("no load reply");
    show("Tendril -> Tessaly:", peer.header());
    int32_t found = 0;
    std::memcpy(&found, peer.payload(), 4);
    std::printf("  module and entry point %s\n", found == 1 ? "found" : "not found");
    // Only 1 means found; any other value ends the demo before the about request.
    if (found != 1)
        return fail("the plug-in did not load");

    peer.writeAbout(4711);
    show("Tessaly -> Tendril:", peer.header());
    std::printf("  Tessaly's window 4711\n");
    // The plug-in prints from Tendril's process, through a buffer of its own. With stdout going to
    // a pipe or file, lines still held here could otherwise appear after the plug-in's.
    std::fflush(stdout);
    peer.post();
    // Before its end message Tendril may send any number of requests, and each must be answered
    // before the next wait. The plug-in file query is answered here with the path, the others by
    // serveRequest.
    for (;;) {
        if (!peer.waitForTendril())
            return fail("Tendril stopped answering");
        const MessageHeader h = peer.header();
        show("Tendril -> Tessaly:", h);
        if (h.code == kMsgEnd)
            break;
        if (h.code == kMsgPluginFile) {
            const std::string answer = plugin;
            // The path goes without a terminating zero: one of 40 characters makes a block of 40
            // bytes.
            peer.pluginFile.assign(answer.begin(), answer.end());
            std::printf("Tessaly -> Tendril: the plug-in's file as a block of %zu bytes (chunks 5000, each "
                        "acknowledged with 5001, then 5002)\n",
                answer.size());
            std::fflush(stdout);
            if (!peer.sendBlock(peer.pluginFile))
                return fail("block transfer broke");
            // sendBlock has already answered this request, so serveRequest must not see it.
            continue;
        }
        if (!peer.serveRequest())
            return fail("unexpected message");
    }
    const auto code = peer.waitTendrilExit(20000);
    std::printf("Tendril ended with exit code %d\n", code ? *code : -1);

    std::ifstream log(documents + "/VEMAR/VEMAR.log");
    std::stringstream text;
    // A log that does not exist leaves text empty, and is reported as "empty" just like one
    // without content.
    text << log.rdbuf();
    std::printf("Tendril's log (%s/VEMAR/VEMAR.log): %s\n", documents.c_str(),
        text.str().empty() ? "empty" : ("\n" + text.str()).c_str());
    // code may hold no value, printed above as -1; an empty optional never equals 0, so that case
    // returns 1 too.
    return code == 0 ? 0 : 1;
}
