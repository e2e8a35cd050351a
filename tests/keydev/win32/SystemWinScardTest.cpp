// The product's smart-card table comes from winscard.dll in the system folder. The test
// looks where the entries lie and calls none of them: Wine's service ends the process on
// a connect or an exchange.
#include <gtest/gtest.h>

#include <windows.h>

#include <cwctype>
#include <string>

#include "keydev/WinScard.h"

namespace {

// Windows file names ignore case, so both paths are lowered before they are compared.
std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// Full lower-case path of the module whose image holds the address, or an empty string when no
// loaded module does.
std::wstring ModuleOf(const void* address)
{
    HMODULE module = nullptr;
    // FROM_ADDRESS makes the call read its second argument as an address, not a name, hence the
    // cast. UNCHANGED_REFCOUNT takes no reference, so there is no FreeLibrary to pair with it.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return std::wstring();
    wchar_t name[MAX_PATH] = {};
    GetModuleFileNameW(module, name, MAX_PATH);
    return Lower(name);
}

TEST(SystemWinScard, EveryEntryLiesInTheSystemFoldersWinscard)
{
    wchar_t folder[MAX_PATH] = {};
    ASSERT_NE(0u, GetSystemDirectoryW(folder, MAX_PATH));
    const std::wstring expected = Lower(std::wstring(folder) + L"\\winscard.dll");

    const keydev::WinScardApi& api = keydev::SystemWinScard();
    const void* entries[] = {
        reinterpret_cast<const void*>(api.EstablishContext),
        reinterpret_cast<const void*>(api.ReleaseContext),
        reinterpret_cast<const void*>(api.ListReadersW),
        reinterpret_cast<const void*>(api.ConnectW),
        reinterpret_cast<const void*>(api.Reconnect),
        reinterpret_cast<const void*>(api.Disconnect),
        reinterpret_cast<const void*>(api.StatusW),
        reinterpret_cast<const void*>(api.Transmit),
    };
    for (const void* entry : entries) {
        // A null entry ends the test here, before ModuleOf is asked about it.
        ASSERT_NE(nullptr, entry);
        EXPECT_EQ(expected, ModuleOf(entry));
    }
    // Compares addresses, not contents: both calls must return the very same table object.
    EXPECT_EQ(&api, &keydev::SystemWinScard()) << "loaded once";
    EXPECT_EQ(&api, &keydev::CurrentWinScard()) << "no test table is set";
}

TEST(SystemWinScard, ATestTableStandsInUntilItIsTakenAway)
{
    const keydev::WinScardApi& absent = keydev::AbsentWinScard();
    keydev::SetWinScardApi(&absent);
    EXPECT_EQ(&absent, &keydev::CurrentWinScard());
    // Starts at a nonzero value so that the check for 0 below proves that the failing call cleared
    // it.
    keydev::ScardContext context = 7;
    EXPECT_EQ(keydev::kScardNoService,
              absent.EstablishContext(keydev::kScardScopeUser, nullptr, nullptr, &context));
    EXPECT_EQ(0u, context);
    // Null brings the system table back. The setting outlives this test, so leaving it would hand
    // the absent table to later tests in the same process.
    keydev::SetWinScardApi(nullptr);
    EXPECT_EQ(&keydev::SystemWinScard(), &keydev::CurrentWinScard());
}

} // namespace
