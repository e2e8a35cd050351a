// The PC/SC reader's pipe device end to end: its card channel over the simulated card
// service, its two pipes served for real by a test thread, each request checked as it
// arrives and each reply written as the case needs (or never, for a reader that stops
// answering).
#include "keydev/TransportContract.h"
#include "doubles/SimulatedCardService.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "keydev/DeviceApi.h"
#include "keydev/DeviceRegistry.h"
#include "keydev/DeviceTable.h"
#include "keydev/PcscPipeDevice.h"

using keydev::CKR_BUFFER_TOO_SMALL;
using keydev::CKR_DEVICE_ERROR;
using keydev::CPcscPipeDevice;
using keydev::kDeviceTimeoutMs;
using keydev::kScardProtocolT0;
using keydev::kScardResetCard;
using keydev::kScardUnpowerCard;
using testing_support::FromHex;
using testing_support::ToHex;

namespace {

const std::wstring kReader = L"Simulated Pipe Reader";
const Bytes kSignatureCommand = {0x80, 0xFC, 0x02, 0x00, 0x04};
// The command that Open sends over the card channel to learn the base path of the pipes.
// BaseAnswer in the fixture spells out the same five bytes, so the two must change together.
const Bytes kGetPipeBase = {0x80, 0xCA, 0x00, 0x01, 0x00};

// Puts the six-byte reply header before the data. Bytes 4 and 5 hold the length, high byte first,
// so five bytes of reply give 52 36 00 00 00 05. The field has 16 bits: a reply above 0xFFFF bytes
// would carry just the low part of its size. Byte 3 is 00 here and 02 in a request.
Bytes ReplyFrame(const Bytes& reply)
{
    Bytes frame(6 + reply.size());
    const uint8_t header[] = {
        0x52, 0x36, 0x00, 0x00, static_cast<uint8_t>(reply.size() >> 8), static_cast<uint8_t>(reply.size())};
    std::copy(header, header + 6, frame.begin());
    std::copy(reply.begin(), reply.end(), frame.begin() + 6);
    return frame;
}

// Cuts each wide character to one char, which keeps ASCII text intact; the pipe paths built here
// are ASCII.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// Owns one Win32 handle. The destructor skips both null and INVALID_HANDLE_VALUE because
// CreateEventW reports failure with the first and CreateNamedPipeW with the second.
class CHandle {
  public:
    explicit CHandle(HANDLE h = nullptr) : m_h(h) {}
    ~CHandle()
    {
        if (m_h && m_h != INVALID_HANDLE_VALUE)
            CloseHandle(m_h);
    }
    // A copy would close the same handle a second time, when its value may already belong to
    // something else.
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    HANDLE Get() const { return m_h; }

  private:
    HANDLE m_h;
};

// The reader's two pipes, \PIPE00 (requests) and \PIPE01 (replies), under a base path of
// this process's own, served by one thread until the object goes. The responder's frame
// goes back as it is; an empty one is never sent (the reader stops answering). A pair of
// instances always waits for the next Open while one is served, so that a device that
// closes and reopens its pipes never finds them busy.
class CReaderPipes {
  public:
    // Called on the serving thread with the whole request frame, header included. What it returns
    // is a whole frame too, not bare reply data.
    typedef std::function<Bytes(const Bytes& request)> Responder;

