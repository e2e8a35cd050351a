// Key detection: the hardware-id matcher on path texts, the signature table, the
// signature read per key type under the device mutex, the third family through the key
// device library's calls, and the whole detection over real SetupAPI entries with the
// simulated key behind the channel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CdromDevices.h"
#include "DeviceMutexHolder.h"
#include "checks/key/KeyDetect.h"
#include "checks/state/KeyTypeState.h"
#include "checks/system/OSVersion.h"
#include "checks/system/SecurityAttributes.h"
#include "doubles/MessageBoxRecorder.h"
#include "doubles/SimulatedQKey.h"
#include "support/Hex.h"
#include "support/TestFiles.h"

using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::ToHex;

namespace {

// The suffix holds the CD-ROM device interface class, so a built path ends the way SetupAPI's own
// interface paths do.
const char kGuidPart[] = "#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";

// A path as SetupAPI lists it under Wine: lower case.
std::string PathWith(const std::string& id, const std::string& instance = "1")
{
    return "\\\\?\\usbstor#" + id + "#" + instance + kGuidPart;
}

// The tag keeps tests apart and the process id keeps concurrent runs apart. The device mutex name
// is derived from the path, so two runs sharing a path could block each other.
std::string UniquePath(const std::string& id, const char* tag)
{
    return PathWith(id, std::string(tag) + std::to_string(GetCurrentProcessId()));
}

// The simulated key's public key and the key type, restored after each test.
class KeyDetection : public testing::Test {
  protected:
    void SetUp() override
    {
        m_savedType = g_nKeyType.load();
        // The setter returns the key that was active before. It has to be kept here, since
        // TearDown has no other way to put it back.
        m_previousKey = SetSessionPublicKey(&CSimulatedQKey::PublicKey());
    }
    void TearDown() override
    {
        SetSessionPublicKey(m_previousKey);
        g_nKeyType = m_savedType;
        // Checked after every test of the fixture, so a fault recorded by this simulated key fails
        // a test that never looks for one. Tests that build a simulated key of their own check its
        // faults themselves.
        EXPECT_THAT(key.Faults(), IsEmpty());
    }

    CSimulatedQKey key;

  private:
    int m_savedType = -1;
    const CSessionPublicKey* m_previousKey = nullptr;
};

// From another thread, can the device mutex of the path be taken at once?
DWORD TryMutexFromAnotherThread(const std::string& path)
{
    // This value survives when no mutex handle could be made, so a caller can tell that case from
    // a mutex that is merely held.
    DWORD result = WAIT_FAILED;
    // The probe needs its own thread because a Windows mutex is recursive: a wait by the owning
    // thread succeeds at once and would make a held mutex look free.
    std::thread other([&] {
        HANDLE h = CreateDeviceMutex(path.c_str());
        if (!h)
            return;
        // A zero timeout only polls: WAIT_TIMEOUT means that another thread owns the mutex at this
        // moment.
        result = WaitForSingleObject(h, 0);
        // An abandoned mutex also passes to the waiter, so both results need a release. Otherwise
        // the probe's thread would end as owner and leave the mutex abandoned for the next one.
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED)
            ReleaseMutex(h);
        CloseHandle(h);
    });
    // The thread writes to result by reference, so it must have ended before the value is
    // returned.
    other.join();
    return result;
}

// The key device library's four calls, scripted.
struct CDeviceScript {
    uint32_t count = 0;
    uint32_t transmitResult = 0;
    std::vector<uint8_t> reply;
    std::vector<std::string> calls;
    std::vector<uint8_t> command;
    // Starts at a value the test does not expect, so the later check for 0 passes only if a
    // transmission really stored its flag.
    uint32_t plainFlag = 99;
    uint32_t replyCapacity = 0;
};
CDeviceScript g_script;

