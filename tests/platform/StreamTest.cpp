/*
 * Drives a memory stream and a file stream through their public calls. Reads stop short at the
 * end, and writes past the end grow the memory stream. Failed opens and creates raise their own
 * exception types, and a memory stream's load and save raise the same ones.
 */
#include "platform/core/Stream.h"
#include "platform/core/Exception.h"

#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

TEST(Stream, MemoryStreamReadsWritesAndSeeks)
{
    TMemoryStream s;
    s.WriteBuffer("hello");
    EXPECT_EQ(s.Position(), 5);
    s.SetPosition(8); // writing past the end fills the gap with zeros
    s.WriteBuffer("!");
    EXPECT_EQ(s.Bytes(), std::string("hello\0\0\0!", 9));
    s.SetPosition(1);
    char buf[4] = {};
    EXPECT_EQ(s.Read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "ell");
    // The size is 9 here, so seeking -2 from the end returns 7. A read of 4 then gets only the 2
    // bytes left, and the next read gets 0.
    EXPECT_EQ(s.Seek(-2, TSeekOrigin::soEnd), 7);
    EXPECT_EQ(s.Read(buf, 4), 2);
    EXPECT_EQ(s.Read(buf, 4), 0);
    // Shrinking to 2 also pulls the position back from 9 to the new end. Read would return 0
    // there, but ReadBuffer needs every byte asked for and throws.
    s.SetSize(2);
    EXPECT_EQ(s.Bytes(), "he");
    EXPECT_EQ(s.Position(), 2);
    EXPECT_THROW(s.ReadBuffer(buf, 1), EReadError);

    TMemoryStream copy;
    copy.WriteBuffer("x");
    // With a count of 0, CopyFrom copies all of the source from its start, even though the
    // source's position is at its end. Here it returns 2 and appends after the "x" already
    // written.
    EXPECT_EQ(copy.CopyFrom(s, 0), 2);
    EXPECT_EQ(copy.Bytes(), "xhe");
}

TEST(Stream, FileStreamAndMemoryFiles)
{
    sd::test::TempDir dir;
    const std::string path = dir / "data.bin";
    {
        TFileStream f(path, fmCreate);
        f.WriteBuffer(std::string("abc\0def", 7));
        EXPECT_EQ(f.Size(), 7);
    }
    TMemoryStream m;
    m.LoadFromFile(path);
    EXPECT_EQ(m.Bytes(), std::string("abc\0def", 7));
    {
        TFileStream f(path, fmOpenRead | fmShareDenyWrite);
        f.SetPosition(4);
        char buf[8];
        EXPECT_EQ(f.Read(buf, 8), 3);
        EXPECT_EQ(std::string(buf, 3), "def");
    }
    m.Bytes() = "new";
    m.SaveToFile(path);
    EXPECT_EQ(sd::test::ReadAll(path), "new");

    // A missing file opened for reading gives EFOpenError. Creating a file in a folder that does
    // not exist gives EFCreateError.
    EXPECT_THROW(TFileStream(dir / "missing", fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(dir / "no/such/file", fmCreate), EFCreateError);
    EXPECT_THROW(m.LoadFromFile(dir / "missing"), EFOpenError);
    EXPECT_THROW(m.SaveToFile(dir / "no/such/file"), EFCreateError);
}
