// The buffer convention that every out buffer of the library follows.
#include <gtest/gtest.h>

#include <vector>

#include "keydev/OutBuffer.h"

using keydev::OutFit;

namespace {

// Runs one table of buffer cases through FitOut, which only judges the fit, and PutOut, which also
// copies. A null buffer is a length query even when there is nothing to write, while a non-null
// one of capacity 0 fits zero bytes. Both calls start from the same capacity, since each may
// change the length.
TEST(OutBuffer, NullAsksShortLearnsTheLengthAndOnlyAFittingBufferIsWritten)
{
    const uint8_t src[] = {1, 2, 3, 4};
    const struct {
        const char* name;
        bool nullOut;
        uint32_t capacity;
        uint32_t n;
        OutFit fit;
        uint32_t written;
    } cases[] = {
        {"null buffer", true, 0, 4, OutFit::Query, 0},
        {"one byte short", false, 3, 4, OutFit::TooSmall, 0},
        {"exact", false, 4, 4, OutFit::Fits, 4},
        {"room to spare", false, 6, 4, OutFit::Fits, 4},
        {"nothing into nothing", false, 0, 0, OutFit::Fits, 0},
        {"null buffer, nothing", true, 0, 0, OutFit::Query, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out(8, 0xEE);
        uint32_t len = c.capacity;
        EXPECT_EQ(c.fit, keydev::FitOut(c.nullOut ? nullptr : out.data(), &len, c.n));
        EXPECT_EQ(c.fit == OutFit::Fits ? c.capacity : c.n, len)
            << "FitOut leaves a fitting length to the caller";
        len = c.capacity;
        EXPECT_EQ(c.fit, keydev::PutOut(src, c.n, c.nullOut ? nullptr : out.data(), &len));
        EXPECT_EQ(c.n, len);
        // PutOut reports the needed length in every case, but bytes change only on a fit: with
        // capacity 6 and n 4, four are written and 0xEE stays behind them.
        std::vector<uint8_t> expected(8, 0xEE);
        std::copy(src, src + c.written, expected.begin());
        EXPECT_EQ(expected, out);
    }
}

} // namespace