uint32_t ScriptEnum()
{
    g_script.calls.push_back("EnumDevice");
    return g_script.count;
}
uint32_t ScriptConnect(int index)
{
    g_script.calls.push_back("ConnectDevice " + std::to_string(index));
    return 0;
}
uint32_t ScriptTransmit(const uint8_t* cmd, uint32_t cmdLen, uint32_t plainFlag, uint8_t* resp,
                        uint32_t* respLen, int index)
{
    g_script.calls.push_back("TrasmitData " + std::to_string(index));
    g_script.command.assign(cmd, cmd + cmdLen);
    g_script.plainFlag = plainFlag;
    // On entry *respLen is the caller's buffer size and on return it is the reply's length, so the
    // capacity has to be recorded before it is overwritten below.
    g_script.replyCapacity = *respLen;
    // A reply too long for the buffer gives a non-zero result and writes nothing, so a wrong
    // capacity shows up as a failed read and not as an overrun.
    if (g_script.reply.size() > *respLen)
        return 0x150;
    // The reply and its length are delivered before the scripted result is returned, so a failing
    // transmission still reports a length: 0 where the script has no reply.
    std::copy(g_script.reply.begin(), g_script.reply.end(), resp);
    *respLen = static_cast<uint32_t>(g_script.reply.size());
    return g_script.transmitResult;
}
uint32_t ScriptDisconnect(int index)
{
    g_script.calls.push_back("DisconnectDev " + std::to_string(index));
    return 0;
}
const KeyDeviceCalls kScriptCalls = {ScriptEnum, ScriptConnect, ScriptTransmit, ScriptDisconnect};

class CDeviceCallsScope {
  public:
    // Installing the calls also clears the script, so a test must fill g_script after it makes the
    // scope. Values set earlier would be lost.
    CDeviceCallsScope() : m_previous(SetKeyDeviceCalls(&kScriptCalls)) { g_script = CDeviceScript(); }
    ~CDeviceCallsScope() { SetKeyDeviceCalls(m_previous); }

  private:
    const KeyDeviceCalls* m_previous;
};

class CMutexWaitScope {
  public:
    explicit CMutexWaitScope(DWORD ms) : m_previous(SetDeviceMutexWait(ms)) {}
    ~CMutexWaitScope() { SetDeviceMutexWait(m_previous); }

  private:
    DWORD m_previous;
};

} // namespace

