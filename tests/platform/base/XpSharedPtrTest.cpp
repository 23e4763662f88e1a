/*
 * Checks the owner counting of XpSharedPtr through copies, assignments, casts and concurrent use.
 * The test types report their construction and destruction to two global counters, which the
 * fixture zeroes before each test, so a leak or a double delete shows up as a wrong number.
 */
#include "platform/base/XpSharedPtr.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Atomic because the last owner may go away on a worker thread, which then runs the destructor.
std::atomic<int> g_alive{0};
std::atomic<int> g_deleted{0};

struct Base
{
    Base() { ++g_alive; }
    // Virtual so that a Volume held as a Base is destroyed properly, and so that Base can be the
    // source of a dynamic cast.
    virtual ~Base()
    {
        --g_alive;
        ++g_deleted;
    }
};
struct Volume : Base
{
    int serial = 7;
};
struct Other : Base
{
};

class XpSharedPtrTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_alive = 0;
        g_deleted = 0;
    }
};

TEST_F(XpSharedPtrTest, DefaultIsEmptyWithItsOwnCounter)
{
    XpSharedPtr<Base> p;
    EXPECT_TRUE(p.IsNull());
    // An empty pointer counts itself: 1, not 0.
    EXPECT_EQ(p.UseCount(), 1);
    EXPECT_EQ(p, nullptr);
}

TEST_F(XpSharedPtrTest, SelfAssignmentKeepsObjectAndCount)
{
    XpSharedPtr<Base> p(new Base);
    XpSharedPtr<Base> q = p;
    // The reference makes the next line a true self-assignment; `p = q` then joins two pointers
    // that already share the object. Neither may move the count from 2.
    XpSharedPtr<Base>& self = p;
    p = self;
    p = q;
    EXPECT_EQ(p.UseCount(), 2);
    EXPECT_EQ(g_alive.load(), 1);
}

TEST_F(XpSharedPtrTest, LastOwnerDeletesOnce)
{
    {
        XpSharedPtr<Base> p(new Volume);
        XpSharedPtr<Base> q(p);
        XpSharedPtr<Base> r;
        // r must give up its own empty counter and join the shared one, making three owners.
        r = q;
        EXPECT_EQ(p.UseCount(), 3);
    }
    EXPECT_EQ(g_alive.load(), 0);
    EXPECT_EQ(g_deleted.load(), 1);
}

TEST_F(XpSharedPtrTest, ResetReleasesAndEmpties)
{
    XpSharedPtr<Base> p(new Base);
    p.Reset();
    EXPECT_TRUE(p.IsNull());
    EXPECT_EQ(g_deleted.load(), 1);
}

TEST_F(XpSharedPtrTest, CastsShareTheCounter)
{
    XpSharedPtr<Base> base(new Volume);
    XpSharedPtr<Volume> volume = XpDynamicPointerCast<Volume>(base);
    ASSERT_FALSE(volume.IsNull());
    EXPECT_EQ(volume->serial, 7);
    EXPECT_EQ(base.UseCount(), 2);
    XpSharedPtr<Base> back = XpStaticPointerCast<Base>(volume);
    EXPECT_EQ(base.UseCount(), 3);
}

TEST_F(XpSharedPtrTest, FailedDynamicCastIsIndependent)
{
    // Other and Volume are siblings, so the cast fails. The inner scope then destroys the null
    // result, which must not lower the count of base.
    XpSharedPtr<Base> base(new Other);
    {
        XpSharedPtr<Volume> volume = XpDynamicPointerCast<Volume>(base);
        EXPECT_TRUE(volume.IsNull());
        EXPECT_EQ(volume.UseCount(), 1);
        EXPECT_EQ(base.UseCount(), 1);
    }
    EXPECT_EQ(base.UseCount(), 1);
    EXPECT_EQ(g_alive.load(), 1);
}

TEST_F(XpSharedPtrTest, CopiesFromManyThreadsDeleteExactlyOnce)
{
    for (int round = 0; round < 20; ++round) {
        XpSharedPtr<Base> shared(new Volume);
        std::vector<std::thread> threads;
        // Each lambda gets its copy on this thread, before Reset below, so the object outlives the
        // loop however late a thread starts.
        for (int t = 0; t < 16; ++t)
            threads.emplace_back([copy = shared]() mutable {
                for (int i = 0; i < 2000; ++i) {
                    XpSharedPtr<Base> a = copy;
                    XpSharedPtr<Base> b;
                    b = a;
                    a = b;
                }
            });
        shared.Reset(); // the threads now hold the last owners
        for (auto& t : threads)
            t.join();
    }
    EXPECT_EQ(g_alive.load(), 0);
    // One Volume per round, 20 rounds.
    EXPECT_EQ(g_deleted.load(), 20);
}

} // namespace
