// Guessing a local account's password or recovery code is slowed per
// account: the throttle's turns on a clock the test moves, and the commands'
// answers paused by those turns (read from the answer, never waited for).
#include <gtest/gtest.h>

#include <chrono>

#include "accounts/guesses.h"
#include "helpers.h"

namespace accounts_test {
namespace {

using namespace std::chrono_literals;
using accounts::GuessThrottle;
using Outcome = GuessThrottle::Outcome;

struct FakeClock {
  GuessThrottle::Clock::time_point t{std::chrono::hours(1000)};
  GuessThrottle::Now now() {
    return [this] { return t; };
  }
};

TEST(GuessThrottle, WaitsGrowFromTheFourthFailureAndStopAtFourSeconds) {
  FakeClock clock;
  GuessThrottle g;
  g.set_clock(clock.now());
  const std::chrono::milliseconds expected[] = {0ms, 0ms, 0ms, 250ms, 500ms, 1000ms, 2000ms, 4000ms, 4000ms, 4000ms};
  for (size_t i = 0; i < std::size(expected); ++i) {
    const auto wait = g.reserve("root");
    EXPECT_EQ(wait, expected[i]) << "try " << i + 1;
    clock.t += wait;  // the try runs on its turn
    g.finish("root", Outcome::Wrong);
  }
  EXPECT_EQ(g.recent_failures("root"), std::size(expected));
  // Another account is not touched, whatever the first one suffered.
  EXPECT_EQ(g.reserve("alice"), 0ms);
  g.finish("alice", Outcome::Neither);
}

TEST(GuessThrottle, TriesSentAtOnceWaitOneAfterAnother) {
  FakeClock clock;
  GuessThrottle g;
  g.set_clock(clock.now());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g.reserve("root"), 0ms);
    g.finish("root", Outcome::Wrong);
  }
  // Five tries before any has answered: each waits behind the one before.
  const std::chrono::milliseconds turns[] = {250ms, 750ms, 1750ms, 3750ms, 7750ms};
  for (auto turn : turns) EXPECT_EQ(g.reserve("root"), turn);
  for (size_t i = 0; i < std::size(turns); ++i) g.finish("root", Outcome::Wrong);
  EXPECT_EQ(g.recent_failures("root"), 8u);
}

TEST(GuessThrottle, ASuccessStartsAfreshAndOldFailuresAreForgotten) {
  // Four failures (turns 0, 0, 0, 0.25 s), then a fifth try on its turn of 0.5 s ends so:
  struct Case {
    const char* what;
    Outcome fifth;
    std::chrono::seconds later;
    std::chrono::milliseconds next_wait;
  } cases[] = {
      {"right guess", Outcome::Right, 0s, 0ms},
      {"no guess (a store error): four failures still", Outcome::Neither, 0s, 500ms},
      {"fifth failure, window still open", Outcome::Wrong, 299s, 1000ms},
      {"fifth failure, window passed", Outcome::Wrong, accounts::kGuessWindow + 1s, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    GuessThrottle g;
    g.set_clock(clock.now());
    for (int i = 0; i < 4; ++i) {
      clock.t += g.reserve("root");
      g.finish("root", Outcome::Wrong);
    }
    const auto fifth = g.reserve("root");
    EXPECT_EQ(fifth, 500ms);
    clock.t += fifth;
    g.finish("root", c.fifth);
    clock.t += c.later;
    EXPECT_EQ(g.reserve("root"), c.next_wait);
    g.finish("root", Outcome::Neither);
  }
}

// The commands: handlers called as the dispatcher calls them, so that a
// paused answer is seen as such (its wait) and its rest run at once.
class Guessing : public AccountsTest {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    accounts::guesses_of(app).set_clock(clock.now());
    init_root();
    accounts::testing::logout_everyone();
  }

  command::Answer handle(std::string_view name, const Json& args) {
    const auto* entry = command::find_command(name);
    const auto* handler = app.dispatcher().registry().find(name);
    EXPECT_TRUE(entry && handler);
    command::Ctx ctx(app, *entry, app.dispatcher().registry().access_guard());
    return (*handler)(ctx, command::Payload{&args});
  }
  // One try: its wait (0 when answered at once) and its final answer.
  std::pair<std::chrono::milliseconds, command::Answer> attempt(std::string_view name, const Json& args) {
    command::Answer a = handle(name, args);
    if (!a.pause) return {0ms, std::move(a)};
    const auto wait = a.pause->wait;
    clock.t += wait;
    command::Answer rest = a.pause->then();
    EXPECT_FALSE(rest.pause);
    return {wait, std::move(rest)};
  }
  size_t failed_rows() {
    size_t n = 0;
    for (const auto& r : audit_rows(app)) n += r.action == "auth.login_failed";
    return n;
  }

  FakeClock clock;
};

