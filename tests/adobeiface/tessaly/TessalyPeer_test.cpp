// Tessaly's side of the exchange as the demo relies on it: what its names leave in the system's
// shared memory folder and who may open them, how they go when the peer cannot be destroyed (a
// process ending on a signal, or killed outright), where the Tendril it starts for a run writes
// its output, and the runtime folder that Tendril's Qt takes when the session names none.

#include "PeerDocuments.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/tessaly/PeerFilterRun.h"
#include "adobeiface/tessaly/TessalyPeer.h"
#include "platform/ChildProcess.h"
#include "platform/InterprocessSemaphore.h"
#include "platform/ProcessTable.h"
#include "platform/SharedMemoryRegion.h"
#include "support/HeldMappings.h"
#include "support/PidNamespace.h"
#include "support/SavedVariable.h"

#include <boost/interprocess/sync/named_semaphore.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Vemar;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

// The mapping and the two semaphores as the system keeps them.
std::vector<std::string> namesIn(const std::string& name)
{
    return {"/dev/shm/" + name, "/dev/shm/sem." + name + "_master", "/dev/shm/sem." + name + "_slave"};
}

class TessalyPeerTest : public Testing::TendrilTest
{
protected:
    // The runtime folder a test provides goes with the test, whatever the test met.
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(runtimePath(), ignored);
        Testing::TendrilTest::TearDown();
    }
    std::string runtimePath() const { return folder() + "/runtime"; }
    // Tendril's swap files in the temporary folder.
    int swapFiles() const
    {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(tempPath()))
            count += entry.path().extension() == ".swap" ? 1 : 0;
        return count;
    }
};

// A 4 x 4 gray document of sevens.
PeerDocument grayDocument()
{
    PeerDocument doc;
    doc.info.elementType = DataStorage::ChannelType_u8;
    doc.info.imageChannels = DataStorage::ChannelSet(1, DataStorage::ChannelId_Gray);
    doc.info.documentChannels = doc.info.imageChannels;
    doc.info.documentSize = doc.info.layerSize = QSize(4, 4);
    doc.info.targetArea = DataStorage::DataRect(0, 0, 4, 4);
    doc.channels.assign(1, std::vector<uint8_t>(16, 7));
    return doc;
}

TEST_F(TessalyPeerTest, DestroyedPeerLeavesNoNames)
{
    std::string name;
    {
        TessalyPeer peer;
        name = peer.name();
        for (const std::string& path : namesIn(name))
            EXPECT_TRUE(exists(path)) << path;
    }
    for (const std::string& path : namesIn(name))
        EXPECT_FALSE(exists(path)) << path;
}

// The document's pixels pass through the mapping: neither it nor the semaphores may be opened by
// another user, whatever the process's umask allows.
TEST_F(TessalyPeerTest, TheExchangeIsTheOwnersOnly)
{
    const mode_t before = ::umask(0);
    TessalyPeer peer;
    ::umask(before);
    for (const std::string& path : namesIn(peer.name())) {
        struct stat info;
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
    }
}

