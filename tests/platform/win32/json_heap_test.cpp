// The JSON library's private heaps: blocks made on one thread are resized
// and freed on another, resizing keeps the contents, counts that overflow
// give no block, and the formatted and copied texts come from the same
// heaps (the library frees them with the same call).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/win32/JsonHeap.h"

namespace {

char* Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* out = nullptr;
    const int length = JsonHeap_Vasprintf(&out, format, args);
    va_end(args);
    EXPECT_EQ(length, out ? static_cast<int>(std::strlen(out)) : -1);
    return out;
}

TEST(JsonHeap, BlocksGoBackToTheirHeapFromAnyThread) {
    std::vector<char*> made;
    std::thread maker([&] {
        for (int i = 0; i < 1000; ++i) {
            char* block = static_cast<char*>(JsonHeap_Malloc(16 + i));
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
            std::memset(block, i & 0x7F, 16 + i);
            made.push_back(block);
        }
    });
    maker.join();
    for (size_t i = 0; i < made.size(); ++i) {
        char* grown = static_cast<char*>(JsonHeap_Realloc(made[i], 4096 + i));
        ASSERT_NE(grown, nullptr);
        for (size_t k = 0; k < 16 + i; ++k) ASSERT_EQ(grown[k], static_cast<char>(i & 0x7F));
        made[i] = grown;
    }
    std::thread freer([&] {
        for (char* block : made) JsonHeap_Free(block);
    });
    freer.join();
    JsonHeap_Free(nullptr);
    EXPECT_EQ(JsonHeap_Realloc(JsonHeap_Malloc(8), 0), nullptr);
}

TEST(JsonHeap, ZeroedBlocksAndSizesThatDoNotFit) {
    auto* zeroed = static_cast<unsigned char*>(JsonHeap_Calloc(100, 8));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 800; ++i) ASSERT_EQ(zeroed[i], 0);
    JsonHeap_Free(zeroed);
    EXPECT_EQ(JsonHeap_Calloc(SIZE_MAX / 2, 4), nullptr);
    EXPECT_EQ(JsonHeap_Malloc(SIZE_MAX - 4), nullptr);
    void* block = JsonHeap_Malloc(4);
    EXPECT_EQ(JsonHeap_Realloc(block, SIZE_MAX - 4), nullptr);
    JsonHeap_Free(block);
}

TEST(JsonHeap, FormattedAndCopiedTexts) {
    char* text = Format("%s=%d %.2f", "n", 42, 1.5);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "n=42 1.50");
    char* copy = JsonHeap_Strdup(text);
    JsonHeap_Free(text);
    EXPECT_STREQ(copy, "n=42 1.50");
    JsonHeap_Free(copy);
    char* empty = Format("%s", "");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    JsonHeap_Free(empty);
}

}  // namespace
