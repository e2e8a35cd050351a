// Entry and exit lines of the function trace: nesting, names, the kept last error, and
// the depth counter under several threads.
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "keydev/FuncTrace.h"

using keydev::CFuncTrace;

namespace {

// The caller passes the indent as literal blanks rather than a depth, so each test states the
// width it expects and does not repeat the trace's own calculation.
std::string TraceLine(const std::string& indent, const char* arrow, const std::string& name)
{
    std::string prefix = ThreadPrefix();
    return prefix + "FUNC " + indent + arrow + " " + name + "()\n";
}

// The indent is four blanks for each level below the first, and the level stops at 4. Six live
// traces therefore have levels 1, 2, 3, 4, 4, 4 and indents of 0, 4, 8, 12, 12, 12 blanks, while
// the shared counter goes on to 6.
TEST(FuncTrace, SixNestedTracesIndentUpToTwelveBlanksAndExitInMirrorOrder)
{
    CLogCapture capture;
    const char* names[] = {"EnumDevice", "Scan", "Open", "Transmit", "SendToCOS", "Inner"};
    const char* indents[] = {"", "    ", "        ", "            ", "            ", "            "};
    {
        // Traces held by pointer can be ended one at a time from the back, which fixes the exit
        // order with the innermost first.
        std::vector<std::unique_ptr<CFuncTrace>> traces;
        for (const char* name : names)
            traces.emplace_back(new CFuncTrace(name));
        EXPECT_EQ(6, keydev::g_traceDepth);
        EXPECT_EQ(4, traces.back()->Depth());
        while (!traces.empty())
            traces.pop_back();
    }
    EXPECT_EQ(0, keydev::g_traceDepth);

    const std::vector<std::string>& writes = capture.Writes();
    ASSERT_EQ(12u, writes.size());
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(TraceLine(indents[i], "->", names[i]), writes[i]);
        // The exits follow the six entries in reverse, so writes[6] belongs to "Inner" and
        // writes[11] to "EnumDevice".
        EXPECT_EQ(TraceLine(indents[5 - i], "<-", names[5 - i]), writes[6 + i]);
    }
}

TEST(FuncTrace, MissingNameIsNamedAndALongNameIsCut)
{
    CLogCapture capture;
    {
        CFuncTrace trace("");
    }
    {
        CFuncTrace trace(nullptr);
    }
    const std::string longName(200, 'n');
    {
        CFuncTrace trace(longName.c_str());
    }
    const std::vector<std::string>& writes = capture.Writes();
    ASSERT_EQ(6u, writes.size());
    // Each trace ends before the next begins, so even writes are entries, odd ones are exits, and
    // none is indented.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(TraceLine("", i % 2 ? "<-" : "->", "Function_Name_Not_Define"), writes[i]);
    EXPECT_EQ(TraceLine("", "->", std::string(127, 'n')), writes[4]);
    EXPECT_EQ(TraceLine("", "<-", std::string(127, 'n')), writes[5]);
}

TEST(FuncTrace, ExitKeepsTheLastErrorThatTheTracedCodeSet)
{
    CLogCapture capture;
    capture.ClobberLastError(0xDEAD); // as if writing the exit line changed it
    {
        CFuncTrace trace("ConnectDevice");
        // The code is set inside the scope because the trace's destructor writes the exit line at
        // the closing brace, before the check below.
        keydev::port::SetLastErrorCode(1234);
    }
    EXPECT_EQ(1234u, keydev::port::LastErrorCode());
    EXPECT_EQ(2u, capture.Writes().size());
}

TEST(FuncTrace, NestedFlagTakesTheNextDepthAndLeavesTheCounter)
{
    CLogCapture capture;
    CFuncTrace outer("Outer");
    {
        CFuncTrace nested("Nested", true);
        EXPECT_EQ(2, nested.Depth());
        EXPECT_EQ(1, keydev::g_traceDepth);
    }
    EXPECT_EQ(1, keydev::g_traceDepth);
    // The outer trace is still alive here, so the last line written is the exit of the nested one.
    EXPECT_EQ(TraceLine("    ", "<-", "Nested"), capture.Writes().back());
}

TEST(FuncTrace, DepthCounterReturnsToZeroAfterTracesOnManyThreads)
{
    CLogCapture capture(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                CFuncTrace a("A");
                CFuncTrace b("B");
                // Other threads move the shared counter too, so only bounds hold: this thread's
                // own two traces give at least 2, and the cap gives the upper end.
                EXPECT_GE(b.Depth(), 2);
                EXPECT_LE(b.Depth(), keydev::kTraceMaxDepth);
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(0, keydev::g_traceDepth);
}

} // namespace