TEST_F(Guessing, WrongPasswordsSlowTheAccountAndTheRightOneWaitsItsTurnToo) {
  const Json wrong = {{"username", "root"}, {"password", "Wrong-pw1"}};
  const std::chrono::milliseconds waits[] = {0ms, 0ms, 0ms, 250ms, 500ms, 1000ms};
  for (auto want : waits) {
    auto [wait, answer] = attempt("commercial_login", wrong);
    EXPECT_EQ(wait, want);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "用户名或密码错误");
  }
  // Every failure keeps its audit row, paused or not.
  EXPECT_EQ(failed_rows(), std::size(waits));
  // The right password is not let in straight after: it waits like a guess.
  auto [wait, answer] = attempt("commercial_login", {{"username", " root "}, {"password", kRootPw}});
  EXPECT_EQ(wait, 2000ms);
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value["username"], "root");
  // ... and then the account starts afresh.
  accounts::testing::logout_everyone();
  EXPECT_EQ(attempt("commercial_login", wrong).first, 0ms);
  // A name without an account is slowed alike: the wait tells nothing.
  for (int i = 0; i < 3; ++i) attempt("commercial_login", {{"username", "nobody"}, {"password", "x"}});
  EXPECT_EQ(attempt("commercial_login", {{"username", "nobody"}, {"password", "x"}}).first, 250ms);
}

TEST_F(Guessing, RecoveryCodesCountWithThePasswordsOfTheirAccount) {
  auto reset = [&](const char* code) {
    return attempt("commercial_reset_password_with_recovery_code",
                   {{"request", {{"username", "root"}, {"recoveryCode", code}, {"newPassword", "N3w-passw0rd"}}}});
  };
  for (int i = 0; i < 2; ++i) attempt("commercial_login", {{"username", "root"}, {"password", "Wrong-pw1"}});
  EXPECT_EQ(reset("AAAA-BBBB-CCCC-DDDD").first, 0ms);  // third failure
  auto [wait, answer] = reset("AAAA-BBBB-CCCC-EEEE");
  EXPECT_EQ(wait, 250ms);
  EXPECT_EQ(answer.error, "用户名或恢复码错误。");
  // An empty code is no guess: refused, waits its turn, counts nothing.
  const size_t before = accounts::guesses_of(app).recent_failures("root");
  auto empty = reset("  - ");
  EXPECT_EQ(empty.second.error, "请输入恢复码。");
  EXPECT_EQ(accounts::guesses_of(app).recent_failures("root"), before);
}

}  // namespace
}  // namespace accounts_test

namespace accounts_test {
namespace {

// A signed-in user's current password, typed to change it or to make
// recovery codes, is a guess at the account's password: it counts with the
// sign-in's wrong guesses and waits its turn as they do.
TEST_F(Guessing, CurrentPasswordChecksCountWithTheSignInsGuesses) {
  ASSERT_TRUE(attempt("commercial_login", {{"username", "root"}, {"password", kRootPw}}).second.ok);
  const std::string id = scalar(app, "SELECT id FROM users WHERE username = 'root'");
  auto change = [&](const char* current, const char* fresh = "N3w-Passw0rd") {
    return attempt("commercial_upsert_user", {{"request",
                                               {{"id", id},
                                                {"username", "root"},
                                                {"roleId", "role-admin"},
                                                {"enabled", true},
                                                {"password", fresh},
                                                {"currentPassword", current}}}});
  };
  auto codes = [&](const char* current) {
    return attempt("commercial_generate_recovery_codes", {{"userId", id}, {"currentPassword", current}});
  };
  for (int i = 0; i < 2; ++i) {
    auto [wait, answer] = change("Wrong-pw1");
    EXPECT_EQ(wait, 0ms);
    EXPECT_EQ(answer.error, "旧密码不正确。");
  }
  auto third = codes("Wrong-pw1");
  EXPECT_EQ(third.first, 0ms);
  EXPECT_EQ(third.second.error, "当前密码不正确。");
  EXPECT_EQ(accounts::guesses_of(app).recent_failures("root"), 3u);

  // The sign-in is slowed by them, and they by the sign-in's.
  auto login = attempt("commercial_login", {{"username", "root"}, {"password", "Wrong-pw1"}});
  EXPECT_EQ(login.first, 250ms);
  EXPECT_EQ(login.second.error, "用户名或密码错误");
  EXPECT_EQ(codes("Wrong-pw1").first, 500ms);
  // Saving one's own row without a new password checks nothing and waits for nothing.
  auto rename = attempt("commercial_upsert_user",
                        {{"request", {{"id", id}, {"username", "root"}, {"displayName", "Root"}, {"roleId", "role-admin"},
                                      {"enabled", true}}}});
  EXPECT_EQ(rename.first, 0ms);
  EXPECT_TRUE(rename.second.ok) << rename.second.error;
  EXPECT_EQ(accounts::guesses_of(app).recent_failures("root"), 5u);

  // The right current password is not let through straight after: it waits its turn.
  auto right = change(kRootPw);
  EXPECT_EQ(right.first, 1000ms);
  ASSERT_TRUE(right.second.ok) << right.second.error;
  // ... and then the account starts afresh.
  EXPECT_EQ(accounts::guesses_of(app).recent_failures("root"), 0u);
  EXPECT_EQ(change("Wrong-pw1").first, 0ms);
  EXPECT_EQ(codes("N3w-Passw0rd").first, 0ms);
}

}  // namespace
}  // namespace accounts_test
