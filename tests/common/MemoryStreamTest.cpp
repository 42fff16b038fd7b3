#include "common/MemoryStream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MemoryStream, AppendsEachWriteAtTheEnd) {
    MemoryStream s;
    s.Write("hello ");
    s.Write("");
    s.Write(std::string_view("there\0friend", 12));
    EXPECT_EQ(s.View(), std::string_view("hello there\0friend", 18));
    EXPECT_EQ(s.Size(), 18u);
}

TEST(MemoryStream, KeepsItsBytesAcrossManyGrowths) {
    MemoryStream s;
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        const std::string chunk =
            std::to_string(i) + std::string(i % 300, static_cast<char>('a' + i % 26));
        s.Write(chunk);
        expected += chunk;
    }
    EXPECT_EQ(s.View(), expected);
}

TEST(MemoryStream, MovesOwnershipOfItsBytes) {
    MemoryStream a;
    a.Write("payload");
    MemoryStream b(std::move(a));
    EXPECT_EQ(b.View(), "payload");
    EXPECT_EQ(a.Size(), 0u);
    a = std::move(b);
    EXPECT_EQ(a.View(), "payload");
}

}  // namespace

namespace {

TEST(MemoryStream, ThatCannotGrowFailsWithTheOutOfMemoryMessage) {
    MemoryStream s;
    s.Write("kept");
    for (std::uint64_t size : {std::uint64_t{1} << 50, std::uint64_t{1} << 63}) {
        try {
            s.Reserve(size);
            ADD_FAILURE() << "reserved " << size;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Out of memory while expanding memory stream");
        }
    }
    EXPECT_EQ(s.View(), "kept");
}

}  // namespace
