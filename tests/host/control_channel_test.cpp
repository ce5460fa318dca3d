/*
 * Runs the control channel end to end over real Unix sockets: a server in this process with a fake
 * device behind it, reached by the real client or by frames sent by hand. In the fixture's tests a
 * request travels from socket to server to handler, and the answer comes back as a frame decoded
 * here, while the fake's call log shows whether the handler was reached. Later tests turn the
 * client against hosts that misbehave and check where the socket may live. Server and tests share
 * one process, so descriptors, umask, limits and environment changed by a test also bear on the
 * server and on later tests.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>
#include <vector>

#include "channel_support.h"
#include "control/ControlClient.h"
#include "control/ControlServer.h"
#include "control/ControlSocketPath.h"

namespace {

using namespace testing_support;

// A code goes on the wire least significant byte first: '_get' is 0x5f676574 and travels as 74 65
// 67 5f, the bytes spelled out in the hand-built frame further down.
const uint32 kSet = '_set';
const uint32 kGet = '_get';

// A server with a fake device behind it, on a socket in a private directory.
class ControlChannelTest : public ::testing::Test {
protected:
    // Returns void because the ASSERT macros need it. Options are fixed at construction, so a test
    // sets its timeout or connection bound before calling this.
    void StartServer(ControlServer::Options options = ControlServer::Options()) {
        ASSERT_FALSE(fDir.Path().empty());
        fServer = std::make_unique<ControlServer>(
            [this](const char* device, uint32 code, BMessage* message) {
                // Runs on a server thread while the test thread reads the log or changes the
                // status, which is why the fake locks around each access.
                return fDevice.Control(device, code, message);
            },
            options);
        std::string error;
        ASSERT_EQ(fServer->Start(fSocket, &error), B_OK) << error;
    }

    // Gives the exact bytes the client would send, so a test can cut, patch or split them. It uses
    // EXPECT, as a function that returns a value cannot use ASSERT.
    std::string Request(const char* device, uint32 code, const BMessage& message) {
        std::string frame;
        EXPECT_EQ(encode_control_request(device, code, message, &frame), B_OK);
        return frame;
    }

    ControlAnswer Decode(const std::string& frame) {
        ControlAnswer answer;
        EXPECT_EQ(decode_control_answer(frame, &answer), B_OK)
            << "answer of " << frame.size() << " bytes";
        return answer;
    }

    // Declaration order matters. The directory must exist before the socket path is built from it,
    // and the server, declared last, is destroyed first, while the device its handler calls and
    // the directory holding its socket are still there.
    PrivateDir fDir{"test"};
    std::string fSocket = fDir / "quorvane.sock";
    FakeDevice fDevice;
    std::unique_ptr<ControlServer> fServer;
};

TEST_F(ControlChannelTest, RoundTripReachesTheHandlerOnAThreadOfItsOwn) {
    StartServer();
    BMessage message('tblM');
    message.AddInt32("value", -3);
    // Leftover text, so that the empty string expected below proves a completed exchange clears
    // the error.
    std::string error = "stale";
    EXPECT_EQ(send_control(fSocket, "Tablet Device", kGet, &message, &error), B_OK);
    EXPECT_EQ(error, "");
    const char* model = nullptr;
    ASSERT_EQ(message.FindString("model", &model), B_OK) << "the answer is the handler's message";
    EXPECT_STREQ(model, "~#ET-0405-U V1.1-0");

    // The device's own failure comes back as its status, not as a failed exchange.
    fDevice.SetStatus(B_ERROR);
    BMessage set('tblX');
    // The trailing space is deliberate: the log check below expects it back, which shows the name
    // crosses the wire untrimmed.
    EXPECT_EQ(send_control(fSocket, "Tablet Device ", kSet, &set, &error), B_ERROR);
    EXPECT_EQ(error, "");

    // An answer the handler made too large for the wire is a failed exchange, not
    // a truncated success.
    fDevice.SetStatus(B_OK);
    // The model alone is as long as a whole frame, so with header and message form around it the
    // answer must exceed the limit.
    fDevice.SetModel(std::string(CONTROL_MAX_FRAME, 'm'));
    BMessage bloated('tblM');
    EXPECT_EQ(send_control(fSocket, "Tablet Device", kGet, &bloated, &error), CONTROL_BAD_EXCHANGE);
    EXPECT_NE(error.find("does not fit"), std::string::npos) << error;
    EXPECT_FALSE(bloated.HasField("model"));

    std::vector<FakeDevice::Call> calls = fDevice.Calls();
    // Three, because the oversized exchange did reach the handler; it was the answer that failed,
    // not the request.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].device, "Tablet Device");
    EXPECT_EQ(calls[0].code, kGet);
    EXPECT_EQ(calls[0].message.what, 'tblM');
    int32 value = 0;
    EXPECT_EQ(calls[0].message.FindInt32("value", &value), B_OK);
    EXPECT_EQ(value, -3);
    EXPECT_EQ(calls[1].device, "Tablet Device ");
    EXPECT_EQ(calls[1].code, kSet);
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
}

TEST_F(ControlChannelTest, BadRequestsAreAnsweredAndNeverReachTheHandler) {
    StartServer();
    // The layout the cases below rely on: four bytes of magic, four of payload length, then the
    // payload, which is the code, the device name with its NUL and the flat message.
    std::string good = Request("Tablet Device", kGet, BMessage('tblM'));

    // A well-formed request exactly at the limit is served; one byte more is not.
    BMessage big('tblP');
    big.AddString("port", "");
    // The frame with an empty port already counts everything but the text, so what is left up to
    // the limit is the number of characters that fit. If that frame took 60 bytes, room would be
    // the limit less 60, and one more character goes over.
    size_t room = CONTROL_MAX_FRAME - Request("Tablet Device", kSet, big).size();
    BMessage atLimit('tblP');
    atLimit.AddString("port", std::string(room, 'p').c_str());
    BMessage overLimit('tblP');
    overLimit.AddString("port", std::string(room + 1, 'p').c_str());
    ASSERT_EQ(Request("Tablet Device", kSet, atLimit).size(), CONTROL_MAX_FRAME);

    // The length reads 0x0000fff9, or 65529. With the 8 bytes of header that makes 65537, one over
    // 64 KiB, and no payload follows, so the server has to refuse on the header alone.
    std::string oversizedHeader = good.substr(0, 4) + std::string("\xf9\xff\x00\x00", 4);
    // Payload length 6: four bytes of code and "Ta", so the payload ends before a NUL closes the
    // name. A reader that trusted the NUL would run past the end.
    std::string noDeviceName = good.substr(0, 4) + std::string("\x06\0\0\0", 4) +
                               std::string(
                                   "\x74\x65\x67\x5f"
                                   "Ta",
                                   6);
    // Overwrites the last four bytes without changing the size, so the header's length still
    // agrees and only the flat message is wrong.
    std::string badMessage = good.substr(0, good.size() - 4) + "XXXX";
    // A length of zero that is true to the frame, leaving no room even for the code.
    std::string emptyPayload = good.substr(0, 4) + std::string(4, '\0');

    // The two frames cut short need endWriting, since a server cannot tell a missing byte from a
    // late one until the peer is done. The other rows keep the line open, so their answer must
    // come from the bytes alone.
    struct Case {
        const char* what;
        std::string bytes;
        bool endWriting;  // the peer says it is done, else it sends and waits
    } cases[] = {
        {"text that is no request", "GET / HTTP/1.0\r\n\r\n", false},
        {"header cut short", good.substr(0, 5), true},
        {"payload cut short", good.substr(0, good.size() - 1), true},
        {"length over 64 KiB", oversizedHeader, false},
        {"a whole request over 64 KiB", Request("Tablet Device", kSet, overLimit), false},
        {"device name without its NUL", noDeviceName, false},
        {"message not in flat form", badMessage, false},
        {"empty payload", emptyPayload, false},
    };
    for (const Case& c : cases) {
        ControlAnswer answer = Decode(raw_exchange(fSocket, c.bytes, c.endWriting));
        EXPECT_EQ(answer.disposition, ControlDisposition::kMalformed) << c.what;
        EXPECT_FALSE(answer.reason.empty()) << c.what;
    }
    // Checked before the good request goes out, so the single call counted afterwards can only be
    // that one.
    EXPECT_EQ(fDevice.Calls().size(), 0u);

    ControlAnswer answer =
        Decode(raw_exchange(fSocket, Request("Tablet Device", kSet, atLimit), false));
    EXPECT_EQ(answer.disposition, ControlDisposition::kHandled);
    EXPECT_EQ(fDevice.Calls().size(), 1u);
}

TEST_F(ControlChannelTest, SilentClientsHoldUpNeitherOthersNorStop) {
    ControlServer::Options options;
    options.requestTimeoutMs = 60000;  // far longer than anything here may take
    StartServer(options);
    // One peer sends nothing and the other stops three bytes into the four of the magic, so the
    // server is left waiting both before a header and within one.
    int silent = connect_to(fSocket);
    int halfHeader = connect_to(fSocket);
    ASSERT_GE(silent, 0);
    ASSERT_GE(halfHeader, 0);
    ASSERT_EQ(send(halfHeader, "QVC", 3, 0), 3);

    BMessage message('tblM');
    std::string error;
    EXPECT_EQ(send_control(fSocket, "Tablet Device", kGet, &message, &error), B_OK) << error;

    // The 30 seconds lie well under the 60 second request timeout: a Stop that waited for the
    // silent peers to time out would fail here, while a slow machine still passes.
    auto start = std::chrono::steady_clock::now();
    fServer->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
        << "Stop waited for a silent peer";
    struct stat st;
    EXPECT_NE(lstat(fSocket.c_str(), &st), 0) << "Stop leaves no socket file behind";
    EXPECT_EQ(read_to_end(silent), "") << "the silent peer is closed without an answer";
    close(silent);
    close(halfHeader);
}

// The peer keeps its side open and writes nothing, so the 50 ms deadline is what brings the
// answer. It is a proper frame saying so, not a bare close.
TEST_F(ControlChannelTest, PeerThatSendsNothingIsAnsweredAtItsDeadline) {
    ControlServer::Options options;
    options.requestTimeoutMs = 50;
    StartServer(options);
    int fd = connect_to(fSocket);
    ASSERT_GE(fd, 0);
    ControlAnswer answer = Decode(read_to_end(fd));
    close(fd);
    EXPECT_EQ(answer.disposition, ControlDisposition::kTimedOut);
    EXPECT_EQ(fDevice.Calls().size(), 0u);
}

TEST_F(ControlChannelTest, ConnectionsBeyondTheBoundAreAnsweredBusy) {
    ControlServer::Options options;
    options.requestTimeoutMs = 60000;
    options.maxConnections = 2;
    StartServer(options);
    // Two idle connections fill the bound of 2. They come before the client's in the accept queue,
    // so it is the client that finds no place.
    int first = connect_to(fSocket);
    int second = connect_to(fSocket);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);

    BMessage message('tblM');
    std::string error;
    EXPECT_EQ(send_control(fSocket, "Tablet Device", kGet, &message, &error), CONTROL_BUSY);
    EXPECT_NE(error.find("busy"), std::string::npos) << error;
    EXPECT_FALSE(message.HasField("model")) << "a failed exchange leaves the message alone";

    // Once a place is free again, requests are served.
    close(first);
    // Repeated, because the server learns of the closed connection in its own time and may still
    // answer busy until then.
    EXPECT_TRUE(eventually([&] {
        BMessage m('tblM');
        return send_control(fSocket, "Tablet Device", kGet, &m, &error) == B_OK;
    }));
    close(second);
}

// Out of descriptors, accept fails while the listening socket stays readable. The
// server waits before it tries again rather than spin, serves the connections it has,
// and takes the waiting one once descriptors are free.
TEST_F(ControlChannelTest, OutOfDescriptorsTheServerWaitsAndServesWhatItHas) {
    ControlServer::Options options;
    options.requestTimeoutMs = 60000;  // the held connection waits out the measurement
    StartServer(options);
    std::string request = Request("Tablet Device", kGet, BMessage('tblM'));
    int held = connect_to(fSocket);  // accepted before the table is full
    ASSERT_GE(held, 0);
    // Only the magic, so the connection stays unfinished and keeps its place until the rest is
    // sent below.
    ASSERT_EQ(send(held, request.data(), 4, MSG_NOSIGNAL), 4);
    // Made now, because socket() needs a descriptor and there will be none once the table is full;
    // connecting it later takes no new one on this side.
    int waiting = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(waiting, 0);
    ASSERT_TRUE(eventually([&] {
        // The held connection is in the server's table once a request on another one
        // comes back (requests are answered in turn, by one thread).
        BMessage m('tblM');
        std::string error;
        return send_control(fSocket, "Tablet Device", kGet, &m, &error) == B_OK;
    }));

    // Fill the descriptor table up to a limit just above what is open now.
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free number, which tells where the table stands. The limit is one
    // above the highest number allowed: if dup gives 12, the limit becomes 28 and the loop below
    // takes the free numbers up to 27 before it fails.
    int highest = dup(0);
    ASSERT_GE(highest, 0);
    close(highest);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(highest) + 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = dup(0)) >= 0;)
        filler.push_back(fd);
    // EMFILE shows that the limit stopped the loop, and not some other failure of dup.
    ASSERT_EQ(errno, EMFILE);
    sockaddr_un address = address_of(fSocket);
    // Succeeds without an accept: the kernel completes the connection and queues it on the
    // listening socket, which is what keeps that socket readable.
    ASSERT_EQ(connect(waiting, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    // A second of this costs the server next to nothing.
    timespec before, after;
    // This clock counts the CPU time of the whole process, server threads included. The test
    // thread sleeps in between, so a server that spun would show close to a full second against
    // the 0.1 allowed.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    double cpu = static_cast<double>(after.tv_sec - before.tv_sec) +
                 static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
    EXPECT_LT(cpu, 0.1) << "seconds of CPU while accept kept failing";

    // The connection it holds is served all the while.
    ASSERT_EQ(send(held, request.data() + 4, request.size() - 4, MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size() - 4));
    EXPECT_EQ(Decode(read_to_end(held)).disposition, ControlDisposition::kHandled);
    close(held);
    pollfd answered = {waiting, POLLIN, 0};
    EXPECT_EQ(poll(&answered, 1, 0), 0) << "the waiting connection was not taken yet";

    for (int fd : filler)
        close(fd);
    // The limit holds for the whole process, so it is put back before anything else needs
    // descriptors.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(send(waiting, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    EXPECT_EQ(Decode(read_to_end(waiting)).disposition, ControlDisposition::kHandled);
    close(waiting);
}

// Runs body in a child that has become uid and gid 65534, and returns its exit status.
// The child uses only system calls, as a fork of a threaded process must.
template <typename Body>
int as_other_user(Body body) {
    // The group is dropped first, as a process that has given up root may no longer change it.
    // _exit keeps the child from running exit handlers or flushing output buffers copied from the
    // parent. Status 100 means the identity could not be changed and 200 that the child did not
    // exit normally, so body should return neither.
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST_F(ControlChannelTest, PeersOfAnotherUserAreRefusedBothWays) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run a peer as another user";
    StartServer();
    // Open the way through the file modes, so that only the credential check is left.
    ASSERT_EQ(chmod(fDir.Path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(fSocket.c_str(), 0666), 0);

    // Request and address are built before the fork, so the child has nothing to allocate.
    std::string request = Request("Tablet Device", kGet, BMessage('tblM'));
    // Carries the answer out of the child, which has exited before the parent reads. The answer
    // therefore has to fit in the pipe's buffer, as a short refusal does.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    sockaddr_un address = address_of(fSocket);
    int code = as_other_user([&] {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            return 1;
        (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0)
            (void)!write(pipeFds[1], buffer, static_cast<size_t>(n));
        return 0;  // the host resets the connection after its answer: no matter
    });
    // While the parent held a write end, read_to_end would see no end of file and would wait out
    // its whole timeout.
    close(pipeFds[1]);
    std::string answer = read_to_end(pipeFds[0]);
    close(pipeFds[0]);
    ASSERT_EQ(code, 0) << "the child could not connect";
    EXPECT_EQ(Decode(answer).disposition, ControlDisposition::kRefused);
    EXPECT_EQ(fDevice.Calls().size(), 0u);

    // The client, for its part, does not believe a host run by another user.
    std::string foreign = fDir / "foreign.sock";
    sockaddr_un foreignAddress = address_of(foreign);
    // The child writes one byte once it listens, so the client cannot connect too early. With the
    // parent's write end closed, a child that dies first makes the read return 0 instead of
    // blocking.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (bind(fd, reinterpret_cast<sockaddr*>(&foreignAddress), sizeof(foreignAddress)) != 0 ||
            listen(fd, 1) != 0)
            _exit(1);
        (void)!write(ready[1], "r", 1);
        int peer = accept(fd, nullptr, nullptr);
        char buffer[64];
        (void)!recv(peer, buffer, sizeof(buffer), 0);
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the foreign host did not start";
    close(ready[0]);
    BMessage message('tblM');
    std::string error;
    EXPECT_EQ(send_control(foreign, "Tablet Device", kGet, &message, &error), CONTROL_REFUSED);
    EXPECT_NE(error.find("65534"), std::string::npos) << error;
    // The child may still be blocked in accept or recv if the client left early, so it is killed
    // before it is waited for.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST_F(ControlChannelTest, SocketIsPrivateWhateverTheUmask) {
    // With a umask of 0 nothing is masked from a new file's mode, so the 0600 found below must be
    // the server's own doing. The umask belongs to the process and is restored as soon as the
    // server is up.
    mode_t old = umask(0);
    StartServer();
    umask(old);
    struct stat st;
    ASSERT_EQ(lstat(fSocket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(ControlChannelTest, StaleSocketIsReplacedButALiveHostOrAFileIsNot) {
    // What a host that died leaves: a socket file nobody listens on.
    int dead = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = address_of(fSocket);
    ASSERT_EQ(bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(dead);
    BMessage message('tblM');
    std::string error;
    EXPECT_EQ(send_control(fSocket, "Tablet Device", kGet, &message, &error), CONTROL_NO_HOST);
    StartServer();
    EXPECT_EQ(send_control(fSocket, "Tablet Device", kGet, &message, &error), B_OK) << error;

    // The same object is started twice, here and on the plain file below, and is expected to fail
    // both times without disturbing what is at the path.
    ControlServer second([](const char*, uint32, BMessage*) { return B_OK; });
    EXPECT_EQ(second.Start(fSocket, &error), B_NAME_IN_USE);
    EXPECT_NE(error.find("already"), std::string::npos) << error;
    EXPECT_EQ(send_control(fSocket, "Tablet Device", kGet, &message, &error), B_OK)
        << "the first host still serves";

    std::string file = fDir / "file";
    int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "keep", 4), 4);
    close(fd);
    EXPECT_EQ(second.Start(file, &error), B_NAME_IN_USE);
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_size == 4) << "the file is left as it was";
}

// Another user's socket where ours should be: refused, for what it is, even when
// nobody listens on it.
TEST_F(ControlChannelTest, SocketOfAnotherUserIsRefusedForWhatItIs) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give a socket away";
    int dead = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = address_of(fSocket);
    ASSERT_EQ(bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(dead);
    // The test runs as root, which could remove the file regardless of its owner, so the refusal
    // has to come from the server's own look at the uid.
    ASSERT_EQ(chown(fSocket.c_str(), 65534, 65534), 0);
    ControlServer server([](const char*, uint32, BMessage*) { return B_OK; });
    std::string error;
    EXPECT_EQ(server.Start(fSocket, &error), B_NOT_ALLOWED);
    EXPECT_EQ(error, fSocket + " belongs to another user (uid 65534)");
    struct stat st;
    ASSERT_EQ(lstat(fSocket.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << "left as it was";
}

TEST(PrivateDirectory, CreatedPrivateAndRefusedWhenNot) {
    PrivateDir dir{"test"};
    std::string error;
    // As with the socket, a umask of 0 makes the 0700 below the function's own choice.
    mode_t old = umask(0);
    std::string fresh = dir / "fresh";
    EXPECT_EQ(ensure_private_directory(fresh, &error), B_OK) << error;
    umask(old);
    struct stat st;
    ASSERT_EQ(lstat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(ensure_private_directory(fresh, &error), B_OK) << "an existing private one is fine";

    std::string readable = dir / "readable";
    ASSERT_EQ(mkdir(readable.c_str(), 0700), 0);
    // Set by chmod, because the mode given to mkdir would be cut by whatever umask is in force.
    ASSERT_EQ(chmod(readable.c_str(), 0755), 0);
    std::string link = dir / "link";
    // The target is the directory just accepted, so a check that followed the link would pass it.
    ASSERT_EQ(symlink(fresh.c_str(), link.c_str()), 0);
    std::string file = dir / "file";
    // The mode is 0700, as for a good directory, which leaves the file type as the one thing
    // wrong.
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0700));
    struct Case {
        const char* what;
        std::string path;
        const char* says;
    } cases[] = {
        {"a directory others may read", readable, "mode 0755"},
        {"a symbolic link to a private directory", link, "not a directory"},
        {"a file", file, "not a directory"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(ensure_private_directory(c.path, &error), B_OK) << c.what;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    }
    if (geteuid() == 0) {
        std::string foreign = dir / "foreign";
        ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_NE(ensure_private_directory(foreign, &error), B_OK);
        EXPECT_NE(error.find("65534"), std::string::npos) << error;
    }
}

TEST(ControlSocketPath, ExplicitThenRuntimeDirectoryThenPrivateFallback) {
    unsetenv("QUORVANE_CONTROL_SOCKET");
    setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    EXPECT_EQ(default_control_socket_path(), "/run/user/1234/quorvane.sock");
    // A relative runtime directory counts as none at all. For uid 1000 both this and the unset
    // case give /tmp/quorvane-1000/quorvane.sock.
    setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
    std::string fallback = "/tmp/quorvane-" + std::to_string(geteuid()) + "/quorvane.sock";
    EXPECT_EQ(default_control_socket_path(), fallback);
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(default_control_socket_path(), fallback);
    // The variable names the socket itself rather than a directory, and its value comes back
    // unchanged.
    setenv("QUORVANE_CONTROL_SOCKET", "/somewhere/else.sock", 1);
    EXPECT_EQ(default_control_socket_path(), "/somewhere/else.sock");
    unsetenv("QUORVANE_CONTROL_SOCKET");
}

// The client against hosts that misbehave.
TEST(send_control, FailedExchangesSayWhatWentWrong) {
    PrivateDir dir{"test"};
    std::string path = dir / "s.sock";
    BMessage message('tblM');
    std::string error;
    EXPECT_EQ(send_control(path, "Tablet Device", kGet, &message, &error), CONTROL_NO_HOST);
    EXPECT_NE(error.find("no host running"), std::string::npos) << error;

    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = address_of(path);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    // Listening but never answering: the client gives up at its deadline.
    EXPECT_EQ(send_control(path, "Tablet Device", kGet, &message, &error, 50), CONTROL_TIMED_OUT);

    // The answers are written out by hand: magic, a four-byte length, then a disposition and a
    // status of four bytes each, then the message. The broken message has length 12, made of 8
    // zero bytes and "QVM1"; the short frame has length 4, which holds a disposition and no
    // status.
    struct Case {
        const char* what;
        std::string answer;
        bool hangUp = true;  // after the answer
    } cases[] = {
        {"closed without a word", ""},
        {"garbage", "HTTP/1.0 200 OK\r\n\r\n"},
        {"handled with a broken message", std::string("QVCA\x0c\0\0\0\0\0\0\0\0\0\0\0QVM1", 20)},
        {"an unknown disposition", std::string("QVCA\x08\0\0\0\x09\0\0\0\0\0\0\0", 16)},
        {"a frame too short for an answer", std::string("QVCA\x04\0\0\0\x02\0\0\0", 12)},
        // The host stays on the line: only the client's own limit ends this one.
        {"a length over 64 KiB", std::string("QVCA\xf9\xff\0\0\0\0\0\0", 12), false},
    };
    // Take the connection left by the timed-out exchange first.
    close(accept(listener, nullptr, nullptr));
    for (const Case& c : cases) {
        // One thread plays the host for one connection. It reads until the client closes, so that
        // its own close does not cut off an answer still unread.
        std::thread host([&] {
            int peer = accept(listener, nullptr, nullptr);
            (void)!send(peer, c.answer.data(), c.answer.size(), MSG_NOSIGNAL);
            if (c.hangUp)
                shutdown(peer, SHUT_WR);
            read_to_end(peer);  // until the client is done
            close(peer);
        });
        BMessage m('tblM');
        // With 5000 ms to spare, a client that waited for the missing payload of the oversized
        // frame would report a timeout instead, and the case would fail.
        EXPECT_EQ(send_control(path, "Tablet Device", kGet, &m, &error, 5000), CONTROL_BAD_EXCHANGE)
            << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_FALSE(m.HasField("model")) << c.what;
        // Joined within the loop, since the thread holds a reference to this case and must have
        // left accept before the next one starts.
        host.join();
    }
    close(listener);
}

}  // namespace
