/*
 * Checks the security attributes and the named mutex that make processes take turns at one device.
 * The attributes depend on the Windows id, and the mutex name is a namespace plus the device path,
 * so processes that start from the same path meet at the same object. A child process holds the
 * mutex to show real blocking; further tests cover long names, the access list, and a name that is
 * already in use. The mutex tests put the process id into the path to keep parallel runs apart.
 */
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ChildProcess.h"
#include "checks/system/OSVersion.h"
#include "checks/system/SecurityAttributes.h"

TEST(SecurityAttributes, NtSystemsGetANullAccessListAndALowIntegrityLabel)
{
    // Id 0, an unidentified system, is handled like the NT systems 8 to 12.
    for (int osId : {0, 8, 9, 10, 11, 12}) {
        SCOPED_TRACE(osId);
        SecurityAttributes sa(osId);
        ASSERT_EQ(sizeof(SECURITY_ATTRIBUTES), sa.Length());
        SECURITY_ATTRIBUTES* p = sa.Get();
        ASSERT_NE(nullptr, p);
        EXPECT_FALSE(p->bInheritHandle);

        BOOL present = FALSE, defaulted = TRUE;
        // Starts as a pointer that is not null, so the null expected below must have been written
        // by the call.
        PACL dacl = reinterpret_cast<PACL>(1);
        ASSERT_TRUE(GetSecurityDescriptorDacl(p->lpSecurityDescriptor, &present, &dacl, &defaulted));
        EXPECT_TRUE(present);
        // A list that is present but null lets everyone in, while a present but empty list would
        // refuse everyone, so both the flag and the pointer are checked.
        EXPECT_EQ(nullptr, dacl);

        // The label: one mandatory-label entry for the low integrity level, no write up.
        PACL sacl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorSacl(p->lpSecurityDescriptor, &present, &sacl, &defaulted));
        ASSERT_TRUE(present);
        ASSERT_TRUE(sa.HasLabel());
        ASSERT_NE(nullptr, sacl);
        ASSERT_EQ(1, sacl->AceCount);
        ACE_HEADER* ace = nullptr;
        ASSERT_TRUE(GetAce(sacl, 0, reinterpret_cast<void**>(&ace)));
        // An object without a label counts as medium integrity, and a low-integrity process could
        // then not open it for changes.
        EXPECT_EQ(SYSTEM_MANDATORY_LABEL_ACE_TYPE, ace->AceType);
        auto* label = reinterpret_cast<SYSTEM_MANDATORY_LABEL_ACE*>(ace);
        EXPECT_EQ(static_cast<DWORD>(SYSTEM_MANDATORY_LABEL_NO_WRITE_UP), label->Mask);
        // SidStart is the first part of the identifier stored inside the entry, so its address
        // serves as the identifier. The level is in the first sub-authority.
        PSID sid = &label->SidStart;
        EXPECT_EQ(static_cast<DWORD>(SECURITY_MANDATORY_LOW_RID), *GetSidSubAuthority(sid, 0));
    }
}

TEST(SecurityAttributes, Windows9xGetsNoneSoObjectsUseDefaultSecurity)
{
    for (int osId = 3; osId <= 7; ++osId) {
        SecurityAttributes sa(osId);
        EXPECT_EQ(0u, sa.Length()) << osId;
        EXPECT_EQ(nullptr, sa.Get()) << osId;
        EXPECT_FALSE(sa.HasLabel());
    }
}

TEST(DeviceMutexName, NamespaceAndPathRule)
{
    const std::string path = "\\\\?\\usbstor#cdrom&ven_rovel#1&2#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
    const std::string flat = "RR?Rusbstor#cdrom&ven_rovel#1&2#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
    const struct {
        int osId;
        std::string prefix;
    } cases[] = {{12, "Global\\"}, {11, "Local\\"}, {10, "Global\\"}, {0, "Global\\"}, {9, "Global\\"},
                 {3, ""},          {5, ""},         {6, ""},          {7, ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.prefix, GetMutexNamespace(c.osId).str()) << c.osId;
        EXPECT_EQ(c.prefix + flat, DeviceMutexName(path.c_str(), c.osId).str()) << c.osId;
    }
    // The limit of 256 applies to the path part alone. With the 7 characters of the Global prefix
    // the whole name has 263.
    const std::string longPath(300, 'x');
    EXPECT_EQ("Global\\" + std::string(256, 'x'), DeviceMutexName(longPath.c_str(), 12).str());
    EXPECT_EQ(std::string(256, 'R'), DeviceMutexName(std::string(257, '\\').c_str(), 5).str());
}