    // Creates the first pair of pipes here rather than in the thread, so that both names exist
    // when the constructor returns and a device can open them at once. If that fails no thread is
    // started, which the destructor's joinable check allows for.
    explicit CReaderPipes(Responder responder) : m_responder(responder)
    {
        // The counter tells apart the objects of one process, such as the fixture's pipes and
        // those a test makes besides; the process id tells apart test runs going on at the same
        // time.
        static std::atomic<int> counter(0);
        m_base = L"\\\\.\\pipe\\concierge-reader-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(++counter);
        // A manual-reset event: once set it stays set, so it ends the wait in progress in Await
        // and then also the loop in Serve.
        m_stop.reset(new CHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)));
        std::unique_ptr<Instance> first(new Instance(m_base));
        if (!first->IsValid()) {
            ADD_FAILURE() << "cannot create the pipes under " << Narrow(m_base) << ": " << GetLastError();
            return;
        }
        // Ownership crosses into the thread as a raw pointer, which the lambda wraps again at
        // once. The thread starts last because Serve uses the base path and the stop event set up
        // above.
        m_thread = std::thread([this](Instance* waiting) { Serve(std::unique_ptr<Instance>(waiting)); },
                               first.release());
    }

    // Signals first, then joins: the thread may be in a wait without a time limit, and it uses
    // members that are destroyed after this body.
    ~CReaderPipes()
    {
        SetEvent(m_stop->Get());
        if (m_thread.joinable())
            m_thread.join();
    }

    const std::wstring& Base() const { return m_base; }
    // The base path as the reader's GET DATA hands it out.
    Bytes BaseAnswer() const
    {
        // Each wide character becomes one byte, without a terminating zero; the status word 90 00
        // follows the path directly.
        Bytes answer(m_base.begin(), m_base.end());
        answer.push_back(0x90);
        answer.push_back(0x00);
        return answer;
    }

    // Returns a copy taken under the lock, since the thread may add to the list meanwhile. Serve
    // records a request before it answers, so a request whose reply has arrived is in the copy.
    std::vector<Bytes> Requests()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_seen;
    }
    // Counts pipes, not opens: each accepted pair adds two.
    int Connections() const { return m_connections.load(); }
    // Takes effect with the next request that arrives. The connection stays as it is, so a test
    // can change the reader's behaviour between two exchanges of one open device.
    void SetResponder(Responder responder)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_responder = responder;
    }

  private:
    struct Instance {
        explicit Instance(const std::wstring& base)
            : requests(Create(base + L"\\PIPE00")), replies(Create(base + L"\\PIPE01"))
        {
        }
        bool IsValid() const
        {
            return requests.Get() != INVALID_HANDLE_VALUE && replies.Get() != INVALID_HANDLE_VALUE;
        }
        // Overlapped, so that the stop event can end a wait; byte mode, so a request may arrive in
        // pieces that ReadRequest has to join. The unlimited instance count lets a second pair
        // exist under the same names. The buffers of 0x20000 bytes exceed the largest frame, 6 +
        // 0xFFFF = 65541 bytes.
        static HANDLE Create(const std::wstring& name)
        {
            return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                    0x20000, 0x20000, 0, nullptr);
        }
        CHandle requests;
        CHandle replies;
    };

    // One overlapped operation, or the stop event: false when stopped or failed.
    bool Await(HANDLE pipe, OVERLAPPED* ov, BOOL started, DWORD* done)
    {
        // The error code must still be that of the call that started the operation, so callers put
        // no other system call in between.
        if (!started && GetLastError() != ERROR_IO_PENDING)
            return false;
        const HANDLE events[] = {ov->hEvent, m_stop->Get()};
        // When both events are set the wait reports the lower index, so a finished operation still
        // counts although the stop has been signalled.
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
            // The OVERLAPPED and its event live on the caller's stack, so the cancelled operation
            // has to be waited for (TRUE) before returning; otherwise it could still write to them
            // after they are gone. CancelIo reaches the calling thread's operations, and this
            // thread started the one in question.
            CancelIo(pipe);
            DWORD ignored = 0;
            GetOverlappedResult(pipe, ov, &ignored, TRUE);
            return false;
        }
        DWORD n = 0;
        // Fails when the operation completed with an error, for example because the device closed
        // its end during a read.
        if (!GetOverlappedResult(pipe, ov, &n, FALSE))
            return false;
        if (done)
            *done = n;
        return true;
    }

    bool Accept(HANDLE pipe)
    {
        CHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED ov = {};
        ov.hEvent = event.Get();
        // A device may connect between the creation of the pipe and this call. That is reported as
        // an error, ERROR_PIPE_CONNECTED, but the connection stands. Otherwise Await gets FALSE
        // and goes by ERROR_IO_PENDING.
        if (ConnectNamedPipe(pipe, &ov) || GetLastError() == ERROR_PIPE_CONNECTED)
            return true;
        return Await(pipe, &ov, FALSE, nullptr);
    }

    // Starts one read or write and waits for it. The byte count pointer passed to the system is
    // null because the operation is overlapped; Await takes the count from GetOverlappedResult and
    // hands it back in done.
    bool Transfer(HANDLE pipe, bool write, uint8_t* data, DWORD len, DWORD* done)
    {
        CHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED ov = {};
        ov.hEvent = event.Get();
        const BOOL started =
            write ? WriteFile(pipe, data, len, nullptr, &ov) : ReadFile(pipe, data, len, nullptr, &ov);
        return Await(pipe, &ov, started, done);
    }

    // A whole request frame: the header, then as many bytes as it announces.
    bool ReadRequest(HANDLE pipe, Bytes* request)
    {
        request->clear();
        std::vector<uint8_t> buffer(0x10010);
        // The goal is the bare header until six bytes are there; then the announced length is
        // added, so 00 05 in bytes 4 and 5 makes it 11. Bytes that arrive in the same read beyond
        // the goal stay in the request, where a comparison in a test shows them.
        size_t wanted = 6;
        while (request->size() < wanted) {
            DWORD n = 0;
            if (!Transfer(pipe, false, buffer.data(), static_cast<DWORD>(buffer.size()), &n) || n == 0)
                return false;
            request->insert(request->end(), buffer.begin(), buffer.begin() + n);
            if (request->size() >= 6)
                wanted = 6 + (static_cast<size_t>((*request)[4]) << 8 | (*request)[5]);
        }
        return true;
    }

    // The thread's body: accept a pair, put the next one in place, then answer requests until the
    // device closes its pipes. The served pair closes its handles at the end of each round. A stop
    // makes the pending wait fail and so leads out of both loops.
    void Serve(std::unique_ptr<Instance> waiting)
    {
        while (WaitForSingleObject(m_stop->Get(), 0) != WAIT_OBJECT_0) {
            // The device may open the two pipes in either order, as Accept also takes a pipe that
            // was connected earlier.
            if (!Accept(waiting->requests.Get()) || !Accept(waiting->replies.Get()))
                break;
            // Counted before the first request is read, so after an answered exchange the count
            // includes the pair it went over.
            m_connections += 2;
            std::unique_ptr<Instance> served = std::move(waiting);
            waiting.reset(new Instance(m_base));
            Bytes request;
            while (ReadRequest(served->requests.Get(), &request)) {
                // The responder is copied under the lock and called outside it, so SetResponder
                // and Requests need not wait until it has finished.
                Responder responder;
                {
                    std::lock_guard<std::mutex> hold(m_lock);
                    m_seen.push_back(request);
                    responder = m_responder;
                }
                Bytes frame = responder(request);
                DWORD written = 0;
                // An empty frame skips the write and goes on to the next read: the pipes stay
                // open, and the device meets silence rather than a broken connection.
                if (!frame.empty() && !Transfer(served->replies.Get(), true, frame.data(),
                                                static_cast<DWORD>(frame.size()), &written))
                    break;
            }
            // The device closed its pipes, or the test ends.
        }
    }

    std::wstring m_base;
    std::unique_ptr<CHandle> m_stop;
    // Guards m_responder and m_seen, which the test's thread and the serving thread both use;
    // m_connections is atomic instead.
    std::mutex m_lock;
    Responder m_responder;
    std::vector<Bytes> m_seen;
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

