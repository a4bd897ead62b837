// The per-address limits: log lines one client can cause, and the delays
// after failed logons, on a manual clock.
#include <gtest/gtest.h>

#include <optional>

#include "web/client_limits.h"
#include "web_test_env.h"

namespace twrv::web {
namespace {

using testing::WebFixture;

class ClientLimitsTest : public WebFixture {
protected:
    void Advance(uint64_t seconds) { clock_->SetUptime(clock_->UptimeSeconds() + seconds); }
    size_t Count(const std::string& text) const {
        const std::string log = LogText();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    // One failed password check from address; false when it was refused.
    static bool Fail(const std::string& address) {
        LogonAttempt a(address);
        return a.Allowed();
    }
};

TEST_F(ClientLimitsTest, LogLinesAreLimitedPerAddressAndWindow) {
    int allowed = 0;
    for (int i = 0; i < kClientLogBurst + 5; ++i) allowed += ClientLogAllowed("10.0.0.1") ? 1 : 0;
    EXPECT_EQ(allowed, kClientLogBurst);
    EXPECT_EQ(Count("Too many log lines are caused by the client at IP address 10.0.0.1; further "
                    "lines are held back for up to 60 seconds"),
              1u);
    EXPECT_TRUE(ClientLogAllowed("10.0.0.2"));  // another address has its own budget

    Advance(kClientLogWindowSeconds - 1);
    EXPECT_FALSE(ClientLogAllowed("10.0.0.1"));
    Advance(1);
    EXPECT_TRUE(ClientLogAllowed("10.0.0.1"));
    EXPECT_EQ(Count("6 log lines caused by the client at IP address 10.0.0.1 were held back"), 1u);
}

TEST_F(ClientLimitsTest, AFullLogTableSharesOneBudget) {
    for (size_t i = 0; i < kClientLogTableSize; ++i)
        ASSERT_TRUE(ClientLogAllowed("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256)));
    // Every further address shares one budget while the table is busy ...
    int allowed = 0;
    for (int i = 0; i < 3 * kClientLogBurst; ++i)
        allowed += ClientLogAllowed("192.168.0." + std::to_string(i)) ? 1 : 0;
    EXPECT_EQ(allowed, kClientLogBurst);
    EXPECT_EQ(Count("caused by the clients at other addresses"), 1u);
    // ... and gets its own once the old windows are over.
    Advance(kClientLogWindowSeconds);
    EXPECT_TRUE(ClientLogAllowed("192.168.0.1"));
    EXPECT_TRUE(ClientLogAllowed("192.168.0.1"));
}

TEST_F(ClientLimitsTest, FailedLogonsDelayTheNextAttemptOfThatAddress) {
    const std::string a = "10.0.0.1";
    // The delay doubles after each failure up to its cap.
    for (uint64_t delay : {2, 4, 8, 16, 32, 60, 60}) {
        ASSERT_TRUE(Fail(a)) << delay;
        Advance(delay - 1);
        LogonAttempt early(a);
        EXPECT_FALSE(early.Allowed()) << delay;
        EXPECT_EQ(early.WaitSeconds(), 1u) << delay;
        Advance(1);
    }
    // Another address is not held up.
    EXPECT_TRUE(Fail("10.0.0.2"));
    // A success clears the address.
    {
        LogonAttempt ok(a);
        ASSERT_TRUE(ok.Allowed());
        ok.Succeeded();
    }
    EXPECT_TRUE(Fail(a));
    Advance(2);
    EXPECT_TRUE(Fail(a));
    Advance(4);
    // A long quiet spell forgets the failures: the next delay is the first.
    Advance(kLogonForgetSeconds);
    EXPECT_TRUE(Fail(a));
    Advance(2);
    EXPECT_TRUE(LogonAttempt(a).Allowed());
}

TEST_F(ClientLimitsTest, OneCheckAtATimePerAddress) {
    std::optional<LogonAttempt> first(std::in_place, "10.0.0.1");
    ASSERT_TRUE(first->Allowed());
    LogonAttempt second("10.0.0.1");
    EXPECT_FALSE(second.Allowed());
    EXPECT_EQ(second.WaitSeconds(), 0u);
    EXPECT_TRUE(LogonAttempt("10.0.0.3").Allowed());
    first.reset();  // a failure
    EXPECT_FALSE(LogonAttempt("10.0.0.1").Allowed());
}

TEST_F(ClientLimitsTest, AFullLogonTableLocksNobodyOut) {
    for (size_t i = 0; i < kLogonTableSize + 50; ++i)
        ASSERT_TRUE(Fail("10.2." + std::to_string(i / 256) + "." + std::to_string(i % 256)));
    EXPECT_TRUE(LogonAttempt("192.168.1.1").Allowed());
}

TEST_F(ClientLimitsTest, TheLogonNoticeNamesTheFailureOnceAndTheWait) {
    const std::string a = "10.0.0.1";
    EXPECT_EQ(TakeLogonNotice(a), "");
    ASSERT_TRUE(Fail(a));
    EXPECT_EQ(TakeLogonNotice(a), "The password was not accepted. Please try again.");
    EXPECT_EQ(TakeLogonNotice(a), "");
    EXPECT_EQ(TakeLogonNotice("10.0.0.2"), "");
    Advance(2);
    ASSERT_TRUE(Fail(a));
    Advance(4);
    ASSERT_TRUE(Fail(a));  // the third failure in a row: 8 seconds
    Advance(3);
    EXPECT_EQ(TakeLogonNotice(a),
              "The password was not accepted. Please try again. After repeated failures, the "
              "next logon from this address is accepted in 5 seconds.");
}

}  // namespace
}  // namespace twrv::web
