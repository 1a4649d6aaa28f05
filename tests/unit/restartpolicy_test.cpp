#include "restartpolicy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint64_t second = 1000;

RestartPolicy policy(RestartMode mode) {
    RestartPolicy p;
    p.mode = mode;
    return p;
}

const char* name(ChildEndAction action) {
    switch (action) {
        case ChildEndAction::End: return "end";
        case ChildEndAction::Restart: return "restart";
        case ChildEndAction::GiveUp: return "give up";
    }
    return "?";
}

TEST(DecideRestart, TheModeTheExitCodeAndAStopRequestDecide) {
    struct Case {
        RestartMode mode;
        uint32_t exitCode;
        bool stopRequested;
        ChildEndAction action;
    };
    const Case cases[] = {
        {RestartMode::Never, 3, false, ChildEndAction::End},
        {RestartMode::Never, 0, false, ChildEndAction::End},
        {RestartMode::OnFailure, 3, false, ChildEndAction::Restart},
        {RestartMode::OnFailure, 0, false, ChildEndAction::End},
        {RestartMode::OnFailure, 3, true, ChildEndAction::End},
        {RestartMode::Always, 0, false, ChildEndAction::Restart},
        {RestartMode::Always, 0xC0000005, false, ChildEndAction::Restart},
        {RestartMode::Always, 0, true, ChildEndAction::End},
    };
    for (const Case& c : cases) {
        RestartPolicy p = policy(c.mode);
        RestartHistory history(p);
        RestartDecision d = decideRestart(p, history, c.exitCode, c.stopRequested, 5 * second, 100 * second);
        EXPECT_STREQ(name(d.action), name(c.action))
            << "mode " << static_cast<int>(c.mode) << ", exit " << c.exitCode << ", stop " << c.stopRequested;
        // Only a restart counts as one.
        EXPECT_EQ(history.restarts.size(), c.action == ChildEndAction::Restart ? 1u : 0u);
    }
}

// Children that fail at once, one after the other: the delays the service waits.
std::vector<uint64_t> delays(RestartPolicy p, int failures, uint64_t ranMs = 100) {
    RestartHistory history(p);
    std::vector<uint64_t> out;
    uint64_t now = 1000 * second;
    for (int i = 0; i < failures; ++i) {
        RestartDecision d = decideRestart(p, history, 3, false, ranMs, now);
        if (d.action != ChildEndAction::Restart) break;
        out.push_back(d.delayMs / second);
        now += d.delayMs + ranMs;
    }
    return out;
}

TEST(DecideRestart, TheDelayDoublesUpToItsMaximum) {
    RestartPolicy p = policy(RestartMode::OnFailure);
    p.limit = 100;
    p.delayMs = 1 * second;
    p.delayMaxMs = 20 * second;
    EXPECT_EQ(delays(p, 7), (std::vector<uint64_t>{1, 2, 4, 8, 16, 20, 20}));
    p.delayMs = 3 * second;
    p.delayMaxMs = 10 * second;
    EXPECT_EQ(delays(p, 4), (std::vector<uint64_t>{3, 6, 10, 10}));
    // A first delay above the maximum is held to it; no delay stays none.
    p.delayMs = 90 * second;
    p.delayMaxMs = 60 * second;
    EXPECT_EQ(delays(p, 2), (std::vector<uint64_t>{60, 60}));
    p.delayMs = 0;
    EXPECT_EQ(delays(p, 3), (std::vector<uint64_t>{0, 0, 0}));
    // The defaults: 1 s doubling up to 60 s, five restarts.
    EXPECT_EQ(delays(policy(RestartMode::Always), 6), (std::vector<uint64_t>{1, 2, 4, 8, 16}));
}

TEST(DecideRestart, AChildThatRanLongEnoughStartsTheDelayOver) {
    RestartPolicy p = policy(RestartMode::OnFailure);
    p.limit = 100;
    p.resetMs = 60 * second;
    RestartHistory history(p);
    uint64_t now = 0;
    auto next = [&](uint64_t ranMs) {
        now += ranMs;
        RestartDecision d = decideRestart(p, history, 1, false, ranMs, now);
        now += d.delayMs;
        return d.delayMs / second;
    };
    EXPECT_EQ(next(1 * second), 1u);
    EXPECT_EQ(next(1 * second), 2u);
    EXPECT_EQ(next(59 * second), 4u);  // just short of the reset
    EXPECT_EQ(next(60 * second), 1u);
    EXPECT_EQ(next(1 * second), 2u);
}

