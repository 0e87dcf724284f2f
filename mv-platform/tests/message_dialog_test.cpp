/*
 * Checks that StreamMessageDialog writes an error as "caption: text" plus one newline, keeping the
 * newlines inside the text.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "mv/platform/message_dialog.hpp"
#include "temp_dir.hpp"

namespace mv::platform {
namespace {

TEST(StreamMessageDialog, WritesCaptionAndTextAsOneLine) {
    testing::TempDir dir;
    std::FILE* out = std::fopen((dir / "err").string().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    StreamMessageDialog(out).show_error("Marvolt", "Something went wrong.\n\nDetails follow.");
    // Closing flushes what was buffered before the file is read back.
    std::fclose(out);
    EXPECT_EQ(testing::read_text(dir / "err"), "Marvolt: Something went wrong.\n\nDetails follow.\n");
}

}  // namespace
}  // namespace mv::platform