// A peer's process killed outright leaves its names behind; a later peer's process removes them,
// and only them: the names of a mapping its owner holds stay, and so do names of another form, a
// link named as an exchange is (and what it leads to), and another user's names (a process id says
// nothing of another user's, and the superuser could remove them). The names here have a prefix of
// their own, so that no other process's clean-up takes them first.
TEST_F(TessalyPeerTest, AbandonedExchangesGoHeldOnesStay)
{
    namespace bip = boost::interprocess;
    const std::string prefix = "vemar_peertest";
    const int64_t ended = Platform::spawnProcess("/bin/true", {});
    ASSERT_EQ(Platform::waitForExit(ended, 20000), 0);
    const std::string abandoned = prefix + "_" + std::to_string(ended) + "_3";
    const std::string kept = prefix + "_" + std::to_string(ended) + "_0";
    const std::string otherForm = prefix + "_" + std::to_string(ended) + "_x";
    const std::string others = prefix + "_" + std::to_string(ended) + "_4";
    const std::string link = prefix + "_" + std::to_string(ended) + "_5";
    std::vector<std::string> stay{kept, otherForm};
    int keptHold = -1;
    for (const std::string& name : {abandoned, kept, otherForm, others}) {
        if (name == others && ::geteuid() != 0)
            continue; // only the superuser can make another user's names
        if (name == kept)
            keptHold = Vemar::Testing::heldMapping(name, 4096);
        else
            Platform::SharedMemoryRegion::create(name, 4096, "create", "map");
        for (const char* end : {"_master", "_slave"})
            bip::named_semaphore(bip::create_only, (name + end).c_str(), 0);
        if (name == others) {
            for (const std::string& path : namesIn(name))
                ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
            stay.push_back(others);
        }
    }
    const std::string target = folder() + "/led-to";
    ASSERT_TRUE(std::ofstream(target) << "kept");
    for (const std::string& path : namesIn(link))
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;

    ASSERT_GE(keptHold, 0);
    const std::vector<std::string> removed = TessalyPeer::RemoveAbandonedExchanges(prefix);
    EXPECT_EQ(removed, (std::vector<std::string>{abandoned, abandoned + "_master", abandoned + "_slave"}));
    for (const std::string& path : namesIn(abandoned))
        EXPECT_FALSE(exists(path)) << path;
    for (const std::string& name : stay) {
        for (const std::string& path : namesIn(name))
            EXPECT_TRUE(exists(path)) << path;
        TessalyPeer::RemoveNames(name);
    }
    for (const std::string& path : namesIn(link)) {
        struct stat info;
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        ::unlink(path.c_str());
    }
    EXPECT_TRUE(exists(target));
    std::remove(target.c_str());
    ::close(keptHold);
}

// A process that another clean-up cannot see (its process-id namespace is another's: a container
// that shares /dev/shm, a sandboxed run) is to it as one that has ended, and one that it sees may
// be another with the same id (process 1 runs in every namespace, a container's first process).
// What tells a live exchange from a leftover is the lock the owner holds on the mapping, which the
// kernel lets go only when no process has it open any more: held by this process through a file
// of its own, or only by a child forked while it was held (a child shares its parent's lock), the
// exchange stays whole; held by nobody, it goes, whatever process id its name says, and so do
// semaphores whose mapping is gone, whose name the clean-up holds meanwhile and frees again.
enum class Holder
{
    Nobody,
    ThisProcess,
    Child,
    NoMapping,
};

// The process id in the exchange's name.
enum class Named
{
    Ended, // a process that has ended
    One, // process 1, which runs here too
    Running, // a process that runs here
    Self, // this process
};

struct HoldCase
{
    const char* what;
    Named named;
    Holder holder;
    bool removed;
};

const HoldCase kHoldCases[] = {
    {"held by this process", Named::Ended, Holder::ThisProcess, false},
    {"held by a child alone", Named::Ended, Holder::Child, false},
    {"held by nobody", Named::Ended, Holder::Nobody, true},
    {"semaphores without their mapping", Named::Ended, Holder::NoMapping, true},
    {"process 1's, held by this process", Named::One, Holder::ThisProcess, false},
    {"process 1's, held by nobody", Named::One, Holder::Nobody, true},
    {"process 1's semaphores without their mapping", Named::One, Holder::NoMapping, true},
    {"a running process's, held by nobody", Named::Running, Holder::Nobody, true},
    {"this process's, held by nobody", Named::Self, Holder::Nobody, true},
};

