// The encode tool as the viewer's decoder tests run it: frames on standard input, length-prefixed
// samples on standard output, nothing else there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct ToolRun {
    int status;
    std::vector<uint8_t> out;
};

ToolRun runTool(const std::string& options, const std::string& input) {
    char inPath[] = "/tmp/wt-yvs-tool-in-XXXXXX";
    char outPath[] = "/tmp/wt-yvs-tool-out-XXXXXX";
    const int inFd = mkstemp(inPath), outFd = mkstemp(outPath);
    EXPECT_GE(inFd, 0);
    EXPECT_GE(outFd, 0);
    EXPECT_EQ(write(inFd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(inFd);
    close(outFd);
    const std::string command = std::string(YVS_ENCODE_TOOL) + " " + options + " < " + inPath + " > " + outPath +
                                " 2>/dev/null";
    ToolRun run{std::system(command.c_str()), {}};
    if (FILE* f = std::fopen(outPath, "rb")) {
        for (int c; (c = std::fgetc(f)) != EOF;)
            run.out.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    unlink(inPath);
    unlink(outPath);
    return run;
}

std::string redFrame(const std::string& header) {
    std::string frame = header + "\n";
    for (int i = 0; i < 64; ++i)
        frame += std::string("\x00\x00\xFF\xFF", 4);
    return frame;
}

TEST(VKPYVSEncodeToolTest, LengthPrefixedSamples) {
    const std::string input =
        redFrame("FRAME 8 8 0 0") + redFrame("FRAME 8 8 0.1 1 0 0 8 8") + redFrame("FRAME 8 8 0.2 0");
    const ToolRun run = runTool("--level 5 --mode 0 --cache on", input);
    EXPECT_EQ(run.status, 0);
    // The first frame has no rectangles and gives no sample; then the solid red frame and an empty one.
    const std::vector<uint8_t> expected = {0, 0, 0, 17, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x41, 0x25,
                                           0xFE, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 4, 0x10, 0, 0, 0};
    EXPECT_EQ(run.out, expected);
}

// A MODE line between frames switches the quality mode: the next frame carries factor 1 and the
// cache-reset flag (0x60 0x80) and sends the red tile again at level 9's budget of 64.
TEST(VKPYVSEncodeToolTest, ModeLineSwitchesTheNextFrame) {
    const std::string input = redFrame("FRAME 8 8 0 1 0 0 8 8") + "MODE 1\n" + redFrame("FRAME 8 8 0.1 0");
    const ToolRun run = runTool("--level 5", input);
    EXPECT_EQ(run.status, 0);
    const std::vector<uint8_t> expected = {
        0, 0, 0, 17, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x41, 0x25, 0xFE, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
        0, 0, 0, 17, 0x60, 0x80, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x47, 0xE5, 0xFE, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(run.out, expected);
}

TEST(VKPYVSEncodeToolTest, BadInputAndOptions) {
    struct Row {
        const char* name;
        std::string options, input;
        int exitCode;
    };
    const Row rows[] = {
        {"unknown option", "--fast", "", 2},
        {"level out of range", "--level 10", "", 2},
        {"not a frame line", "", "FRAM 8 8 0 0\n", 1},
        {"mode out of range", "", "MODE 2\n", 1},
        {"size 0", "", "FRAME 0 8 0 0\n", 1},
        {"pixels cut short", "", "FRAME 8 8 0 1 0 0 8 8\nabc", 1},
        {"rectangle fields missing", "", "FRAME 8 8 0 2 0 0 8 8\n", 1},
        {"empty input", "", "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ToolRun run = runTool(row.options, row.input);
        ASSERT_TRUE(WIFEXITED(run.status));
        EXPECT_EQ(WEXITSTATUS(run.status), row.exitCode);
        EXPECT_TRUE(run.out.empty());
    }
}

}  // namespace