// The frame is built once and captured by value, so the responder does not depend on the caller's
// bytes.
CReaderPipes::Responder Reply(const Bytes& reply)
{
    const Bytes frame = ReplyFrame(reply);
    return [frame](const Bytes&) { return frame; };
}

// Sends the bytes as given, without adding a header, which is how the tests produce malformed
// frames.
CReaderPipes::Responder Frame(const Bytes& frame)
{
    return [frame](const Bytes&) { return frame; };
}

CReaderPipes::Responder Silent()
{
    return [](const Bytes&) { return Bytes(); };
}

// Gives each test a card service with one reader whose applet names the fixture's pipes, and a
// default reply of 90 00. The tests create their devices as locals, so those are gone before the
// service and the pipes.
class PcscPipeDevice : public testing::Test {
  protected:
    PcscPipeDevice() : m_pipes(Reply(FromHex("90 00")))
    {
        SimCard& card = m_service.AddReader(kReader);
        card.protocol = kScardProtocolT0;
        BaseAnswer(m_pipes.BaseAnswer());
    }

    // Sets what the card answers to the pipe base command; other commands get 6D 00. It replaces
    // the whole applet and has to come before the Open that is meant to see it.
    void BaseAnswer(const Bytes& answer)
    {
        m_service.Card(kReader).applet = [answer](const Bytes& apdu) {
            return apdu == Bytes{0x80, 0xCA, 0x00, 0x01, 0x00} ? answer : FromHex("6D 00");
        };
    }