ino_t inodeOf(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(TessalyPeerTest, AnExchangeStaysWhileItsMappingIsHeldWhateverItsProcessIdSays)
{
    namespace bip = boost::interprocess;
    const std::string prefix = "vemar_peerhold";
    const int64_t ended = Platform::spawnProcess("/bin/true", {});
    ASSERT_EQ(Platform::waitForExit(ended, 20000), 0);
    const int64_t running = Platform::spawnProcess("/bin/sleep", {"60"});
    ASSERT_GT(running, 0);
    // Each case's name: the process id it names, and the case's number.
    const auto nameOf = [&](std::size_t i) {
        const Named named = kHoldCases[i].named;
        const int64_t pid = named == Named::One ? 1
            : named == Named::Running           ? running
            : named == Named::Self              ? Platform::currentProcessId()
                                                : ended;
        return prefix + "_" + std::to_string(pid) + "_" + std::to_string(i);
    };
    std::vector<std::string> expected;
    std::vector<int> held;
    int release[2] = {-1, -1}; // the child ends when the write end closes
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    pid_t child = -1;
    for (std::size_t i = 0; i < std::size(kHoldCases); ++i) {
        const HoldCase& c = kHoldCases[i];
        const std::string name = nameOf(i);
        if (c.holder == Holder::Nobody)
            Platform::SharedMemoryRegion::create(name, 4096, "create", "map");
        if (c.holder == Holder::ThisProcess || c.holder == Holder::Child) {
            const int fd = Vemar::Testing::heldMapping(name, 4096);
            ASSERT_GE(fd, 0) << c.what;
            if (c.holder == Holder::Child) {
                child = ::fork();
                if (child == 0) {
                    char byte;
                    ::close(release[1]);
                    while (::read(release[0], &byte, 1) < 0 && errno == EINTR) { }
                    ::_exit(0);
                }
                ASSERT_GT(child, 0);
                ::close(fd); // the lock is the child's alone now
            } else {
                held.push_back(fd);
            }
            ASSERT_FALSE(Vemar::Testing::mappingLockFree(name)) << c.what;
        }
        for (const char* end : {"_master", "_slave"})
            bip::named_semaphore(bip::create_only, (name + end).c_str(), 0);
        if (c.removed) {
            if (c.holder != Holder::NoMapping)
                expected.push_back(name);
            expected.push_back(name + "_master");
            expected.push_back(name + "_slave");
        }
    }
    std::vector<ino_t> before;
    for (std::size_t i = 0; i < std::size(kHoldCases); ++i)
        for (const std::string& path : namesIn(nameOf(i)))
            before.push_back(inodeOf(path));

    const std::vector<std::string> removed = TessalyPeer::RemoveAbandonedExchanges(prefix);
    Platform::killProcess(running);
    Platform::waitForExit(running, 20000);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    for (std::size_t i = 0; i < std::size(kHoldCases); ++i) {
        const HoldCase& c = kHoldCases[i];
        const std::string name = nameOf(i);
        const std::vector<std::string> paths = namesIn(name);
        for (std::size_t k = 0; k < paths.size(); ++k) {
            if (c.removed) {
                EXPECT_FALSE(exists(paths[k])) << c.what << ": " << paths[k];
            } else {
                EXPECT_EQ(inodeOf(paths[k]), before[i * 3 + k]) << c.what << ": " << paths[k];
            }
        }
        if (!c.removed) {
            EXPECT_FALSE(Vemar::Testing::mappingLockFree(name)) << c.what;
        }
    }
    ::close(release[1]);
    ::close(release[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    for (const int fd : held)
        ::close(fd);
    // Held by nobody now: the next clean-up takes them.
    EXPECT_EQ(TessalyPeer::RemoveAbandonedExchanges(prefix).size(), 9u);
    for (std::size_t i = 0; i < std::size(kHoldCases); ++i)
        TessalyPeer::RemoveNames(nameOf(i));
}

// A peer holds its mapping from the moment it exists: a clean-up that judges it by that alone
// leaves it and its semaphores whole, and the exchange goes on.
TEST_F(TessalyPeerTest, APeersExchangeIsHeldForItsWholeLife)
{
    namespace bip = boost::interprocess;
    TessalyPeer peer(4096);
    EXPECT_FALSE(Vemar::Testing::mappingLockFree(peer.name()));
    EXPECT_EQ(TessalyPeer::RemoveUnheldExchange(peer.name()), std::vector<std::string>{});
    for (const std::string& path : namesIn(peer.name()))
        EXPECT_TRUE(exists(path)) << path;
    peer.post();
    bip::named_semaphore slave(bip::open_only, (peer.name() + "_slave").c_str());
    EXPECT_TRUE(slave.try_wait()) << "the peer's post did not reach the semaphore of its name";
}

// A peer never takes a name in use, as a peer of another process-id namespace with this process's
// id has it: it takes the next one, and the other's mapping and semaphores stay as they were.
TEST_F(TessalyPeerTest, ANewPeerNeverReplacesANameInUse)
{
    namespace bip = boost::interprocess;
    const std::string last = TessalyPeer::uniqueName(TessalyPeer::kNamePrefix);
    const std::size_t split = last.rfind('_');
    const std::string next = last.substr(0, split + 1) + std::to_string(std::stoi(last.substr(split + 1)) + 1);
    const int fd = Vemar::Testing::heldMapping(next, 4096);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "theirs", 6, 0), 6);
    for (const char* end : {"_master", "_slave"})
        bip::named_semaphore(bip::create_only, (next + end).c_str(), 0, bip::permissions(0600));
    bip::named_semaphore(bip::open_only, (next + "_master").c_str()).post();
    std::vector<ino_t> before;
    for (const std::string& path : namesIn(next))
        before.push_back(inodeOf(path));
    {
        TessalyPeer peer(4096);
        EXPECT_NE(peer.name(), next);
        for (const std::string& path : namesIn(peer.name()))
            EXPECT_TRUE(exists(path)) << path;
    }
    const std::vector<std::string> paths = namesIn(next);
    for (std::size_t k = 0; k < paths.size(); ++k)
        EXPECT_EQ(inodeOf(paths[k]), before[k]) << paths[k];
    char bytes[6] = {};
    EXPECT_EQ(::pread(fd, bytes, 6, 0), 6);
    EXPECT_EQ(std::string(bytes, 6), "theirs");
    EXPECT_TRUE(bip::named_semaphore(bip::open_only, (next + "_master").c_str()).try_wait());
    TessalyPeer::RemoveNames(next);
    ::close(fd);
}

// Peers made one after another while a clean-up that cannot see this process (another process-id
// namespace's) goes over the names they are about to take, again and again: a peer's mapping is
// held before its semaphores exist, so each peer is whole once made, its semaphores its own; a
// name the clean-up held meanwhile is one the peer passes over. Nothing of those names stays.
TEST_F(TessalyPeerTest, ACleanUpMeanwhileNeverTakesAPeerBeingMade)
{
    namespace bip = boost::interprocess;
    constexpr int kPeers = 600;
    constexpr int kAhead = 4;
    const std::string last = TessalyPeer::uniqueName(TessalyPeer::kNamePrefix);
    const std::size_t split = last.rfind('_');
    const std::string start = last.substr(0, split + 1);
    const auto counterOf = [&](const std::string& name) { return std::stoi(name.substr(split + 1)); };
    const int first = counterOf(last) + 1;
    std::atomic<int> latest{first - 1};
    std::atomic<bool> done{false};
    std::atomic<int> judged{0};
    std::thread cleanUp([&] {
        while (!done) {
            const int from = latest + 1;
            for (int n = from; n < from + kAhead; ++n)
                TessalyPeer::RemoveUnheldExchange(start + std::to_string(n));
            ++judged;
        }
    });
    for (int i = 0; i < kPeers; ++i) {
        TessalyPeer peer(4096);
        for (const std::string& path : namesIn(peer.name()))
            ASSERT_TRUE(exists(path)) << "peer " << i << ": " << path;
        ASSERT_FALSE(Vemar::Testing::mappingLockFree(peer.name())) << "peer " << i;
        peer.post();
        bip::named_semaphore slave(bip::open_only, (peer.name() + "_slave").c_str());
        ASSERT_TRUE(slave.try_wait()) << "peer " << i << ": its semaphore was replaced";
        latest = counterOf(peer.name());
    }
    done = true;
    cleanUp.join();
    EXPECT_GT(judged.load(), 0);
    for (int n = first; n <= latest + kAhead; ++n)
        for (const std::string& path : namesIn(start + std::to_string(n)))
            EXPECT_FALSE(exists(path)) << path;
}

// The same across a real process-id namespace: a clean-up in a namespace of its own (and its own
// view of the process table) sees none of this process's ids. Of two exchanges named with this
// process's id, the one it holds stays whole and the one it does not hold goes. Only the superuser
// may make such a namespace here.
TEST_F(TessalyPeerTest, ACleanUpInAnotherProcessIdNamespaceLeavesAHeldExchange)
{
    namespace bip = boost::interprocess;
    const std::vector<std::string> isolated{"--pid", "--fork", "--mount-proc"};
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a process-id namespace takes the superuser";
    std::vector<std::string> probe = isolated;
    probe.push_back("/bin/true");
    if (Platform::waitForExit(Platform::spawnProcess("/usr/bin/unshare", probe), 20000) != 0)
        GTEST_SKIP() << "unshare --pid --fork --mount-proc is refused here (a container without the right)";
    const std::string prefix = "vemar_peerns";
    const std::string self = std::to_string(Platform::currentProcessId());
    const std::string held = prefix + "_" + self + "_0";
    const std::string unheld = prefix + "_" + self + "_1";
    const int fd = Vemar::Testing::heldMapping(held, 4096);
    ASSERT_GE(fd, 0);
    Platform::SharedMemoryRegion::create(unheld, 4096, "create", "map");
    for (const std::string& name : {held, unheld})
        for (const char* end : {"_master", "_slave"})
            bip::named_semaphore(bip::create_only, (name + end).c_str(), 0);

    std::vector<std::string> arguments = isolated;
    arguments.insert(arguments.end(), {VEMAR_PEER_CHILD_PATH, "purge", prefix});
    Platform::ChildOptions options;
    options.stdoutPath = folder() + "/purged.txt";
    const int64_t cleanUp = Platform::spawnProcess("/usr/bin/unshare", arguments, options);
    EXPECT_EQ(Platform::waitForExit(cleanUp, 60000), 0);
    EXPECT_EQ(readFile(options.stdoutPath), unheld + "\n" + unheld + "_master\n" + unheld + "_slave\n");
    for (const std::string& path : namesIn(held))
        EXPECT_TRUE(exists(path)) << path;
    for (const std::string& path : namesIn(unheld))
        EXPECT_FALSE(exists(path)) << path;
    TessalyPeer::RemoveNames(held);
    TessalyPeer::RemoveNames(unheld);
    ::close(fd);
    std::remove(options.stdoutPath.c_str());
}

// A peer destroyed while its Tendril runs (an exception in the demo) asks Tendril to end, on which
// Tendril removes its swap file; killed outright, it would leave the file to a later start-up.
TEST_F(TessalyPeerTest, DestroyedPeerLetsTendrilRemoveItsSwapFile)
{
    int64_t tendril = 0;
    {
        TessalyPeer peer;
        peer.writeHandshake();
        peer.startTendril(VEMAR_TENDRIL_PATH);
        tendril = peer.tendrilPid();
        ASSERT_TRUE(peer.waitForTendril());
        ASSERT_EQ(peer.header().code, AdobeIFace::kMsgHandshakeReply);
        ASSERT_EQ(swapFiles(), 1) << "Tendril made no swap file";
    }
    EXPECT_FALSE(Platform::isChildRunning(tendril));
    EXPECT_EQ(swapFiles(), 0) << "Tendril's swap file stayed";
}

// A Tendril that ends without a word (here a program that only exits), seen by the peer as its
// child; what went wrong, empty when nothing did.
std::string endedTendrilIsSeenAtOnce()
{
    std::string wrong;
    TessalyPeer peer(4096);
    peer.writeHandshake();
    peer.startTendril("/bin/sh", std::vector<std::string>{"-c", "exit 3"});
    if (peer.waitForTendril())
        wrong += "a post came from nowhere\n";
    if (peer.silentForMs() != 0)
        wrong += "the wait ran out its bound of " + std::to_string(peer.silentForMs()) + " ms\n";
    if (peer.waitTendrilExit(20000) != 3)
        wrong += "its end was not seen\n";
    return wrong;
}

// The peer asks about the Tendril it started as its child, by the id it knows it by: the wait for a
// Tendril that has ended gives up at once rather than at its bound, also as process 1 or 2 of a
// process-id namespace whose /proc is this one's, where the /proc entry of that id is another
// process's.
TEST_F(TessalyPeerTest, ATendrilThatEndsIsSeenGoneByItsOwnId)
{
    EXPECT_EQ(endedTendrilIsSeenAtOnce(), "");
    for (const int place : {1, 2}) {
        SCOPED_TRACE("the peer as process " + std::to_string(place));
        const Testing::PidNamespaceRun run = Testing::RunInPidNamespace(place, endedTendrilIsSeenAtOnce);
        if (!run.made)
            GTEST_SKIP() << "no process-id namespace here: " << run.why;
        EXPECT_TRUE(run.succeeded) << run.why;
    }
}

// A Tendril that computes past the wait's bound without a word (a stand-in that counts to a
// million, some seconds of work at rest and more on a busy machine) is slow, not silent: the wait
// goes on as long as it runs and ends with its end, the bound never run out. One whose threads all
// wait (a stand-in that sleeps) is given up at the bound, and still runs then.
struct SilenceCase
{
    const char* name;
    const char* script;
    bool boundRunsOut;
};

const SilenceCase kSilenceCases[] = {
    {"computing", "i=0; while [ $i -lt 1000000 ]; do i=$((i+1)); done", false},
    {"sleeping", "exec sleep 60", true},
};

TEST_F(TessalyPeerTest, TheWaitForTendrilEndsWhatStoppedRunningNotWhatIsSlow)
{
    constexpr int kBoundMs = 500;
    for (const SilenceCase& c : kSilenceCases) {
        SCOPED_TRACE(c.name);
        TessalyPeer peer(4096);
        peer.writeHandshake();
        peer.startTendril("/bin/sh", std::vector<std::string>{"-c", c.script});
        EXPECT_FALSE(peer.waitForTendril(kBoundMs)) << "a post came from nowhere";
        if (c.boundRunsOut) {
            EXPECT_EQ(peer.silentForMs(), kBoundMs);
            EXPECT_TRUE(Platform::isChildRunning(peer.tendrilPid()));
            peer.stopTendril(TessalyPeer::kTendrilStopMs);
        } else {
            EXPECT_EQ(peer.silentForMs(), 0) << "the wait gave up a Tendril that was computing";
            EXPECT_EQ(peer.waitTendrilExit(0), 0) << "the wait ended before Tendril did";
        }
    }
}

TEST_F(TessalyPeerTest, RemoveNamesLeavesTheOpenExchangeUsable)
{
    TessalyPeer peer;
    TessalyPeer::RemoveNames(peer.name());
    for (const std::string& path : namesIn(peer.name()))
        EXPECT_FALSE(exists(path)) << path;
    peer.writeHandshake();
    EXPECT_EQ(peer.header().code, AdobeIFace::kMsgHandshake);
    peer.post();
    EXPECT_FALSE(peer.tendrilPosted());
}

TEST_F(TessalyPeerTest, TendrilOfARunWritesWhereTheOptionsSay)
{
    TessalyPeer peer;
    peer.tendrilOptions.stderrPath = folder() + "/tendril-stderr.txt";
    const auto result = AdobeIFace::Tessaly::RunFilterThroughTendril(
        peer, VEMAR_TENDRIL_PATH, VEMAR_FILTER_PLUGINS_PATH, "CopyFilter", grayDocument());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->result, 0);
    EXPECT_EQ(peer.waitTendrilExit(20000), 0);
    // Every Tendril logs once that the screen has no profile (README); its critical lines go to
    // standard error too.
    EXPECT_NE(
        readFile(peer.tendrilOptions.stderrPath).find(" C: Constant profile *SCREEN0 not found"), std::string::npos);
    std::remove(peer.tendrilOptions.stderrPath.c_str());
}