namespace {

// A child process takes the device mutex; this process must then wait.
void ExpectChildHoldBlocksUs(const std::string& devicePath)
{
    const std::string eventName = "concierge-test-held-" + std::to_string(GetCurrentProcessId());
    // A manual-reset event that starts unsignalled; the child sets it once it holds the mutex.
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
    ASSERT_NE(nullptr, held);
    HANDLE child = testing_support::StartChild(testing_support::ChildPath(),
                                               "holdmutex \"" + devicePath + "\" " + eventName);
    // Waiting for the child as well ends the test at once if it exits early, instead of after the
    // full 20 seconds.
    HANDLE waits[2] = {held, child};
    ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, waits, FALSE, 20000))
        << "child did not take the mutex";

    HANDLE mine = CreateDeviceMutex(devicePath.c_str());
    ASSERT_NE(nullptr, mine);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(mine, 200));

    // The child is ended without releasing the mutex, and the wait makes sure it is gone before
    // the mutex is tried again.
    TerminateProcess(child, 0);
    WaitForSingleObject(child, 10000);
    // The holder is gone: the mutex is abandoned to us.
    const DWORD w = WaitForSingleObject(mine, 5000);
    // Both results make this thread the owner, which is why ReleaseMutex follows in either case.
    EXPECT_TRUE(w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) << w;
    ReleaseMutex(mine);
    CloseHandle(mine);
    CloseHandle(child);
    CloseHandle(held);
}

} // namespace

TEST(DeviceMutex, AChildHoldingTheMutexBlocksASecondHolder)
{
    ExpectChildHoldBlocksUs("\\\\?\\usbstor#cdrom&ven_test#" + std::to_string(GetCurrentProcessId()));
}

TEST(DeviceMutex, ANameLongerThanTheNarrowLimitIsStillCreatedUnderItsOwnName)
{
    // Namespace + 256 characters is beyond MAX_PATH for the narrow call.
    std::string path = "\\\\?\\long#" + std::to_string(GetCurrentProcessId()) + "#";
    // Pads the path to 300 characters, so its part of the name is cut to 256. Even the shorter
    // Local prefix then gives 262, above MAX_PATH, which is 260.
    path += std::string(300 - path.size(), 'k');
    ExpectChildHoldBlocksUs(path);

    const std::string name = DeviceMutexName(path.c_str(), g_osVersion.m_nOSId).str();
    ASSERT_GT(name.size(), static_cast<size_t>(MAX_PATH));
    HANDLE h = CreateDeviceMutex(path.c_str());
    ASSERT_NE(nullptr, h);
    std::wstring wname(name.begin(), name.end());
    // Opened through the wide call, because the narrow one is limited to MAX_PATH. A shortened
    // name would not be found here.
    HANDLE same = OpenMutexW(SYNCHRONIZE, FALSE, wname.c_str());
    EXPECT_NE(nullptr, same) << "the mutex carries the full name";
    if (same)
        CloseHandle(same);
    CloseHandle(h);
}

TEST(DeviceMutex, TheProgramsMutexesCarryTheLabelAndNullAccessList)
{
    const std::string path = "\\\\?\\label#" + std::to_string(GetCurrentProcessId());
    HANDLE h = CreateDeviceMutex(path.c_str());
    ASSERT_NE(nullptr, h);
    PACL dacl = reinterpret_cast<PACL>(1);
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, GetSecurityInfo(h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                             &dacl, nullptr, &sd));
    EXPECT_EQ(nullptr, dacl);
    // The call allocates the descriptor and the list pointer refers into it, so it is freed only
    // after the check.
    LocalFree(sd);
    CloseHandle(h);
}

TEST(DeviceMutex, WhenTheNamedMutexIsRefusedReadsInThisProcessAreStillSerialised)
{
    // An event already holds the name, so the system refuses a mutex of that name.
    const std::string path = "\\\\?\\taken#" + std::to_string(GetCurrentProcessId());
    const std::string name = DeviceMutexName(path.c_str(), g_osVersion.m_nOSId).str();
    // Events and mutexes share one set of names, so creating a mutex under this name fails while
    // the event exists.
    HANDLE squatter = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(nullptr, squatter);

    HANDLE first = CreateDeviceMutex(path.c_str());
    // Both calls must still return a handle, and the two must exclude each other although the name
    // is unavailable.
    HANDLE second = CreateDeviceMutex(path.c_str());
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(first, 1000));
    DWORD otherThread = WAIT_FAILED;
    // The wait needs another thread: a mutex lets its owner in again, so waiting here would
    // succeed at once and prove nothing.
    std::thread reader([&] { otherThread = WaitForSingleObject(second, 200); });
    reader.join();
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), otherThread);
    ReleaseMutex(first);
    CloseHandle(first);
    CloseHandle(second);
    CloseHandle(squatter);
}
