// Hex-dump layout, line prefixes and cutting, the output switch, and the log shared by
// several threads.
#include "LogCapture.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include "keydev/DebugLog.h"

using keydev::CDebugLog;
using keydev::GetDebugLog;
using testing_support::FromHex;

namespace {

// Drives the debug log's writers and compares what they emit, write by write, with text spelled
// out in the tests. A CLogCapture is created before the log call and gathers every write in order.
// Tests that look at levels or cutting give the capture a CDebugLog of their own, while the rest
// go through the process-wide log from GetDebugLog. The formatter tests need no log, since
// HexDumpLine and HexDumpLines return strings.
size_t CountLines(const std::string& text)
{
    size_t n = 0;
    // Stepping by two moves past the whole CR LF pair. A lone LF is not counted.
    for (size_t pos = text.find("\r\n"); pos != std::string::npos; pos = text.find("\r\n", pos + 2))
        ++n;
    return n;
}

// One row of the golden table: hex text that FromHex decodes, and the exact line expected for it.
struct DumpCase {
    const char* bytes;
    const char* line;
};

// Column 54 holds ":", the text starts at column 56; "-" follows the eighth byte.
const DumpCase kDumpCases[] = {
    {"", "                                                      : \r\n"},
    {"41 00 FF 20 7E", "    41 00 FF 20 7E                                    : A.. ~\r\n"},
    {"41 42 43 44 45 46 47 48", "    41 42 43 44 45 46 47 48-                          : ABCDEFGH\r\n"},
    {"41 42 43 44 45 46 47 48 49", "    41 42 43 44 45 46 47 48-49                        : ABCDEFGHI\r\n"},
    {"30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F",
     "    30 31 32 33 34 35 36 37-38 39 3A 3B 3C 3D 3E 3F   : 0123456789:;<=>?\r\n"},
    {"30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F 40", ""}, // above 16 bytes: empty
};

// The rows fix the column arithmetic: four blanks, then three characters per byte, so sixteen
// bytes end at column 52 and two blanks lead to the colon at 54. In the text part 00 and FF turn
// into dots, while 20 and 7E are shown as themselves.
TEST(HexDumpLine, GoldenTextForZeroToSeventeenBytes)
{
    for (const DumpCase& c : kDumpCases) {
        SCOPED_TRACE(c.bytes);
        const auto bytes = FromHex(c.bytes);
        EXPECT_EQ(c.line, keydev::HexDumpLine(bytes.data(), static_cast<uint32_t>(bytes.size())));
    }
    // Index 4 is the sixteen-byte row, so reordering the table breaks this check. The text starts
    // at column 56 and adds 16 characters, which gives 72.
    EXPECT_EQ(74u, std::string(kDumpCases[4].line).size()) << "a full line is 72 characters and CR LF";
}

// The count is min(length, 4096) / 16 + 1. For 4095 bytes that is 255 full lines and one of 15
// bytes, 256 in all. For 32 bytes it is two full lines and a closing line without bytes, so 3.
TEST(HexDumpLines, OneLinePerSixteenBytesAndAlwaysAClosingLine)
{
    // Multiplying by 7, an odd number, gives 256 different byte values in a row before the pattern
    // repeats, so a line taken from a neighbouring offset would differ.
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    const struct {
        uint32_t length;
        size_t lines;
    } cases[] = {{0, 1}, {1, 1}, {15, 1}, {16, 2}, {17, 2}, {32, 3}, {4095, 256}, {4096, 257}, {5000, 257}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string text = keydev::HexDumpLines(data.data(), c.length);
        EXPECT_EQ(c.lines, CountLines(text));
        // Rebuilds the closing line from the offset of the last full block. Length 4095 gives
        // offset 4080 and 15 bytes; 5000 is first clamped to 4096, which leaves no bytes and so a
        // blank line.
        const std::string last = keydev::HexDumpLine(data.data() + (std::min(c.length, 4096u) / 16) * 16,
                                                     std::min(c.length, 4096u) % 16);
        EXPECT_EQ(last, text.substr(text.size() - last.size())) << "the closing line holds the rest";
    }
    EXPECT_EQ(keydev::HexDumpLines(data.data(), 4096), keydev::HexDumpLines(data.data(), 5000))
        << "only the first 4096 bytes are shown";
}

// Label and dump arrive as two separate writes, an order the threaded test at the end relies on.
TEST(LogHexDump, WritesTheLabelThenTheDump)
{
    CLogCapture capture;
    const auto cmd = FromHex("80 FC 02 00 04");
    keydev::LogHexDump(GetDebugLog(), "Send:", cmd.data(), 5);
    ASSERT_EQ(2u, capture.Writes().size());
    EXPECT_EQ("Send:", capture.Writes()[0]);
    EXPECT_EQ("    80 FC 02 00 04                                    : .....\r\n", capture.Writes()[1]);
}

TEST(LogLengthOnly, WritesTheLabelAndTheLengthButNoByte)
{
    CLogCapture capture;
    keydev::LogLengthOnly(GetDebugLog(), "Recv:", 130);
    ASSERT_EQ(2u, capture.Writes().size());
    EXPECT_EQ("Recv:", capture.Writes()[0]);
    EXPECT_EQ("    (130 bytes not shown)\r\n", capture.Writes()[1]);
}

TEST(LogPrintf, PrefixesEachLineByLevel)
{
    CDebugLog log;
    // Declared after the log it is given, so it is destroyed before that log.
    CLogCapture capture(true, &log);
    // Set once, yet expected only in the error line. It has to survive the earlier prints and the
    // level changes.
    log.SetSource("scsi.cpp", 42);
    const std::string prefix = ThreadPrefix();
    const struct {
        int32_t level;
        std::string line;
    } cases[] = {
        {4096, prefix + "open 7\n"}, // the level of a new log
        {keydev::kLogLevelPlain, prefix + "open 7\n"},
        {keydev::kLogLevelWarning, prefix + "WRN: open 7\n"},
        {keydev::kLogLevelError, prefix + "scsi.cpp(42) ERR: open 7\n"},
    };
    for (const auto& c : cases) {
        // The first row tests the level a new log starts with, so SetLevel is skipped there. That
        // row must stay first, because later rows change the level.
        if (c.level != 4096)
            log.SetLevel(c.level);
        EXPECT_EQ(0, keydev::LogPrintf(&log, "open %d\n", 7));
        ASSERT_FALSE(capture.Writes().empty());
        EXPECT_EQ(c.line, capture.Writes().back()) << "level " << c.level;
    }
    // Four calls give four writes, so prefix and text go out together in one write.
    EXPECT_EQ(4u, capture.Writes().size());
}

TEST(LogPrintf, CutsALongLineToTheBufferAndWritesNothingForAnEmptyFormat)
{
    CDebugLog log;
    CLogCapture capture(true, &log);
    log.SetLevel(keydev::kLogLevelPlain);
    const std::string longText(2000, 'x');
    keydev::LogPrintf(&log, "%s|%s", longText.c_str(), "tail");
    ASSERT_EQ(1u, capture.Writes().size());
    const std::string& line = capture.Writes()[0];
    // The prefix counts toward the limit: prefix and as many x characters as fit add up to one
    // less than the buffer size.
    EXPECT_EQ(keydev::kLogLineSize - 1, line.size());
    EXPECT_EQ(ThreadPrefix(), line.substr(0, ThreadPrefix().size()));
    EXPECT_EQ(std::string::npos, line.find("tail"));

    keydev::LogPrintf(&log, "%s", ""); // an empty result still writes the prefix
    EXPECT_EQ(2u, capture.Writes().size());
    // Through a pointer, which carries no format checking, to pass odd formats.
    int (*printf)(CDebugLog*, const char*, ...) = keydev::LogPrintf;
    // Unlike the empty result above, an empty or null format writes not even the prefix, and
    // neither does a null log. The count therefore stays at 2.
    printf(&log, "");
    printf(&log, nullptr);
    keydev::LogPrintf(nullptr, "x");
    EXPECT_EQ(2u, capture.Writes().size());
}

// Setting a level does not turn output on. The single write at the end also shows that nothing
// from the silent phase was kept back and delivered later.
TEST(DebugLog, SwitchOffWritesNothingAnywhere)
{
    CLogCapture capture(false);
    CDebugLog* log = GetDebugLog();
    log->SetLevel(keydev::kLogLevelPlain);
    const auto bytes = FromHex("01 02 03");
    keydev::LogPrintf(log, "a line %d\n", 1);
    keydev::LogWrite(log, "raw text");
    keydev::LogHexDump(log, "Send:", bytes.data(), 3);
    keydev::LogLengthOnly(log, "Recv:", 3);
    EXPECT_TRUE(capture.Writes().empty());

    log->SetDebugOutput(true); // an explicit call turns it on
    keydev::LogWrite(log, "raw text");
    EXPECT_EQ(1u, capture.Writes().size());
}

TEST(DebugLog, ThreadsLoggingAtOnceKeepEveryLineWholeAndEveryDumpBehindItsLabel)
{
    CLogCapture capture;
    CDebugLog* log = GetDebugLog();
    log->SetLevel(keydev::kLogLevelPlain);
    const int kThreads = 8;
    const int kLines = 200;
    const std::string payload(150, 'p');
    // Sized before the threads start, so each worker stores into its own element and the vector
    // never reallocates under them.
    std::vector<std::string> prefixes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The loop variable is captured by value because it changes while the workers run.
        // Everything else is captured by reference and has to live until the joins.
        threads.emplace_back([&, t] {
            prefixes[t] = ThreadPrefix();
            const std::vector<uint8_t> bytes(20, static_cast<uint8_t>(t));
            const std::string label = "T" + std::to_string(t) + ":";
            for (int i = 0; i < kLines; ++i) {
                keydev::LogPrintf(log, "worker %d line %d %s\n", t, i, payload.c_str());
                keydev::LogHexDump(log, label.c_str(), bytes.data(), 20);
            }
        });
    }
    for (std::thread& th : threads)
        th.join();