// A document held in tiles goes out read from them, and each result block goes to the sink as its
// chunks come, none gathered in the run's result: what comes back is what the same document in
// memory gives, the selection mask's blend and the transparency included. The channels span three
// chunks each, in rows that do not end on a chunk's end.
TEST_F(TessalyPeerTest, ATiledDocumentGoesOutFromItsTilesAndItsResultToASink)
{
    using DataStorage::DataChannel;
    constexpr int kWidth = 1100;
    constexpr int kHeight = 2000;
    PeerDocument inMemory = Testing::rgb8Document(kWidth, kHeight);
    auto& info = inMemory.info;
    info.maskBounds = info.targetArea;
    info.hasMask = true;
    info.maskType = DataStorage::ChannelType_u8;
    info.maskSize = QSize(kWidth, kHeight);
    info.hasTransparency = true;
    info.transparencyType = DataStorage::ChannelType_u8;
    info.transparencySize = QSize(kWidth, kHeight);
    const auto plane = [](int k) {
        std::vector<uint8_t> samples(std::size_t(kWidth) * kHeight);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = uint8_t(i * (k + 3) + i / kWidth * 7);
        return samples;
    };
    for (int k = 0; k < 3; ++k)
        inMemory.channels.push_back(plane(k));
    inMemory.mask.resize(std::size_t(kWidth) * kHeight);
    for (std::size_t i = 0; i < inMemory.mask.size(); ++i)
        inMemory.mask[i] = (i / kWidth) % 3 == 0 ? 0 : 255; // full or empty: the blend is exact
    inMemory.transparency = plane(5);

    AdobeIFace::Tessaly::PeerTiledDocument tiled;
    tiled.info = info;
    const auto channelOf = [](const std::vector<uint8_t>& samples) {
        DataChannel::ptr_t channel(new DataChannel(QSize(kWidth, kHeight), DataStorage::ChannelType_u8));
        EXPECT_TRUE(channel->writeRect(channel->bounds(), samples.data(), kWidth));
        return channel;
    };
    for (const auto& samples : inMemory.channels)
        tiled.channels.push_back(channelOf(samples));
    tiled.mask = channelOf(inMemory.mask);
    tiled.transparency = channelOf(inMemory.transparency);

    TessalyPeer reference;
    const auto expected = AdobeIFace::Tessaly::RunFilterThroughTendril(
        reference, VEMAR_TENDRIL_PATH, VEMAR_FILTER_PLUGINS_PATH, "InvertFilter", inMemory);
    ASSERT_TRUE(expected);
    ASSERT_EQ(expected->result, 0);
    EXPECT_EQ(reference.waitTendrilExit(20000), 0);

    TessalyPeer peer;
    std::vector<std::string> taken;
    const auto sink = [&taken](std::size_t block, uint64_t) -> TessalyPeer::BlockTake {
        EXPECT_EQ(block, taken.size());
        taken.emplace_back();
        return [&taken](const char* data, std::size_t count) {
            taken.back().append(data, count);
            return true;
        };
    };
    const auto result = AdobeIFace::Tessaly::RunSourcesThroughTendril(
        peer, VEMAR_TENDRIL_PATH, VEMAR_FILTER_PLUGINS_PATH, "InvertFilter", tiled.takeBlocks(), sink);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->result, 0);
    EXPECT_EQ(peer.waitTendrilExit(20000), 0);
    EXPECT_TRUE(tiled.channels.empty());
    ASSERT_EQ(taken.size(), expected->blocks.size());
    ASSERT_EQ(result->blockSizes.size(), expected->blocks.size());
    for (std::size_t b = 0; b < taken.size(); ++b) {
        SCOPED_TRACE(b);
        EXPECT_TRUE(result->blocks[b].empty());
        EXPECT_EQ(result->blockSizes[b], expected->blocks[b].size());
        EXPECT_TRUE(taken[b] == std::string(expected->blocks[b].begin(), expected->blocks[b].end()));
    }
}