    // Fills the buffer with 0xA5 beforehand, so that bytes the device did not write can be
    // recognised. The length after the call goes to m_lastLength, also when the call fails.
    uint32_t Send(CPcscPipeDevice& device, const Bytes& cmd, Bytes* reply, uint32_t capacity,
                  uint32_t timeoutMs = kDeviceTimeoutMs)
    {
        reply->assign(capacity, 0xA5);
        uint32_t len = capacity;
        const uint32_t r =
            device.SendToCOS(cmd.data(), static_cast<uint32_t>(cmd.size()), reply->data(), &len, timeoutMs);
        m_lastLength = len;
        return r;
    }

    CSimulatedCardService m_service;
    CReaderPipes m_pipes;
    uint32_t m_lastLength = 0;
};

TEST_F(PcscPipeDevice, OpenResetsTheCardFindsThePipesAndTheExchangeGoesThroughThem)
{
    m_pipes.SetResponder(Reply(FromHex("FE 00 00 91 90 00")));
    CPcscPipeDevice device(kReader.c_str());
    ASSERT_EQ(0u, device.Open());
    EXPECT_EQ(std::vector<uint32_t>{kScardResetCard}, m_service.Reconnects());
    ASSERT_EQ(1u, m_service.Transmissions().size());
    EXPECT_EQ(kGetPipeBase, m_service.Transmissions()[0].sent);

    Bytes reply;
    ASSERT_EQ(0u, Send(device, kSignatureCommand, &reply, 16));
    EXPECT_EQ(6u, m_lastLength);
    // Six bytes were written; the other ten of the 16 keep their fill.
    EXPECT_EQ("FE 00 00 91 90 00 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5", ToHex(reply));
    ASSERT_EQ(1u, m_pipes.Requests().size());
    EXPECT_EQ("52 36 00 02 00 05 80 FC 02 00 04", ToHex(m_pipes.Requests()[0]));
    EXPECT_EQ(2, m_pipes.Connections());
    EXPECT_EQ(1u, m_service.Transmissions().size()) << "commands go through the pipes, not the card";

    EXPECT_EQ(0u, device.Close());
    EXPECT_FALSE(device.PipesOpen());
    EXPECT_EQ(std::vector<uint32_t>{kScardUnpowerCard}, m_service.Disconnects());
    EXPECT_EQ(0u, m_service.LiveContexts());
}

// The card connection is kept: after two Opens there is still one connect and one reset, but there
// are two base path queries and two pairs of pipes.
TEST_F(PcscPipeDevice, ASecondOpenAsksAgainAndReopensThePipesWithoutAReset)
{
    CPcscPipeDevice device(kReader.c_str());
    ASSERT_EQ(0u, device.Open());
    Bytes reply;
    ASSERT_EQ(0u, Send(device, kSignatureCommand, &reply, 8));
    ASSERT_EQ(0u, device.Open());
    EXPECT_EQ(1u, m_service.Connects());
    EXPECT_EQ(1u, m_service.Reconnects().size());
    EXPECT_EQ(2u, m_service.Transmissions().size());
    // This exchange also settles the count below: its answer proves that the second pair was
    // accepted, which makes 2 + 2 = 4.
    ASSERT_EQ(0u, Send(device, kSignatureCommand, &reply, 8)) << "over the new pipes";
    EXPECT_EQ(4, m_pipes.Connections());
}