    const std::vector<std::string>& writes = capture.Writes();
    // Each round makes three writes, one line plus a label and its dump: 8 * 200 * 3 = 4800.
    ASSERT_EQ(static_cast<size_t>(kThreads * kLines * 3), writes.size());
    std::map<int, int> nextLine;
    for (size_t k = 0; k < writes.size(); ++k) {
        const std::string& w = writes[k];
        // Labels start with 'T' and printed lines with the thread prefix, so the first character
        // tells them apart. The write right after a label must be the dump of that same thread's
        // byte value; another thread's write in between would fail here.
        if (w[0] == 'T') {
            const int t = std::stoi(w.substr(1));
            ASSERT_LT(k + 1, writes.size());
            const std::vector<uint8_t> bytes(20, static_cast<uint8_t>(t));
            EXPECT_EQ(keydev::HexDumpLines(bytes.data(), 20), writes[k + 1]) << "dump of " << w;
            ++k;
            continue;
        }
        const size_t at = w.find("worker ");
        ASSERT_NE(std::string::npos, at) << w;
        const int t = std::stoi(w.substr(at + 7));
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // Counts per thread, starting from the map's default of zero. Threads may interleave
        // freely, but each one's lines must appear in the order it wrote them.
        const int i = nextLine[t]++;
        EXPECT_EQ(prefixes[t] + "worker " + std::to_string(t) + " line " + std::to_string(i) + " " + payload +
                      "\n",
                  w);
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(kLines, nextLine[t]);
}

} // namespace