TEST(DecideRestart, MoreRestartsThanTheLimitWithinTheWindowGiveUp) {
    RestartPolicy p = policy(RestartMode::OnFailure);
    p.limit = 2;
    p.windowMs = 10 * second;
    p.delayMs = 0;
    RestartHistory history(p);
    struct Step {
        uint64_t at;
        ChildEndAction action;
        size_t restarts;
    };
    // Restarts at 0 s and 4 s; at 9 s a third would be one too many; at 10 s the first
    // has left the window.
    const Step steps[] = {
        {0, ChildEndAction::Restart, 1},
        {4, ChildEndAction::Restart, 2},
        {9, ChildEndAction::GiveUp, 2},
        {10, ChildEndAction::Restart, 2},
        {13, ChildEndAction::GiveUp, 2},
        {14, ChildEndAction::Restart, 2},
    };
    for (const Step& s : steps) {
        RestartDecision d = decideRestart(p, history, 3, false, 100, s.at * second);
        EXPECT_STREQ(name(d.action), name(s.action)) << "at " << s.at << " s";
        EXPECT_EQ(d.restarts, s.restarts) << "at " << s.at << " s";
    }
    // No restart allowed at all.
    p.limit = 0;
    RestartHistory none(p);
    EXPECT_STREQ(name(decideRestart(p, none, 3, false, 100, 0).action), "give up");
}

// --- What an exit code means ---------------------------------------------------------------

TEST(ExitCodeRules, TheStoredTextParsesIntoRulesAndRefusalsLeaveNone) {
    std::vector<ExitCodeRule> rules;
    ASSERT_EQ(parseExitCodeRules("10-19=success;3=stop;4294967295=restart", rules), nullptr);
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].low, 10u);
    EXPECT_EQ(rules[0].high, 19u);
    EXPECT_EQ(rules[2].low, 0xFFFFFFFFu);
    const char* refused[] = {"3", "3=", "=stop", "3=Stop", "3=stop;", "3=stop;;4=stop", "-1=stop", "4294967296=stop",
                             "19-10=stop", "07=stop", "1-=stop", "3=stop;1-5=restart"};
    for (const char* text : refused) {
        rules.push_back({});
        EXPECT_NE(parseExitCodeRules(text, rules), nullptr) << text;
        EXPECT_TRUE(rules.empty()) << text;
    }
    EXPECT_EQ(parseExitCodeRules("", rules), nullptr);
    EXPECT_TRUE(rules.empty());
}

TEST(ExitCodeRules, ACodeFindsItsRangeAndAnyOtherIsUnlisted) {
    std::vector<ExitCodeRule> rules;
    ASSERT_EQ(parseExitCodeRules("10-19=success;3=stop;0=restart", rules), nullptr);
    const std::pair<uint32_t, ExitCodeAction> cases[] = {
        {3, ExitCodeAction::Stop},       {10, ExitCodeAction::Success},  {19, ExitCodeAction::Success},
        {0, ExitCodeAction::Restart},    {9, ExitCodeAction::Unlisted},  {20, ExitCodeAction::Unlisted},
        {0xC0000005, ExitCodeAction::Unlisted},
    };
    for (const auto& [code, action] : cases) EXPECT_EQ(findExitCodeAction(rules, code), action) << code;
}

// "restart" overrides the mode (the limit still counts); "stop" and "success" end even
// with "always"; a stop request wins over every listing.
TEST(DecideRestart, AListedCodeDecidesBeforeTheMode) {
    struct Case {
        RestartMode mode;
        ExitCodeAction listed;
        bool stopRequested;
        ChildEndAction action;
    };
    const Case cases[] = {
        {RestartMode::Never, ExitCodeAction::Restart, false, ChildEndAction::Restart},
        {RestartMode::OnFailure, ExitCodeAction::Restart, false, ChildEndAction::Restart},
        {RestartMode::Always, ExitCodeAction::Stop, false, ChildEndAction::End},
        {RestartMode::Always, ExitCodeAction::Success, false, ChildEndAction::End},
        {RestartMode::OnFailure, ExitCodeAction::Stop, false, ChildEndAction::End},
        {RestartMode::Never, ExitCodeAction::Restart, true, ChildEndAction::End},
    };
    for (const Case& c : cases) {
        RestartPolicy p = policy(c.mode);
        RestartHistory history(p);
        RestartDecision d = decideRestart(p, history, 0, c.stopRequested, 5 * second, 100 * second, c.listed);
        EXPECT_STREQ(name(d.action), name(c.action)) << "mode " << static_cast<int>(c.mode) << ", listed "
                                                     << static_cast<int>(c.listed) << ", stop " << c.stopRequested;
    }
    RestartPolicy limited = policy(RestartMode::Never);
    limited.limit = 0;
    RestartHistory history(limited);
    EXPECT_STREQ(name(decideRestart(limited, history, 0, false, 100, 0, ExitCodeAction::Restart).action), "give up");
}

}  // namespace