// The answers fail in different ways: an error status, too few bytes for a status word, or a path
// that leads through a host name.
TEST_F(PcscPipeDevice, NoPipeIsOpenedWhenTheReaderGivesNoLocalBasePath)
{
    const struct {
        const char* name;
        Bytes answer;
    } cases[] = {
        {"6D 00", FromHex("6D 00")},
        {"one byte", FromHex("90")},
        {"a share",
         [] {
             const std::string unc = "\\\\localhost\\pipe\\reader";
             Bytes a(unc.begin(), unc.end());
             a.push_back(0x90);
             a.push_back(0x00);
             return a;
         }()},
        {"the pipes' own base as a share",
         [this] {
             const std::wstring base = m_pipes.Base();
             const std::string unc = "\\\\?\\UNC\\localhost\\pipe\\" + Narrow(base.substr(9));
             Bytes a(unc.begin(), unc.end());
             a.push_back(0x90);
             a.push_back(0x00);
             return a;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BaseAnswer(c.answer);
        CPcscPipeDevice device(kReader.c_str());
        EXPECT_EQ(CKR_DEVICE_ERROR, device.Open());
        EXPECT_FALSE(device.PipesOpen());
    }
    EXPECT_EQ(0, m_pipes.Connections());
}

// Each case sends one raw frame. A malformed frame leaves the length at the capacity given; a
// sound one that does not fit puts the needed length there, 5 for a capacity of 4, and copies
// nothing.
TEST_F(PcscPipeDevice, TheReplyFrameIsCheckedAgainstWhatArrived)
{
    const struct {
        const char* name;
        Bytes frame;
        uint32_t capacity;
        uint32_t expected;
        uint32_t lengthAfter;
        Bytes copied;
    } cases[] = {
        {"exactly the capacity", ReplyFrame(FromHex("01 02 90 00")), 4, 0, 4, FromHex("01 02 90 00")},
        {"a header of another kind", FromHex("52 36 00 01 00 02 90 00"), 8, CKR_DEVICE_ERROR, 8, Bytes()},
        {"a request frame back", FromHex("52 36 00 02 00 02 90 00"), 8, CKR_DEVICE_ERROR, 8, Bytes()},
        {"fewer than six bytes", FromHex("52 36 00 00 00"), 8, CKR_DEVICE_ERROR, 8, Bytes()},
        {"claims more than came", FromHex("52 36 00 00 00 05 01 02 90 00"), 8, CKR_DEVICE_ERROR, 8, Bytes()},
        {"one byte above the capacity", ReplyFrame(FromHex("01 02 03 90 00")), 4, CKR_BUFFER_TOO_SMALL, 5,
         Bytes()},
        {"an empty reply", ReplyFrame(Bytes()), 4, 0, 0, Bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own server, and the card must name it before Open, or the device would
        // find the fixture's pipes. Being declared before the device, it outlives it.
        CReaderPipes pipes(Frame(c.frame));
        BaseAnswer(pipes.BaseAnswer());
        CPcscPipeDevice device(kReader.c_str());
        ASSERT_EQ(0u, device.Open());
        Bytes reply;
        // Eight bytes beyond the stated capacity, so a copy that runs over by a little changes
        // fill bytes that the comparison covers.
        const uint32_t kGuard = 8;
        reply.assign(c.capacity + kGuard, 0xA5);
        uint32_t len = c.capacity;
        EXPECT_EQ(c.expected,
                  device.SendToCOS(kSignatureCommand.data(), 5, reply.data(), &len, kDeviceTimeoutMs));
        EXPECT_EQ(c.lengthAfter, len);
        Bytes expected = c.copied;
        // Extends the expected bytes with the fill to the whole buffer: for a capacity of 4 that
        // is 01 02 90 00 and eight times A5.
        expected.resize(reply.size(), 0xA5);
        EXPECT_EQ(ToHex(expected), ToHex(reply));
    }
}

TEST_F(PcscPipeDevice, ALongCommandGoesWholeInOneFrame)
{
    CPcscPipeDevice device(kReader.c_str());
    ASSERT_EQ(0u, device.Open());
    // 0xFFFF is the largest length the header's two bytes can state.
    Bytes cmd(0xFFFF);
    // The values run 1, 14, 27 and so on and repeat after 256 bytes, so a shift by a few bytes
    // breaks the comparison below.
    for (size_t i = 0; i < cmd.size(); ++i)
        cmd[i] = static_cast<uint8_t>(i * 13 + 1);
    Bytes reply;
    ASSERT_EQ(0u, Send(device, cmd, &reply, 2));
    ASSERT_EQ(1u, m_pipes.Requests().size());
    const Bytes request = m_pipes.Requests()[0];
    ASSERT_EQ(cmd.size() + 6, request.size());
    EXPECT_EQ("52 36 00 02 FF FF", ToHex(Bytes(request.begin(), request.begin() + 6)));
    EXPECT_TRUE(Bytes(request.begin() + 6, request.end()) == cmd);
}

// Both calls meet a reader that takes the request and stays mute. SendToCOS reports this as
// CKR_DEVICE_ERROR, TransmitApdu as APDU_E_TRANSPORT. The second call runs on the same device
// without a new Open.
TEST_F(PcscPipeDevice, AReaderThatStopsAnsweringEndsTheExchangeAtItsDeadline)
{
    m_pipes.SetResponder(Silent());
    CPcscPipeDevice device(kReader.c_str());
    ASSERT_EQ(0u, device.Open());
    Bytes reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CKR_DEVICE_ERROR, Send(device, kSignatureCommand, &reply, 8, 200));
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_LT(waited, 5000) << "the caller's shorter time-out bounds the wait";
    EXPECT_EQ("A5 A5 A5 A5 A5 A5 A5 A5", ToHex(reply));
    EXPECT_EQ(1u, m_pipes.Requests().size()) << "the request went out";

    // The library's own time-out is far longer; the pipe's deadline holds all the same.
    uint8_t apdu[8];
    uint32_t len = sizeof(apdu);
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(keydev::APDU_E_TRANSPORT,
              device.TransmitApdu(kSignatureCommand.data(), 5, apdu, &len, 1, kDeviceTimeoutMs));
    const auto waitedAgain =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - again)
            .count();
    EXPECT_LT(waitedAgain, 2 * static_cast<long long>(keydev::kPipeDeadlineMs));
}

TEST_F(PcscPipeDevice, TransmitGetSWKeepsTheCommandAndTheWholeReplyCutToTheirBuffers)
{
    CPcscPipeDevice device(kReader.c_str());
    ASSERT_EQ(0u, device.Open());
    m_pipes.SetResponder(Reply(FromHex("6A 82")));
    uint8_t resp[16];
    uint32_t len = sizeof(resp);
    // The reply is just a status word: it comes back as a number, high byte first, and the data
    // length becomes 0.
    EXPECT_EQ(0x6A82, device.TransmitGetSW(kSignatureCommand.data(), 5, resp, &len, kDeviceTimeoutMs));
    EXPECT_EQ(0u, len);

    // With its status word the reply has 3002 bytes, and the command has 2500. Both exceed the
    // 2048 bytes kept for GetLastApdu, while the caller still receives all 3000 data bytes.
    Bytes longReply(3000);
    for (size_t i = 0; i < longReply.size(); ++i)
        longReply[i] = static_cast<uint8_t>(i);
    longReply.push_back(0x90);
    longReply.push_back(0x00);
    m_pipes.SetResponder(Reply(longReply));
    Bytes longCommand(2500, 0x3C);
    Bytes data(4000);
    len = static_cast<uint32_t>(data.size());
    EXPECT_EQ(0x9000, device.TransmitGetSW(longCommand.data(), 2500, data.data(), &len, kDeviceTimeoutMs));
    EXPECT_EQ(3000u, len);
    EXPECT_TRUE(Bytes(data.begin(), data.begin() + 3000) == Bytes(longReply.begin(), longReply.end() - 2));

    Bytes keptCommand(4096, 0xA5), keptReply(4096, 0xA5);
    uint32_t cmdLen = 4096, respLen = 4096;
    ASSERT_EQ(0u, device.GetLastApdu(keptCommand.data(), &cmdLen, keptReply.data(), &respLen));
    EXPECT_EQ(keydev::kPipeKeptMax, cmdLen);
    EXPECT_EQ(keydev::kPipeKeptMax, respLen);
    EXPECT_TRUE(Bytes(keptReply.begin(), keptReply.begin() + 2048) ==
                Bytes(longReply.begin(), longReply.begin() + 2048));
    EXPECT_EQ(0xA5, keptReply[2048]) << "nothing behind the kept reply";

    // One byte short: the command's length is checked first and set to the needed 2048.
    cmdLen = 2047;
    respLen = 4096;
    EXPECT_EQ(keydev::APDU_E_LAST_TOO_SMALL,
              device.GetLastApdu(keptCommand.data(), &cmdLen, keptReply.data(), &respLen));
    EXPECT_EQ(2048u, cmdLen);
    EXPECT_EQ(4096u, respLen) << "the reply is not looked at";
    cmdLen = 4096;
    EXPECT_EQ(keydev::APDU_E_BUFFER_TOO_SMALL,
              device.GetLastApdu(keptCommand.data(), &cmdLen, keptReply.data(), nullptr));

    // One byte cannot hold a status word, so the result is 0xFFFF and the length stays at 16.
    m_pipes.SetResponder(Reply(FromHex("90")));
    len = sizeof(resp);
    EXPECT_EQ(0xFFFF, device.TransmitGetSW(kSignatureCommand.data(), 5, resp, &len, kDeviceTimeoutMs));
    EXPECT_EQ(sizeof(resp), len);
    // A null length asks for the status alone. The new exchange replaces the kept one, so a 5-byte
    // command now stands where 2048 bytes were, and the kept reply includes its status word.
    m_pipes.SetResponder(Reply(FromHex("01 02 90 00")));
    EXPECT_EQ(0x9000, device.TransmitGetSW(kSignatureCommand.data(), 5, resp, nullptr, kDeviceTimeoutMs));
    cmdLen = respLen = 4096;
    ASSERT_EQ(0u, device.GetLastApdu(keptCommand.data(), &cmdLen, keptReply.data(), &respLen));
    EXPECT_EQ("80 FC 02 00 04", ToHex(Bytes(keptCommand.begin(), keptCommand.begin() + cmdLen)));
    EXPECT_EQ("01 02 90 00", ToHex(Bytes(keptReply.begin(), keptReply.begin() + respLen)))
        << "kept also when only the status word was asked for";
}

TEST_F(PcscPipeDevice, ARegisteredTypeTenKeyAnswersThroughTheFourCalls)
{
    m_pipes.SetResponder(Reply(FromHex("FE 00 00 91 90 00")));
    // The registry lists are global to the process, so they are emptied before and after the test.
    // Path, type and device object belong together by index: each list gets one entry, addressed
    // as device 0 below.
    keydev::g_deviceObjects.clear();
    keydev::ClearFoundDevices();
    keydev::AddFoundPath(kReader);
    keydev::g_foundTypes.push_back(10);
    keydev::g_deviceObjects.resize(1);
    ASSERT_EQ(0u, keydev::ConnectDevice(0));
    uint8_t reply[8];
    uint32_t len = sizeof(reply);
    ASSERT_EQ(0u, keydev::TrasmitData(kSignatureCommand.data(), 5, 0, reply, &len, 0));
    EXPECT_EQ("FE 00 00 91 90 00", ToHex(Bytes(reply, reply + len)));
    EXPECT_EQ("52 36 00 02 00 05 80 FC 02 00 04", ToHex(m_pipes.Requests().back()));
    EXPECT_EQ(0u, keydev::DisconnectDev(0));
    keydev::g_deviceObjects.clear();
    keydev::ClearFoundDevices();
    EXPECT_EQ(0u, m_service.LiveContexts());
}

// ---- the transport contract, over real pipes

class CPipeHarness : public CTransportHarness {
  public:
    static const uint32_t kDeadlineMs = 300;

    // Builds everything anew, taking the device down before the pipes and the service it uses.
    // m_service is emptied first because reset with a new object would construct that one while
    // the old one still existed.
    void Reset() override
    {
        m_device.reset();
        m_pipes.reset();
        m_service.reset();
        m_service.reset(new CSimulatedCardService);
        m_pipes.reset(new CReaderPipes(Reply(FromHex("90 00"))));
        SimCard& card = m_service->AddReader(kReader);
        card.protocol = kScardProtocolT0;
        const Bytes base = m_pipes->BaseAnswer();
        card.applet = [base](const Bytes&) { return base; };
        m_device.reset(new CPcscPipeDevice(kReader.c_str()));
        ASSERT_EQ(0u, m_device->Open());
        m_waited = 0;
    }
    void PeerAnswers(const std::vector<uint8_t>& reply) override { m_pipes->SetResponder(Reply(reply)); }
    // The header states the length; a few bytes follow.
    void PeerClaims(uint32_t length) override
    {
        // Ten bytes go out whatever the claim. The length is written over bytes 4 and 5, so 0x0123
        // becomes 01 23; just its low 16 bits fit.
        Bytes frame = ReplyFrame(Bytes(10, 0x5A));
        frame[4] = static_cast<uint8_t>(length >> 8);
        frame[5] = static_cast<uint8_t>(length);
        m_pipes->SetResponder(Frame(frame));
    }
    void PeerClaimsMoreThanItSends() override
    {
        // Twenty bytes follow while the header says 37; byte 4 is already 0 for so short a reply.
        Bytes frame = ReplyFrame(transport_contract::Pattern(20));
        frame[5] = 37;
        m_pipes->SetResponder(Frame(frame));
    }
    void PeerIsSilent() override { m_pipes->SetResponder(Silent()); }
    uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen) override
    {
        // Taken from the real clock, since the wait happens on real pipes, and kept for WaitedMs.
        const auto start = std::chrono::steady_clock::now();
        const uint32_t r = m_device->SendToCOS(cmd, cmdLen, resp, respLen, kDeadlineMs);
        m_waited = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count());
        return r;
    }
    uint32_t LargestReply() const override { return keydev::kPipeFrameMaxData; }
    bool NullReplyAsksLength() const override { return false; }
    // A missed deadline is one wait of kDeadlineMs; the bound leaves room for a busy host.
    uint64_t WaitedMs() const override { return m_waited; }
    uint64_t WaitBoundMs() const override { return kDeadlineMs + 4000; }
    void CheckPeer() override
    {
        // Each recorded request must be one whole frame around the five bytes of
        // kSignatureCommand; missing or surplus bytes would fail here.
        for (const Bytes& request : m_pipes->Requests())
            EXPECT_EQ("52 36 00 02 00 05 80 FC 02 00 04", ToHex(request));
    }

  private:
    // The order matters: destruction runs backwards, so the device goes first, then the pipes,
    // then the service.
    std::unique_ptr<CSimulatedCardService> m_service;
    std::unique_ptr<CReaderPipes> m_pipes;
    std::unique_ptr<CPcscPipeDevice> m_device;
    uint64_t m_waited = 0;
};

TEST(PcscPipeContract, KeepsTheTransportContract)
{
    CPipeHarness harness;
    transport_contract::Run(harness);
}

} // namespace