TEST(KeyCdromMatch, TheFirstTableEntryInThePathWinsCaseSensitively)
{
    // Table order decides, not the position in the path: the third case has entry 1's id first and
    // entry 0's id in the instance, and still gives 0. An id one character short ("rev_1.0")
    // matches nothing.
    const struct {
        std::string path;
        int index;
    } cases[] = {
        {PathWith("cdrom&ven_rovel&prod_nv_q-key&rev_1.00"), 0},
        {PathWith("cdrom&ven_usbkey&prod_auto__00000010&rev_1.00"), 1},
        {PathWith("cdrom&ven_usbkey&prod_auto__00000010&rev_1.00", "cdrom&ven_rovel&prod_nv_q-key&rev_1.00"),
         0},
        {PathWith("cdrom&ven_rovel&prod_nv_q-key&rev_1.00", "cdrom&ven_usbkey&prod_auto__00000010&rev_1.00"),
         0},
        {PathWith("CDROM&VEN_ROVEL&PROD_NV_Q-KEY&REV_1.00"), -1},
        {PathWith("cdrom&ven_rovel&prod_nv_q-key&rev_1.0"), -1},
        {PathWith("cdrom&ven_aardvark&prod_dvd-rw&rev_1.00"), -1},
        {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.index, KeyCdromIdIndex(c.path.c_str())) << c.path;

    EXPECT_EQ(KEYTYPE_QKEY, KeyTypeFromCdromId(g_keyCdromIds[0]));
    EXPECT_EQ(KEYTYPE_480AUTO, KeyTypeFromCdromId(g_keyCdromIds[1]));
    EXPECT_EQ(KEYTYPE_ZKEY, KeyTypeFromCdromId("cdrom&ven_x&prod_lumerin_5600&rev_1.00"));
    EXPECT_EQ(KEYTYPE_480AUTO, KeyTypeFromCdromId("auto nv_q lumerin_5600")) << "the rule's order decides";
    EXPECT_EQ(-1, KeyTypeFromCdromId("cdrom&ven_x&prod_AUTO&rev_1.00"));
}

TEST(KeySignatureMap, KnownSignaturesGiveTheirKeyType)
{
    // The four bytes must match in full and in order: 00 00 00 10 is known while 10 00 00 00 is
    // not, and changing the last byte from 91 to 90 is enough to give -1.
    const struct {
        uint8_t signature[4];
        int type;
    } cases[] = {
        {{0xFE, 0x00, 0x00, 0x91}, KEYTYPE_QKEY}, {{0x00, 0x00, 0x00, 0x10}, KEYTYPE_480AUTO},
        {{0xFE, 0x00, 0x00, 0x90}, -1},           {{0x10, 0x00, 0x00, 0x00}, -1},
        {{0xFF, 0xFF, 0xFF, 0xFF}, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.type, KeyTypeFromSignature(c.signature)) << ToHex(c.signature, 4);
}

TEST_F(KeyDetection, TheSignatureReadFollowsTheKeyType)
{
    const std::string firstGen = UniquePath(g_keyCdromIds[1].str(), "a");
    const std::string secondGen = UniquePath(g_keyCdromIds[0].str(), "b");
    const struct {
        const char* name;
        int keyType;
        std::string path;
        std::vector<uint8_t> keySignature;
        int result;
        // -7 stands for an output left untouched, where no signature was looked up. -1 means that
        // a signature was read but is not in the table.
        int signatureType;
        bool asked;
    } cases[] = {
        {"first generation, known by its path", KEYTYPE_480AUTO, firstGen, {}, 0, KEYTYPE_480AUTO, false},
        {"first generation without its id", KEYTYPE_480AUTO, secondGen, {}, -1, -7, false},
        {"second generation", KEYTYPE_QKEY, secondGen, {0xFE, 0x00, 0x00, 0x91}, 0, KEYTYPE_QKEY, true},
        {"second generation, first-generation signature",
         KEYTYPE_QKEY,
         secondGen,
         {0, 0, 0, 0x10},
         0,
         KEYTYPE_480AUTO,
         true},
        {"second generation, unknown signature", KEYTYPE_QKEY, secondGen, {1, 2, 3, 4}, -1, -1, true},
        {"older edition: no signature", KEYTYPE_QP, secondGen, {}, -1, -7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSimulatedQKey simulated;
        simulated.signature = c.keySignature;
        g_nKeyType = c.keyType;
        int type = -7;
        EXPECT_EQ(c.result, ReadKeySignature(c.path.c_str(), type));
        EXPECT_EQ(c.signatureType, type);
        // Separates a key type taken from the path from one the key was asked for. A
        // first-generation path gives its type with no control call at all.
        EXPECT_EQ(c.asked, simulated.ControlCalls() > 0);
        // Both sides are booleans: for these two key types the device must not even be opened, and
        // for the others in the table it must be.
        EXPECT_EQ(KEYTYPE_480AUTO == c.keyType || KEYTYPE_QP == c.keyType, simulated.Opened().empty());
        EXPECT_THAT(simulated.Faults(), IsEmpty());
    }
}

TEST_F(KeyDetection, TheThirdFamilyIsReadThroughTheDeviceLibrary)
{
    const struct {
        const char* name;
        uint32_t count;
        uint32_t transmitResult;
        std::vector<uint8_t> reply;
        int result;
        // The exact order matters. With no key or two keys the read stops after the count, and
        // after a failed transmission the device is still disconnected.
        std::vector<std::string> calls;
        bool messageBox;
    } cases[] = {
        {"no key", 0, 0, {}, -1, {"EnumDevice"}, false},
        {"two keys", 2, 0, {}, -1, {"EnumDevice"}, true},
        {"one key",
         1,
         0,
         {0xFE, 0x00, 0x00, 0x91, 0x90, 0x00},
         0,
         {"EnumDevice", "ConnectDevice 0", "TrasmitData 0", "DisconnectDev 0"},
         false},
        {"one key, failed transmission",
         1,
         0xE003000A,
         {},
         -1,
         {"EnumDevice", "ConnectDevice 0", "TrasmitData 0", "DisconnectDev 0"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDeviceCallsScope scope;
        CMessageBoxRecorder boxes;
        g_script.count = c.count;
        g_script.transmitResult = c.transmitResult;
        g_script.reply = c.reply;
        // Filled with a pattern that is not the expected signature, so the comparison below proves
        // that the read wrote all four bytes.
        uint8_t signature[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(c.result, ReadKeySignatureViaDevice(signature, "unused"));
        EXPECT_EQ(c.calls, g_script.calls);
        if (c.result == 0) {
            // The scripted reply has six bytes and only the first four are the signature; the
            // trailing 90 00 is left out.
            EXPECT_EQ("FE 00 00 91", ToHex(signature, 4));
            EXPECT_EQ("80 FC 02 00 04", ToHex(g_script.command));
            EXPECT_EQ(0u, g_script.plainFlag) << "secure messaging where the device has a session";
            EXPECT_EQ(8u, g_script.replyCapacity);
        }
        const auto shown = boxes.Shown();
        if (c.messageBox) {
            ASSERT_EQ(1u, shown.size());
            EXPECT_EQ(nullptr, shown[0].hOwner);
            EXPECT_EQ("仅支持一个USBKey设备进行检测", shown[0].strText);
            EXPECT_EQ("提示", shown[0].strCaption);
            EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONERROR), shown[0].nType);
        } else {
            EXPECT_THAT(shown, IsEmpty());
        }
    }

    // Through ReadKeySignature for key type 13.
    {
        // The type comes from the signature, not from g_nKeyType: the current type is
        // KEYTYPE_ZKEY, yet FE 00 00 91 gives KEYTYPE_QKEY.
        CDeviceCallsScope scope;
        g_script.count = 1;
        g_script.reply = {0xFE, 0x00, 0x00, 0x91, 0x90, 0x00};
        g_nKeyType = KEYTYPE_ZKEY;
        int type = -7;
        EXPECT_EQ(0, ReadKeySignature(UniquePath("lumerin_5600", "z").c_str(), type));
        EXPECT_EQ(KEYTYPE_QKEY, type);
    }

    // The library as linked finds no key, and says nothing.
    CMessageBoxRecorder boxes;
    uint8_t signature[4];
    EXPECT_EQ(-1, ReadKeySignatureViaDevice(signature, "unused"));
    EXPECT_THAT(boxes.Shown(), IsEmpty());
}

TEST_F(KeyDetection, AMutexHeldElsewherePastTheBoundFailsTheRead)
{
    const std::string path = UniquePath(g_keyCdromIds[0].str(), "held");
    // Shortens the wait so that the failing read ends after about 300 ms. The previous bound
    // returns when the scope ends, also if an assertion leaves the test early.
    CMutexWaitScope bound(300);
    CMutexHolder holder(path);
    g_nKeyType = KEYTYPE_QKEY;
    int type = -7;
    EXPECT_EQ(-1, ReadKeySignature(path.c_str(), type));
    // The mutex comes before any exchange, so a read that cannot get it must not have sent the key
    // anything.
    EXPECT_EQ(0u, key.ControlCalls());

    // Its holder ends without releasing it: the abandoned mutex is taken.
    holder.End();
    // The wait then reports WAIT_ABANDONED, which still grants ownership. A read that accepted
    // only WAIT_OBJECT_0 would fail here.
    EXPECT_EQ(0, ReadKeySignature(path.c_str(), type));
    EXPECT_EQ(KEYTYPE_QKEY, type);
}

TEST_F(KeyDetection, TheDeviceMutexIsHeldThroughoutTheExchange)
{
    for (bool bSquatted : {false, true}) {
        SCOPED_TRACE(bSquatted ? "the name is taken by another object" : "named mutex");
        const std::string path = UniquePath(g_keyCdromIds[0].str(), bSquatted ? "sq" : "nm");
        HANDLE squatter = nullptr;
        if (bSquatted) {
            // The system refuses a mutex of that name; the reads of this process must stay
            // serialised all the same.
            const std::string name = DeviceMutexName(path.c_str(), g_osVersion.m_nOSId).str();
            // Events and mutexes share one namespace for names, so this event makes creating a
            // mutex of the same name fail. It must exist before the read first asks for the mutex.
            squatter = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
            ASSERT_NE(nullptr, squatter);
        }
        CSimulatedQKey simulated;
        std::mutex lock;
        std::vector<DWORD> tries;
        // Runs during each control call, which is when the read must own the mutex. The lambda
        // refers to locals of this round, so it is cleared before they go.
        simulated.onControl = [&] {
            const DWORD w = TryMutexFromAnotherThread(path);
            std::lock_guard<std::mutex> hold(lock);
            tries.push_back(w);
        };
        g_nKeyType = KEYTYPE_QKEY;
        int type = -7;
        EXPECT_EQ(0, ReadKeySignature(path.c_str(), type));
        // One probe per control call shows that no exchange went unobserved; without this, an
        // empty list would pass the loop below.
        ASSERT_EQ(simulated.ControlCalls(), tries.size());
        EXPECT_EQ(4u, tries.size());
        for (DWORD w : tries)
            EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), w);
        simulated.onControl = nullptr;
        // Shows that the timeouts came from the read's own hold. If the mutex were never released,
        // the probes alone would look just as good.
        EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), TryMutexFromAnotherThread(path)) << "released after";
        if (squatter)
            CloseHandle(squatter);
    }
}