// The run counts the requests Tendril made while the plug-in ran, and the time their answers took,
// apart from those of the other phases: a plug-in that reports its progress and tests for a cancel
// after each band of 16 rows makes two a band.
TEST_F(TessalyPeerTest, TheFilterPhasesRequestsAreCounted)
{
    TessalyPeer peer;
    AdobeIFace::Tessaly::PeerRunTimes times;
    const auto result = AdobeIFace::Tessaly::RunFilterThroughTendril(peer, VEMAR_TENDRIL_PATH,
        VEMAR_FILTER_PLUGINS_PATH, "InvertWithProgress", Testing::randomRgb8Document(96, 64, 5), &times);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->result, 0);
    EXPECT_EQ(peer.waitTendrilExit(20000), 0);
    EXPECT_EQ(peer.served().progressReports, 4u);
    EXPECT_EQ(peer.served().cancelTests, 4u);
    EXPECT_EQ(times.filterRequests, 8u);
    EXPECT_EQ(peer.served().requests, 8u);
    EXPECT_GT(times.filterAnsweringMs, 0);
    EXPECT_EQ(times.filterAnsweringMs, peer.served().answeringMs);
}

// Without a runtime folder from the session, Tendril's Qt makes one in the temporary folder that
// outlives the run; the folder provided instead is made for the owner alone and is the one named.
TEST_F(TessalyPeerTest, RunWithoutASessionRuntimeFolderLeavesTheTemporaryFolderEmpty)
{
    namespace fs = std::filesystem;
    const Testing::SavedVariable setting("XDG_RUNTIME_DIR");
    unsetenv("XDG_RUNTIME_DIR");
    const std::string runtime = runtimePath() + "/peer";
    AdobeIFace::Tessaly::ProvideRuntimeFolder(runtime);
    ASSERT_NE(std::getenv("XDG_RUNTIME_DIR"), nullptr);
    EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), runtime);
    EXPECT_EQ(fs::status(runtime).permissions(), fs::perms::owner_all);

    TessalyPeer peer;
    const auto result = AdobeIFace::Tessaly::RunFilterThroughTendril(
        peer, VEMAR_TENDRIL_PATH, VEMAR_FILTER_PLUGINS_PATH, "CopyFilter", grayDocument());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->result, 0);
    EXPECT_EQ(peer.waitTendrilExit(20000), 0);
    EXPECT_TRUE(fs::is_empty(tempPath()));
}

TEST_F(TessalyPeerTest, RuntimeFolderOfTheSessionIsKept)
{
    const Testing::SavedVariable setting("XDG_RUNTIME_DIR");
    const std::string session = folder() + "/session";
    setenv("XDG_RUNTIME_DIR", session.c_str(), 1);
    AdobeIFace::Tessaly::ProvideRuntimeFolder(folder() + "/provided");
    EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), session);
    EXPECT_FALSE(std::filesystem::exists(folder() + "/provided"));
}

} // namespace
