// The hand-over of a worker's lines to the GUI thread: whole lines, in
// order, none lost or taken twice, and a flush asked once per batch.
#include "common/core/LineQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

TEST(LineQueue, WorkerLinesArriveWholeAndInOrder)
{
    sd::LineQueue output;
    constexpr int kLines = 20000;
    int arms = 0;
    std::string received;
    std::thread worker([&] {
        for (int i = 0; i < kLines; ++i)
            if (output.Push("line " + std::to_string(i)))
                __atomic_add_fetch(&arms, 1, __ATOMIC_RELAXED);
    });
    // The GUI side takes while the worker appends.
    while (output.PushedCount() < static_cast<size_t>(kLines))
        received += output.TakeText();
    worker.join();
    received += output.TakeText();

    std::string expected;
    for (int i = 0; i < kLines; ++i)
        expected += "line " + std::to_string(i) + "\r\n";
    EXPECT_EQ(received, expected);
    EXPECT_EQ(output.PushedCount(), static_cast<size_t>(kLines));
    EXPECT_GE(__atomic_load_n(&arms, __ATOMIC_RELAXED), 1);
    EXPECT_TRUE(output.TakeText().empty());
    output.Clear();
    EXPECT_EQ(output.PushedCount(), 0u);
    EXPECT_TRUE(output.Push("x"));
    EXPECT_FALSE(output.Push("y"));
}
