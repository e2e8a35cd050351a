// The HID device classes on the simulated HID key: how commands are cut into reports A
// and C, how replies come together from their chunks, the opening and closing of the
// classes' handles, transfers that go on or never end, and the system's failures.
#include "HidRig.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using keydev::CKR_ARGUMENTS_BAD;
using keydev::CKR_DEVICE_ERROR;
using keydev::HidAccess;
using keydev::HidShare;
using testing_support::FromHex;
using testing_support::ToHex;

namespace {

const Bytes kOk = {0x90, 0x00};

// The step of 13 is odd, so the byte values repeat only after 256 bytes. In the shorter patterns
// used here a chunk put in the wrong place changes the result. Values wrap at 256; seed 0x41 gives
// 41, 4E, 5B.
Bytes Pattern(uint32_t n, uint8_t seed)
{
    Bytes b(n);
    for (uint32_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 13);
    return b;
}

// Reads two bytes, high byte first, so 00 82 gives 130. The caller must make sure that at + 1 lies
// inside the report.
uint32_t Be16(const Bytes& r, size_t at)
{
    return static_cast<uint32_t>(r[at]) << 8 | r[at + 1];
}

// (offset or index, length) of each report the key took, and its total.
struct Cut {
    uint32_t where;
    uint32_t length;
};

// Report A holds the total at byte 1, the offset at byte 3 and the chunk length at byte 5, each
// two bytes wide. Data starts at byte 7, which leaves 58 of the 65 bytes. Every report must repeat
// the same total; a wrong one is recorded as a failure, but the cuts are still collected.
std::vector<Cut> CutsA(const std::vector<Bytes>& reports, uint32_t total)
{
    std::vector<Cut> cuts;
    for (const Bytes& r : reports) {
        EXPECT_EQ(total, Be16(r, 1)) << ToHex(r.data(), r.size());
        cuts.push_back(Cut{Be16(r, 3), Be16(r, 5)});
    }
    return cuts;
}

// Each cut ends with a blank, the last one too, so the expected strings in the table need their
// trailing blank. A command of 130 bytes gives "0+58 58+58 116+14 ".
std::string Text(const std::vector<Cut>& cuts)
{
    std::string s;
    for (const Cut& c : cuts)
        s += std::to_string(c.where) + "+" + std::to_string(c.length) + " ";
    return s;
}

// ---- commands as reports

struct ChunkCase {
    uint32_t length;
    const char* cuts; // offset+length of each report
};

// The lengths sit around the limit of one report: 58 bytes just fit, and 59 need a second report
// that carries a single byte at offset 58.
const ChunkCase kReportACases[] = {
    {5, "0+5 "},
    {58, "0+58 "},
    {59, "0+58 58+1 "},
    {130, "0+58 58+58 116+14 "},
};

TEST(HidChunking, CommandsGoOutAsReportsAOfAtMost58Bytes)
{
    for (HidKind kind : {HidKind::Plain, HidKind::Feature, HidKind::CryptPlain, HidKind::Secure}) {
        for (const ChunkCase& c : kReportACases) {
            SCOPED_TRACE(std::string(HidKindName(kind)) + ", " + std::to_string(c.length) + " bytes");
            CHidRig rig(kind);
            rig.Key().SetApplet(AnswerWith(kOk));
            const Bytes cmd = Pattern(c.length, 0x41);
            uint8_t reply[16];
            uint32_t len = sizeof(reply);
            ASSERT_EQ(0u, rig.Send(cmd, reply, &len));
            EXPECT_EQ(2u, len);
            // The key records feature reports apart from written ones, so the list to inspect
            // depends on the kind.
            const std::vector<Bytes>& reports =
                kind == HidKind::Feature ? rig.Key().FeaturesSet() : rig.Key().Writes();
            EXPECT_EQ(c.cuts, Text(CutsA(reports, c.length)));
            ASSERT_EQ(1u, rig.Key().Apdus().size());
            // Looking at the cuts alone would miss wrong data bytes, so the command that the key
            // put together is compared as well.
            EXPECT_EQ(cmd, rig.Key().Apdus()[0]);
            rig.ExpectWellFormed();
        }
    }
}

TEST(HidChunking, AFiveByteCommandIsOneReportWithItsHeaderAndZeros)
{
    CHidRig rig(HidKind::Plain);
    rig.Key().SetApplet(AnswerWith(kOk));
    const Bytes cmd = FromHex("80 FC 02 00 04");
    uint8_t reply[16];
    uint32_t len = sizeof(reply);
    ASSERT_EQ(0u, rig.Send(cmd, reply, &len));
    Bytes golden = FromHex("00 | 00 05 | 00 00 | 00 05 | 80 FC 02 00 04");
    // The seven header bytes and five command bytes make 12; the other 53 must be zero, since the
    // report always goes out at its full 65 bytes.
    golden.resize(65, 0x00);
    ASSERT_EQ(1u, rig.Key().Writes().size());
    EXPECT_EQ(ToHex(golden.data(), golden.size()), ToHex(rig.Key().Writes()[0].data(), 65));
    rig.ExpectWellFormed();
}

// With nothing to cut, no report goes out and the key has no command to answer, so the exchange
// ends in a device error within the rig's wait bound. Report C behaves differently: it refuses an
// empty command at once with CKR_ARGUMENTS_BAD.
TEST(HidChunking, AnEmptyCommandSendsNoReportAndFindsNoReply)
{
    for (HidKind kind : {HidKind::Plain, HidKind::Feature, HidKind::CryptPlain}) {
        SCOPED_TRACE(HidKindName(kind));
        CHidRig rig(kind);
        rig.Key().SetApplet(AnswerWith(kOk));
        uint8_t reply[16];
        uint32_t len = sizeof(reply);
        EXPECT_EQ(CKR_DEVICE_ERROR, rig.Send(Bytes(), reply, &len));
        EXPECT_TRUE(rig.Key().Writes().empty());
        EXPECT_TRUE(rig.Key().FeaturesSet().empty());
        EXPECT_TRUE(rig.Key().Apdus().empty());
        EXPECT_LE(rig.Key().WaitedMs(), rig.WaitBoundMs());
        rig.ExpectWellFormed();
    }
}

struct ReportCCase {
    const char* command; // its first bytes, hex
    uint32_t length;
    const char* flags;   // of each report
    const char* lengths; // of each report
};

// A chunk of report C takes up to 60 bytes. Commands that start with 84 20, 84 22 or E0 20 mark
// only their last report with 80 and the ones before it with 00, so 130 bytes give 00 00 80. The
// other commands carry 80 in every report. The second byte matters too: 84 21 is not treated as a
// chain. 255 bytes make four full chunks and one of 15.
const ReportCCase kReportCCases[] = {
    {"00 A4", 5, "80", "5"},
    {"00 A4", 60, "80", "60"},
    {"00 A4", 61, "80 80", "60 1"},
    {"00 A4", 130, "80 80 80", "60 60 10"},
    {"84 20", 130, "00 00 80", "60 60 10"},
    {"84 22", 130, "00 00 80", "60 60 10"},
    {"E0 20", 130, "00 00 80", "60 60 10"},
    {"84 20", 61, "00 80", "60 1"},
    {"84 20", 60, "80", "60"},
    {"84 20", 2, "80", "2"}, // no longer than 2 bytes: not a chain
    {"84 21", 130, "80 80 80", "60 60 10"},
    {"00 A4", 255, "80 80 80 80 80", "60 60 60 60 15"},
};

TEST(HidChunking, CommandsGoOutAsReportsCWithTheirFlagsAndIndices)
{
    for (const ReportCCase& c : kReportCCases) {
        SCOPED_TRACE(std::string(c.command) + ", " + std::to_string(c.length) + " bytes");
        CHidRig rig(HidKind::Overlapped);
        rig.Key().SetApplet(AnswerWith(kOk));
        Bytes cmd = Pattern(c.length, 0x21);
        const Bytes start = FromHex(c.command);
        // The first bytes replace the start of the pattern and the rest stays as filler. The
        // minimum keeps the copy inside a command shorter than its given start.
        std::copy(start.begin(), start.begin() + std::min<size_t>(start.size(), cmd.size()), cmd.begin());
        uint8_t reply[16];
        uint32_t len = sizeof(reply);
        ASSERT_EQ(0u, rig.Send(cmd, reply, &len));
        std::string flags;
        std::string lengths;
        uint32_t index = 0;
        for (const Bytes& r : rig.Key().Writes()) {
            // Report C has one-byte fields: the flag at 1, the total at 2, the chunk index at 3
            // and the chunk length at 4. Unlike report A it numbers its chunks and gives no
            // offset, so the index must rise by one from 0.
            flags += (flags.empty() ? "" : " ") + ToHex(&r[1], 1);
            lengths += (lengths.empty() ? "" : " ") + std::to_string(r[4]);
            EXPECT_EQ(c.length, r[2]) << "the total";
            EXPECT_EQ(index++, r[3]) << "the chunk index";
        }
        EXPECT_EQ(c.flags, flags);
        EXPECT_EQ(c.lengths, lengths);
        ASSERT_EQ(1u, rig.Key().Apdus().size());
        EXPECT_EQ(cmd, rig.Key().Apdus()[0]);
        rig.ExpectWellFormed();
    }
}

TEST(HidChunking, ReportCRefusesWhatItCannotCarryAndSendsNothing)
{
    struct Refused {
        const char* name;
        uint32_t cmdLen;
        bool nullCmd;
        bool nullResp;
        uint32_t capacity;
    };
    // The total has only one byte in report C, so 255 is the longest command it can describe and
    // 256 must be refused. The other cases leave the device without input or without room for a
    // reply.
    const Refused cases[] = {
        {"an empty command", 0, false, false, 16},         {"a null command", 5, true, false, 16},
        {"a command of 256 bytes", 256, false, false, 16}, {"a null reply buffer", 5, false, true, 16},
        {"a capacity of 0", 5, false, false, 0},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        CHidRig rig(HidKind::Overlapped);
        rig.Key().SetApplet(AnswerWith(kOk));
        const Bytes cmd = Pattern(c.cmdLen, 1);
        uint8_t reply[16];
        uint32_t len = c.capacity;
        // The device is called directly so that null pointers can be passed along with a length
        // that is not zero.
        EXPECT_EQ(CKR_ARGUMENTS_BAD,
                  rig.Device().SendToCOS(c.nullCmd ? nullptr : cmd.data(), c.cmdLen,
                                         c.nullResp ? nullptr : reply, &len, kHidTestTimeoutMs));
        // A refusal leaves the caller's length as it was, still holding the capacity and not a
        // reply length.
        EXPECT_EQ(c.capacity, len);
        EXPECT_TRUE(rig.Key().Writes().empty());
    }
}

// ---- replies from their chunks

std::vector<SimChunk> Reordered(const std::vector<SimChunk>& chunks, const std::vector<size_t>& order)
{
    std::vector<SimChunk> out;
    for (size_t i : order)
        out.push_back(chunks[i]);
    return out;
}

struct ReplyCase {
    const char* name;
    uint32_t reportsPerRead; // 0: as many as a read takes
    uint32_t busy;           // "nothing yet" reports before the reply
    std::vector<size_t> order;
    bool twice; // every chunk comes twice
    uint32_t reads;
};

// The expected reads are the busy reports plus the chunks, divided by the reports per read and
// rounded up. Three chunks at two a read take 2 reads; three busy reports and three chunks at one
// a read take 6. The reply has to be the same in every case, so a device must place chunks by
// offset and must not count a repeated chunk twice.
TEST(HidReassembly, ReplyChunksLandAtTheirOffsetsHoweverTheyCome)
{
    const ReplyCase cases[] = {
        {"several reports in one read", 0, 0, {0, 1, 2}, false, 1},
        {"a reply over two reads", 2, 0, {0, 1, 2}, false, 2},
        {"one report a read", 1, 0, {0, 1, 2}, false, 3},
        {"the middle chunk first", 0, 0, {1, 0, 2}, false, 1},
        {"the last chunk first", 1, 0, {2, 0, 1}, false, 3},
        {"every chunk twice", 0, 0, {0, 1, 2}, true, 1},
        {"a busy key first says nothing", 1, 3, {0, 1, 2}, false, 6},
    };
    const Bytes answer = Pattern(128, 0x70);
    // The 128 data bytes and the two bytes 90 00 make 130, cut as 58, 58 and 14. The order lists
    // in the table rely on these three chunks.
    Bytes reply130 = answer;
    reply130.insert(reply130.end(), kOk.begin(), kOk.end());
    for (HidKind kind : {HidKind::Plain, HidKind::CryptPlain, HidKind::CryptSealed, HidKind::Feature}) {
        for (const ReplyCase& c : cases) {
            SCOPED_TRACE(std::string(HidKindName(kind)) + ", " + c.name);
            CHidRig rig(kind);
            rig.Key().SetApplet(AnswerWith(reply130));
            if (c.reportsPerRead)
                rig.Key().SetReportsPerRead(c.reportsPerRead);
            rig.Key().BusyFor(c.busy);
            const std::vector<size_t> order = c.order;
            const bool twice = c.twice;
            rig.Key().ShapeNextReply([order, twice](std::vector<SimChunk>& chunks) {
                chunks = Reordered(chunks, order);
                if (twice) {
                    // The copy is needed because a vector must not be given a range of its own
                    // elements to insert: growing it could invalidate the iterators.
                    const std::vector<SimChunk> again = chunks;
                    chunks.insert(chunks.end(), again.begin(), again.end());
                }
            });
            uint8_t reply[200];
            uint32_t len = sizeof(reply);
            ASSERT_EQ(0u, rig.Send(FromHex("80 CA 00 00 80"), reply, &len));
            EXPECT_EQ(ToHex(reply130.data(), reply130.size()), ToHex(reply, len));
            // The feature device fetches its reply with feature requests, so the count of reads
            // says nothing about it.
            if (kind != HidKind::Feature) {
                EXPECT_EQ(c.reads, rig.Key().Reads());
            }
            rig.ExpectWellFormed();
        }
    }
}

// Two bytes are a status with no data before it. Send still returns 0 for 6A 82, because the
// exchange itself worked; judging the status is left to the caller.
TEST(HidReassembly, AReplyOfTwoBytesIsOneReport)
{
    for (HidKind kind : kAllHidKinds) {
        SCOPED_TRACE(HidKindName(kind));
        CHidRig rig(kind);
        rig.Key().SetApplet(AnswerWith(FromHex("6A 82")));
        uint8_t reply[16];
        uint32_t len = sizeof(reply);
        ASSERT_EQ(0u, rig.Send(FromHex("00 A4 00 00"), reply, &len));
        EXPECT_EQ("6A 82", ToHex(reply, len));
        rig.ExpectWellFormed();
    }
}

TEST(HidReassembly, AReportCReplyIsItsChunksInOrder)
{
    CHidRig rig(HidKind::Overlapped);
    const Bytes answer = Pattern(200, 0x33);
    rig.Key().SetApplet(AnswerWith(answer));
    uint8_t reply[255];
    uint32_t len = sizeof(reply);
    ASSERT_EQ(0u, rig.Send(FromHex("00 B0 00 00 C8"), reply, &len));
    EXPECT_EQ(ToHex(answer.data(), answer.size()), ToHex(reply, len));
    // 200 bytes are cut as 60, 60, 60 and 20, and each of the four reports takes its own read.
    EXPECT_EQ(4u, rig.Key().Reads());
    rig.ExpectWellFormed();
}

// The reply has 100 bytes, so a claimed length of 59 or 61 still fits both the total and the
// caller's buffer. Only the check against the room in one report can catch it, and without that
// check the copy would run past the end of the report.
TEST(HidReassembly, AChunkLongerThanItsReportCarriesIsADeviceError)
{
    for (HidKind kind : kAllHidKinds) {
        SCOPED_TRACE(HidKindName(kind));
        CHidRig rig(kind);
        rig.Key().SetApplet(AnswerWith(Pattern(100, 5)));
        const uint32_t tooLong = rig.ChunkRoom() + 1; // 59, or 61 for report C
        rig.Key().ShapeNextReply([tooLong](std::vector<SimChunk>& chunks) { chunks[0].length = tooLong; });
        uint8_t reply[128];
        uint32_t len = sizeof(reply);
        EXPECT_EQ(CKR_DEVICE_ERROR, rig.Send(FromHex("00 B0 00 00 64"), reply, &len));
        // A reply given up as a device error leaves the length at the buffer's capacity.
        EXPECT_EQ(sizeof(reply), len);
        rig.ExpectWellFormed();
    }
}

// ---- handles

TEST(HidDeviceOpen, OpeningTwiceLeavesThreeWorkingHandles)
{
    for (HidKind kind : {HidKind::Plain, HidKind::Secure}) {
        SCOPED_TRACE(HidKindName(kind));
        CHidRig rig(kind);
        ASSERT_EQ(0u, rig.Opened());
        ASSERT_EQ(0u, rig.Device().Open());
        EXPECT_EQ(3u, rig.Key().OpenHandles());
        // The cast is not checked at run time, so this loop may list only kinds whose class
        // derives from CHidDevice.
        auto* device = static_cast<keydev::CHidDevice*>(&rig.Device());
        EXPECT_NE(nullptr, device->GetReadHandle());
        EXPECT_NE(nullptr, device->GetWriteHandle());
        EXPECT_TRUE(device->IsOpen());
        rig.Key().SetApplet(AnswerWith(kOk));
        uint8_t reply[8];
        uint32_t len = sizeof(reply);
        EXPECT_EQ(0u, rig.Send(FromHex("00 A4 00 00"), reply, &len));
        EXPECT_EQ(0u, rig.Device().Close());
        EXPECT_EQ(0u, rig.Key().OpenHandles());
        EXPECT_EQ(nullptr, device->GetReadHandle());
        rig.ExpectWellFormed();
    }
}

TEST(HidDeviceOpen, TheHandlesAreOpenedAsTheExchangeUsesThem)
{
    CSimulatedHidKey key(SimHidWire::ReportA);
    keydev::CHidDevice device(key.Path().c_str(), key);
    ASSERT_EQ(0u, device.Open());
    const auto handles = key.HandleModes();
    ASSERT_EQ(3u, handles.size());
    // The list follows the order of opening: write, read, then device. The failure test below
    // counts its opens from 0 in this same order.
    EXPECT_EQ("write shared overlapped", handles[0]);
    EXPECT_EQ("read shared overlapped 200 buffers", handles[1]);
    EXPECT_EQ("read-write shared", handles[2]);
}

// Each step fails with the earlier handles already open, so Open has to undo a different number of
// them: none for the write handle, one for the read handle, and two for the input buffers and the
// device handle. Afterwards the object must look as if Open had never been called.
TEST(HidDeviceOpen, AFailureAtEachStepClosesWhatTheStepBeforeOpened)
{
    struct Step {
        const char* name;
        int failOpen; // -1: none
        bool failInputBuffers;
    };
    const Step steps[] = {
        {"the write handle", 0, false},
        {"the read handle", 1, false},
        {"the input buffers", -1, true},
        {"the device handle", 2, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        CSimulatedHidKey key(SimHidWire::ReportA);
        if (s.failOpen >= 0)
            key.FailOpen(static_cast<uint32_t>(s.failOpen));
        if (s.failInputBuffers)
            key.FailInputBuffers();
        keydev::CHidDevice device(key.Path().c_str(), key);
        EXPECT_EQ(CKR_DEVICE_ERROR, device.Open());
        EXPECT_EQ(0u, key.OpenHandles());
        EXPECT_FALSE(device.IsOpen());
        EXPECT_EQ(nullptr, device.GetReadHandle());
        EXPECT_EQ(nullptr, device.GetWriteHandle());
        for (const std::string& v : key.Violations())
            ADD_FAILURE() << v;
    }
}

TEST(HidDeviceOpen, ADeviceThatIsNotThereDoesNotOpen)
{
    // The wire format makes no difference here, since no report is ever exchanged; the key only
    // has to turn down a path that is not its own.
    CSimulatedHidKey key(SimHidWire::Feature);
    for (HidKind kind : kAllHidKinds) {
        SCOPED_TRACE(HidKindName(kind));
        std::unique_ptr<keydev::CKeyDevice> device;
        const wchar_t* path = L"\\\\?\\hid#vid_0000&pid_0000#gone";
        switch (kind) {
        case HidKind::Plain:
            device.reset(new keydev::CHidDevice(path, key));
            break;
        case HidKind::Feature:
            device.reset(new keydev::CHidFeatureDevice(path, key));
            break;
        case HidKind::Overlapped:
            device.reset(new keydev::CHidOverlappedDevice(path, key));
            break;
        // Both crypt kinds use the same class, and the difference between them plays no part in
        // opening.
        case HidKind::CryptPlain:
        case HidKind::CryptSealed:
            device.reset(new keydev::CHidCryptDevice(path, key));
            break;
        case HidKind::Secure:
            device.reset(new keydev::CHidSecureDevice(path, key));
            break;
        }
        EXPECT_EQ(CKR_DEVICE_ERROR, device->Open());
        // Closing after a failed Open counts as success, so a caller can clean up without keeping
        // track of whether Open worked.
        EXPECT_EQ(0u, device->Close());
        EXPECT_EQ(0u, key.OpenHandles());
    }
}

TEST(HidFeatureOpen, TheFeatureHandleIsTheOnlyOne)
{
    CSimulatedHidKey key(SimHidWire::Feature);
    keydev::CHidFeatureDevice device(key.Path().c_str(), key);
    ASSERT_EQ(0u, device.Open());
    ASSERT_EQ(0u, device.Open());
    EXPECT_EQ(std::vector<std::string>{"read-write shared"}, key.HandleModes());
    // IsOpen answers for the inherited handle, which this class does not use, so it stays false
    // even while the feature handle is open. It cannot be used to tell whether a feature device is
    // ready.
    EXPECT_FALSE(device.IsOpen()) << "the inherited device handle stays closed";
    EXPECT_EQ(0u, device.Close());
    EXPECT_EQ(0u, key.OpenHandles());
}

// One handle serves both directions here. It has to be opened as overlapped, because Windows fixes
// that mode at opening, and without it a transfer could not be left pending and waited for with a
// time limit.
TEST(HidOverlappedOpen, TheDeviceHandleIsOpenedForOverlappedTransfers)
{
    CSimulatedHidKey key(SimHidWire::ReportC);
    keydev::CHidOverlappedDevice device(key.Path().c_str(), key);
    ASSERT_EQ(0u, device.Open());
    ASSERT_EQ(0u, device.Open());
    EXPECT_EQ(std::vector<std::string>{"read-write shared overlapped"}, key.HandleModes());
}

// ---- transfers that go on

TEST(HidTransfers, TransfersThatGoOnEndBeforeTheirRecordIsUsedAgain)
{
    for (HidKind kind : {HidKind::Plain, HidKind::Overlapped, HidKind::CryptPlain, HidKind::CryptSealed}) {
        SCOPED_TRACE(HidKindName(kind));
        CHidRig rig(kind);
        rig.Key().PendWrites();
        rig.Key().PendReads();
        const Bytes answer = Pattern(150, 9);
        rig.Key().SetApplet(AnswerWith(answer));
        uint8_t reply[200];
        uint32_t len = sizeof(reply);
        ASSERT_EQ(0u, rig.Send(Pattern(130, 2), reply, &len));
        EXPECT_EQ(ToHex(answer.data(), answer.size()), ToHex(reply, len));
        // A pending transfer that ends in time has to be waited for, not cancelled and tried
        // again.
        EXPECT_EQ(0u, rig.Key().Cancels());
        rig.ExpectWellFormed(); // the key reports a record used or freed while its transfer goes on
    }
}

// A cancel only asks the system to stop. The record and buffer belong to the transfer until it has
// really ended, so the device must wait for that before it returns and its stack or members are
// used again.
TEST(HidTransfers, AWriteThatNeverEndsIsCancelledAndWaitedFor)
{
    for (HidKind kind : {HidKind::Plain, HidKind::Overlapped, HidKind::CryptSealed}) {
        SCOPED_TRACE(HidKindName(kind));
        CHidRig rig(kind);
        rig.Key().HangWrites();
        rig.Key().SetApplet(AnswerWith(kOk));
        uint8_t reply[16];
        uint32_t len = sizeof(reply);
        EXPECT_EQ(CKR_DEVICE_ERROR, rig.Send(FromHex("00 A4 00 00"), reply, &len));
        EXPECT_EQ(1u, rig.Key().Writes().size()) << "no second report after the first did not go";
        EXPECT_EQ(1u, rig.Key().Cancels());
        // The overlapped device uses the timeout its caller passes; the others have a fixed write
        // limit. The exact match also shows that no wait for a reply is added after the write has
        // failed.
        const uint64_t limit = kind == HidKind::Overlapped ? kHidTestTimeoutMs : keydev::kHidWriteWaitMs;
        EXPECT_EQ(limit, rig.Key().WaitedMs());
        rig.ExpectWellFormed();
    }
}

TEST(HidTransfers, AReadThatNeverEndsIsCancelledAtTheDeadline)
{
    for (HidKind kind : {HidKind::Plain, HidKind::Overlapped, HidKind::CryptSealed}) {
        SCOPED_TRACE(HidKindName(kind));
        CHidRig rig(kind);
        rig.Key().GoSilent(CSimulatedHidKey::Silence::Pending);
        uint8_t reply[16];
        uint32_t len = sizeof(reply);
        EXPECT_EQ(CKR_DEVICE_ERROR, rig.Send(FromHex("00 A4 00 00"), reply, &len));
        EXPECT_EQ(1u, rig.Key().Cancels());
        // As with writes, the overlapped device goes by the caller's timeout, while the others go
        // by the fixed limit for the start of a reply.
        const uint64_t limit = kind == HidKind::Overlapped ? kHidTestTimeoutMs : keydev::kHidReplyStartMs;
        EXPECT_EQ(limit, rig.Key().WaitedMs());
        rig.ExpectWellFormed();
    }
}

// A busy key answers at once with "nothing yet", so a loop without pauses would spin until the
// deadline. The waits must add up to exactly the limit for the start of a reply, and the poll
// pause is the only sleep length allowed, so the last sleep is not a shorter one.
TEST(HidTransfers, ABusyKeyIsPolledWithPausesUntilTheDeadline)
{
    for (HidKind kind : {HidKind::Plain, HidKind::Feature, HidKind::CryptPlain, HidKind::CryptSealed}) {
        SCOPED_TRACE(HidKindName(kind));
        CHidRig rig(kind);
        rig.Key().GoSilent(CSimulatedHidKey::Silence::Busy);
        uint8_t reply[16];
        uint32_t len = sizeof(reply);
        EXPECT_EQ(CKR_DEVICE_ERROR, rig.Send(FromHex("00 A4 00 00"), reply, &len));
        EXPECT_EQ(keydev::kHidReplyStartMs, rig.Key().WaitedMs());
        EXPECT_EQ(std::vector<uint32_t>{keydev::kHidPollPauseMs}, rig.Key().SleepLengths());
        rig.ExpectWellFormed();
    }
}

TEST(HidTransfers, AReplyThatStopsHalfWayEndsAtTheGapDeadline)
{
    for (HidKind kind : {HidKind::Plain, HidKind::Feature, HidKind::CryptSealed}) {
        SCOPED_TRACE(HidKindName(kind));
        CHidRig rig(kind);
        rig.Key().SetApplet(AnswerWith(Pattern(130, 1)));
        // Dropping the last chunk leaves the reply short of its announced total; with plain report
        // A, 116 of the 130 bytes arrive. From then on the gap limit applies and not the one for
        // the start of a reply.
        rig.Key().ShapeNextReply([](std::vector<SimChunk>& chunks) { chunks.pop_back(); });
        uint8_t reply[200];
        uint32_t len = sizeof(reply);
        EXPECT_EQ(CKR_DEVICE_ERROR, rig.Send(FromHex("00 B0 00 00 82"), reply, &len));
        EXPECT_EQ(keydev::kHidReplyGapMs, rig.Key().WaitedMs());
        rig.ExpectWellFormed();
    }
}

// ---- the system's failures

TEST(HidFailures, AWriteOrReadTheSystemFailsGivesItsErrorWithNoReply)
{
    for (HidKind kind : {HidKind::Plain, HidKind::CryptPlain, HidKind::CryptSealed, HidKind::Secure}) {
        for (bool write : {true, false}) {
            SCOPED_TRACE(std::string(HidKindName(kind)) + (write ? ", write" : ", read"));
            CHidRig rig(kind);
            rig.Key().SetApplet(AnswerWith(kOk));
            if (write) {
                rig.Key().FailNextWrite(0x1F);
            } else {
                rig.Key().FailNextRead(0x79);
            }
            uint8_t reply[16];
            uint32_t len = sizeof(reply);
            EXPECT_EQ(write ? 0x1Fu : 0x79u, rig.Send(FromHex("00 A4 00 00"), reply, &len));
            EXPECT_EQ(0u, len);
            rig.ExpectWellFormed();
        }
    }
}

// The feature and overlapped devices turn the system's code into CKR_DEVICE_ERROR and leave the
// length at the capacity. A caller therefore cannot rely on a length of 0 to recognise a failure;
// it has to look at the return code.
TEST(HidFailures, AFailedFeatureRequestOrReportCTransferIsADeviceError)
{
    {
        CHidRig rig(HidKind::Feature);
        rig.Key().FailFeatures();
        uint8_t reply[16];
        uint32_t len = sizeof(reply);
        EXPECT_EQ(CKR_DEVICE_ERROR, rig.Send(FromHex("00 A4 00 00"), reply, &len));
        EXPECT_EQ(sizeof(reply), len);
    }
    for (bool write : {true, false}) {
        SCOPED_TRACE(write ? "report C write" : "report C read");
        CHidRig rig(HidKind::Overlapped);
        rig.Key().SetApplet(AnswerWith(kOk));
        if (write) {
            rig.Key().FailNextWrite(0x1F);
        } else {
            rig.Key().FailNextRead(0x79);
        }
        uint8_t reply[16];
        uint32_t len = sizeof(reply);
        EXPECT_EQ(CKR_DEVICE_ERROR, rig.Send(FromHex("00 A4 00 00"), reply, &len));
        EXPECT_EQ(sizeof(reply), len);
        rig.ExpectWellFormed();
    }
}

TEST(HidFailures, AClosedDeviceFailsItsExchangeWithoutWaiting)
{
    for (HidKind kind : kAllHidKinds) {
        SCOPED_TRACE(HidKindName(kind));
        CHidRig rig(kind);
        rig.Device().Close();
        uint8_t reply[16];
        uint32_t len = sizeof(reply);
        // Only failure is required here, not one particular code, as the kinds report system
        // errors differently. With no time spent waiting, the missing handle must end the exchange
        // before any deadline loop starts.
        EXPECT_NE(0u, rig.Send(FromHex("00 A4 00 00"), reply, &len));
        EXPECT_EQ(0u, rig.Key().WaitedMs());
    }
}

} // namespace
