// The program's icon and version resource, in this test program's own resources (the
// program's dialogs, icon and version).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "res/Resource.h"
#include "shell/AppVersion.h"
#include "shell/BankPage.h"
#include "support/TestFiles.h"

namespace {

// Looks in the running program's own module (null handle). The pointer refers to the loaded
// resource, so nothing is freed; a missing resource gives null and size 0.
const void* ResourceData(LPCSTR name, LPCSTR type, DWORD* size)
{
    HRSRC r = FindResourceA(nullptr, name, type);
    HGLOBAL h = r ? LoadResource(nullptr, r) : nullptr;
    *size = r ? SizeofResource(nullptr, r) : 0;
    return h ? LockResource(h) : nullptr;
}

#pragma pack(push, 2)
// Two-byte packing keeps the stored layout: 6 bytes for the header and 14 for an entry, which
// default alignment would pad to 16.
struct IconGroupHeader {
    WORD wReserved;
    WORD wType;
    WORD wCount;
};
struct IconGroupEntry {
    BYTE bWidth;
    BYTE bHeight;
    BYTE bColorCount;
    BYTE bReserved;
    WORD wPlanes;
    WORD wBitCount;
    DWORD dwBytesInRes;
    // The id of the RT_ICON resource that holds this entry's image.
    WORD nId;
};
#pragma pack(pop)

} // namespace

// The window, the taskbar and the about box pick the 16, 32 and 48 pixel images; each
// is 32-bit colour whose alpha leaves the corners clear and the middle solid.
TEST(ProgramIcon, HoldsSixteenThirtyTwoAndFortyEightPixelsInColourWithAlpha)
{
    DWORD size = 0;
    const auto* group = static_cast<const IconGroupHeader*>(
        ResourceData(MAKEINTRESOURCEA(IDR_MAINFRAME), MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */, &size));
    ASSERT_NE(nullptr, group);
    ASSERT_GE(size, sizeof(IconGroupHeader));
    EXPECT_EQ(1, group->wType);
    // Ties the count to the real size before the loop trusts it: three images need 6 + 3 * 14 = 48
    // bytes.
    ASSERT_EQ(size, sizeof(IconGroupHeader) + group->wCount * sizeof(IconGroupEntry));
    const auto* entries = reinterpret_cast<const IconGroupEntry*>(group + 1);
    std::set<int> sizes;
    for (WORD i = 0; i < group->wCount; ++i) {
        const IconGroupEntry& e = entries[i];
        SCOPED_TRACE(e.bWidth);
        sizes.insert(e.bWidth);
        EXPECT_EQ(e.bWidth, e.bHeight);
        EXPECT_EQ(32, e.wBitCount);
        DWORD bytes = 0;
        const auto* image = static_cast<const BYTE*>(
            ResourceData(MAKEINTRESOURCEA(e.nId), MAKEINTRESOURCEA(3) /* RT_ICON */, &bytes));
        ASSERT_NE(nullptr, image);
        BITMAPINFOHEADER bih;
        ASSERT_GE(bytes, sizeof(bih));
        memcpy(&bih, image, sizeof(bih));
        EXPECT_EQ(e.bWidth, bih.biWidth);
        // The stored height counts the colour rows and the mask rows, so a 48 pixel image says 96.
        EXPECT_EQ(2 * e.bHeight, bih.biHeight) << "colour and mask";
        ASSERT_EQ(32, bih.biBitCount);
        const int w = e.bWidth;
        // Bounds the alpha reads below: 32 pixels with a 40-byte header need at least 40 + 4 * 32
        // * 32 = 4136 bytes.
        ASSERT_GE(bytes, bih.biSize + 4u * w * w);
        // rows run bottom-up, pixels are BGRA
        auto alpha = [&](int x, int y) { return image[bih.biSize + 4 * ((w - 1 - y) * w + x) + 3]; };
        // With w = 16 and a 40-byte header, the top left pixel lies in stored row 15, so its alpha
        // is byte 40 + 4 * 240 + 3 = 1003.
        EXPECT_EQ(0, alpha(0, 0));
        EXPECT_EQ(0, alpha(w - 1, w - 1));
        EXPECT_EQ(255, alpha(w / 2, w / 2));
        HICON icon = CreateIconFromResourceEx(const_cast<BYTE*>(image), bytes, TRUE, 0x00030000, w, w, 0);
        EXPECT_NE(nullptr, icon);
        if (icon)
            DestroyIcon(icon);
    }
    // A set drops repeats, so this proves which sizes exist, not that each occurs once.
    EXPECT_EQ((std::set<int>{16, 32, 48}), sizes);
}

TEST(AppVersion, ProductVersionComesFromTheVersionResource)
{
    // The literal has to change together with the version resource.
    EXPECT_STREQ("1.0.23.614", GetAppFileVersion());
    // A file without version information gives the empty text.
    EXPECT_STREQ("", GetFileProductVersion(testing_support::TempFile("no_such_file.exe").c_str()));
}

TEST(BankPage, CommandLineQuotesProgramAndUrl)
{
    EXPECT_STREQ("C:\\Program Files\\Internet Explorer\\IEXPLORE.EXE",
                 InternetExplorerPath("C:\\Program Files"));
    // An empty folder must give an empty path, not one that starts at the backslash.
    EXPECT_STREQ("", InternetExplorerPath(""));
    // Blanks stay as they are inside the quotes, but a quote in the URL becomes %22, as it would
    // otherwise end the argument early.
    EXPECT_STREQ("\"C:\\P F\\IEXPLORE.EXE\" \"http://h/a b?x=%22y%22\"",
                 InternetExplorerCommandLine("C:\\P F\\IEXPLORE.EXE", "http://h/a b?x=\"y\""));
}