// Detection over present CD-ROM interfaces that the test makes.
class KeyDetectionOverSetupApi : public KeyDetection {
  protected:
    CTestCdromDevices devices;
};

TEST_F(KeyDetectionOverSetupApi, NoInterfacesFindsNothingAndLeavesTheKeyType)
{
    // The tests count and order the listed paths, so an interface already present would make their
    // results meaningless. The assertion stops the test before that.
    ASSERT_THAT(ListedCdromPaths(), IsEmpty()) << "the prefix has CD-ROM interfaces of its own";
    g_nKeyType = KEYTYPE_480AUTO;
    EXPECT_EQ(-1, DetectKeyType());
    EXPECT_EQ(KEYTYPE_480AUTO, g_nKeyType.load());

    // An ordinary drive alone is not a key, and is not even opened.
    devices.Add(kOrdinaryDriveHardware, "dvd");
    CString path;
    int index = -1;
    EXPECT_EQ(-1, FindKeyCdrom(path, index));
    EXPECT_EQ(-1, DetectKeyType());
    EXPECT_EQ(KEYTYPE_480AUTO, g_nKeyType.load());
    // The id is matched before the path is opened, so a drive that is not a key is left alone.
    EXPECT_THAT(key.Opened(), IsEmpty());
}

TEST_F(KeyDetectionOverSetupApi, AFirstGenerationKeyIsKnownByItsPathAlone)
{
    const std::string path = devices.Add(kFirstGenerationHardware, "g1");
    EXPECT_EQ(KEYTYPE_480AUTO, DetectKeyType());
    EXPECT_EQ(KEYTYPE_480AUTO, g_nKeyType.load());
    EXPECT_EQ(0u, key.ControlCalls());
    EXPECT_THAT(key.Opened(), ElementsAre(path)) << "opened once, to see that it can be";
}

