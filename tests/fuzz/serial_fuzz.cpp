// A serial tablet whose every answer comes from the input, on a real pty: the
// identification line, the range line, and the bytes it streams after "ST". Detection
// runs, then the reader takes the stream while Update decodes what it hands over, then
// Stop ends the reader.
//
// Input: a length byte and the identification, a length byte and the range reply, then
// the stream. Each reply gets its carriage return, so no read waits for a timeout.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <SerialPort.h>
#include <platform/Clock.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Tablet.h"
#include "fuzz_support.h"

namespace {

// Detection's pauses cost nothing; the line's own timeouts stay real.
class InstantClock : public platform::Clock {
public:
    bigtime_t Now() override { return platform::monotonic_time(); }
    void Sleep(bigtime_t) override {}
};

class FuzzTablet : public Tablet {
public:
    using Tablet::Tablet;
    BSerialPort* Port() const { return fPort; }
};

// The tablet's end of the line, on the pty's master.
class Peer {
public:
    Peer(int master, std::string identification, std::string range, std::string stream)
        : fMaster(master),
          fIdentification(std::move(identification) + "\r"),
          fRange(std::move(range) + "\r"),
          fStream(std::move(stream)),
          fThread(&Peer::Run, this) {}
    ~Peer() {
        fQuit = true;
        fThread.join();
    }
    // Once set, a byte now and then wakes a reader waiting on the line.
    void Stopping() { fStopping = true; }
    // "ST" came and the stream is all in the pty.
    bool StreamSent() const { return fStreamSent; }

private:
    void Run() {
        std::string commands, out;
        bool streaming = false;
        while (!fQuit) {
            pollfd p = {fMaster, POLLIN, 0};
            poll(&p, 1, 1);
            char buffer[256];
            ssize_t n;
            while ((n = read(fMaster, buffer, sizeof(buffer))) > 0)
                commands.append(buffer, static_cast<size_t>(n));
            for (size_t cr; (cr = commands.find('\r')) != std::string::npos;) {
                std::string command = commands.substr(0, cr);
                commands.erase(0, cr + 1);
                if (command == "~#")
                    out += fIdentification;
                else if (command == "~C")
                    out += fRange;
                else if (command == "ST" && !streaming) {
                    out += fStream;
                    streaming = true;
                }
            }
            if (fStopping && out.empty())
                out.push_back('\0');
            while (!out.empty()) {
                ssize_t w = write(fMaster, out.data(), out.size());
                if (w <= 0)
                    break;
                out.erase(0, static_cast<size_t>(w));
            }
            if (streaming && out.empty())
                fStreamSent = true;
        }
    }

    int fMaster;
    std::string fIdentification;
    std::string fRange;
    std::string fStream;
    std::atomic<bool> fQuit{false};
    std::atomic<bool> fStopping{false};
    std::atomic<bool> fStreamSent{false};
    std::thread fThread;
};

InstantClock gClock;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    unsetenv("QUORVANE_DEV_ROOT");  // the pty's own path stands as given
    platform::set_clock(&gClock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    std::string identification = input.Text(input.Byte());
    std::string range = input.Text(input.Byte());
    std::string stream = input.Rest();

    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char slave[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, slave, sizeof(slave)) != 0)
        abort();
    termios tio;
    tcgetattr(master, &tio);
    cfmakeraw(&tio);
    tcsetattr(master, TCSANOW, &tio);
    {
        Peer peer(master, identification, range, stream);
        FuzzTablet tablet(slave);
        if (tablet.Init()) {
            tablet.Start();
            // Decode what the reader hands over until it has taken the whole stream.
            for (int pass = 0; pass < 2000; pass++) {
                tablet.Update();
                tablet.Point();
                tablet.Pressure();
                tablet.Tilt();
                tablet.WheelY();
                if (peer.StreamSent() && tablet.Port()->WaitingBytes() == 0)
                    break;
                usleep(100);
            }
            peer.Stopping();
            tablet.Stop();
        }
    }
    close(master);
    return 0;
}