TEST_F(KeyDetectionOverSetupApi, ASecondGenerationKeyIsConfirmedByItsSignature)
{
    const std::string path = devices.Add(kSecondGenerationHardware, "g2");
    CString found;
    int index = -1;
    ASSERT_EQ(0, FindKeyCdrom(found, index));
    EXPECT_EQ(path, found.str());
    EXPECT_EQ(0, index);

    // The signature only confirms the key, and the type returned is that of the path: a
    // first-generation signature still gives KEYTYPE_QKEY. An unknown signature or a failed read
    // gives -1.
    const struct {
        const char* name;
        std::vector<uint8_t> signature;
        uint16_t status;
        int result;
    } cases[] = {
        {"its own signature", {0xFE, 0x00, 0x00, 0x91}, 0x9000, KEYTYPE_QKEY},
        {"a first-generation signature", {0x00, 0x00, 0x00, 0x10}, 0x9000, KEYTYPE_QKEY},
        {"an unknown signature", {0x12, 0x34, 0x56, 0x78}, 0x9000, -1},
        {"a failed read", {}, 0x6A82, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSimulatedQKey simulated;
        simulated.signature = c.signature;
        simulated.signatureStatus = c.status;
        // Reset for each case, so that KEYTYPE_QKEY found afterwards was set by this detection and
        // not left over from the case before.
        g_nKeyType = KEYTYPE_NONE;
        EXPECT_EQ(c.result, DetectKeyType());
        EXPECT_EQ(KEYTYPE_QKEY, g_nKeyType.load()) << "set from the path before the read";
        EXPECT_EQ(4u, simulated.ControlCalls());
        EXPECT_THAT(simulated.Faults(), IsEmpty());
    }
}

TEST_F(KeyDetectionOverSetupApi, APathHoldingBothIdsIsTheSecondGeneration)
{
    // The second id goes into the instance part, so the path matches both table entries and entry
    // 0 wins. A first-generation result would have needed no control calls.
    devices.Add(kSecondGenerationHardware, g_keyCdromIds[1].str());
    EXPECT_EQ(KEYTYPE_QKEY, DetectKeyType());
    EXPECT_GT(key.ControlCalls(), 0u) << "the key was asked";
}

TEST_F(KeyDetectionOverSetupApi, AKeyPathThatCannotBeOpenedIsSkipped)
{
    const std::string first = devices.Add(kSecondGenerationHardware, "a");
    const std::string second = devices.Add(kSecondGenerationHardware, "b");
    ASSERT_THAT(ListedCdromPaths(), ElementsAre(first, second));
    // The path is known only once the interface has been added, so the refusal is set up
    // afterwards. A refused open is still recorded in Opened().
    key.unopenable.insert(first);
    EXPECT_EQ(KEYTYPE_QKEY, DetectKeyType());
    EXPECT_THAT(key.Opened(), ElementsAre(first, second, second)) << "the scan's two, then the read";
}

TEST_F(KeyDetectionOverSetupApi, ADriveThatCannotBeOpenedListedFirstDoesNotHideTheKey)
{
    const std::string drive = devices.Add(kOrdinaryDriveHardware, "dvd");
    const std::string keyPath = devices.Add(kSecondGenerationHardware, "key");
    ASSERT_THAT(ListedCdromPaths(), ElementsAre(drive, keyPath));
    key.unopenable.insert(drive);
    EXPECT_EQ(KEYTYPE_QKEY, DetectKeyType());
    // The drive is missing from the list because it matches no id, so its refusal is never met.
    // The key path appears twice: once for the scan and once for the signature read.
    EXPECT_THAT(key.Opened(), ElementsAre(keyPath, keyPath));
}

TEST_F(KeyDetectionOverSetupApi, AKeyWhoseMutexStaysHeldIsNotConfirmed)
{
    const std::string path = devices.Add(kSecondGenerationHardware, "held");
    CMutexWaitScope bound(300);
    CMutexHolder holder(path);
    g_nKeyType = KEYTYPE_NONE;
    EXPECT_EQ(-1, DetectKeyType());
    // The type from the path stays set although detection returned -1, so callers must go by the
    // result and not by g_nKeyType to know whether a key was confirmed.
    EXPECT_EQ(KEYTYPE_QKEY, g_nKeyType.load());
    EXPECT_EQ(0u, key.ControlCalls());
}
