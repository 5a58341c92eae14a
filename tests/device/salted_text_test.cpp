// The core's reading of the page's stored secrets: the shared table of texts
// (the page's own cipher test reads the same file), and the command through
// the dispatcher.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "base/json.h"
#include "device/salted_text.h"

namespace {

using base::Json;

struct Table {
  std::string passphrase;
  std::vector<std::string> why, texts;
  std::vector<std::optional<std::string>> plains;
};

const Table& table() {
  static const Table t = [] {
    std::ifstream in(TESS_SALTED_TEXTS);
    Json doc = Json::parse(in);
    Table out;
    out.passphrase = doc.at("passphrase").get<std::string>();
    for (const auto& c : doc.at("cases")) {
      out.why.push_back(c.at("why").get<std::string>());
      out.texts.push_back(c.at("text").get<std::string>());
      out.plains.push_back(c.at("plain").is_null() ? std::nullopt
                                                   : std::optional<std::string>(c.at("plain").get<std::string>()));
    }
    return out;
  }();
  return t;
}

TEST(SaltedText, ReadsEveryTextOfTheTableAsThePageDoes) {
  const auto& t = table();
  ASSERT_GE(t.texts.size(), 20u);
  auto got = device::decrypt_salted_texts(t.passphrase, t.texts);
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(got->size(), t.texts.size());
  for (size_t i = 0; i < t.texts.size(); ++i) EXPECT_EQ((*got)[i], t.plains[i]) << t.why[i];
}

TEST(SaltedText, AnotherPassphraseReadsNothing) {
  const auto& t = table();
  auto got = device::decrypt_salted_texts("another-passphrase-words-2020", t.texts);
  ASSERT_TRUE(got.ok()) << got.error();
  // A wrong key gives valid padding now and then, but never the plain text.
  for (size_t i = 0; i < t.texts.size(); ++i)
    if (t.plains[i]) EXPECT_NE((*got)[i], t.plains[i]) << t.why[i];
}

// The core writes secrets the page reads: each under a fresh salt, in the
// page's form, read back whole (one block exactly, several, non-ASCII).
TEST(SaltedText, EncryptsInThePagesFormUnderAFreshSalt) {
  const std::string pass = device::kShippedDevicePassphrase;
  const std::vector<std::string> plains = {"", "pw", "0123456789abcdef", "设备密码：Huawei@123", std::string(100, 'x')};
  auto sealed = device::encrypt_salted_texts(pass, plains);
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  ASSERT_EQ(sealed->size(), plains.size());
  EXPECT_EQ((*sealed)[0], "");
  for (size_t i = 1; i < plains.size(); ++i) EXPECT_TRUE((*sealed)[i].starts_with("U2FsdGVkX1")) << plains[i];
  auto read = device::decrypt_salted_texts(pass, {sealed->begin() + 1, sealed->end()});
  ASSERT_TRUE(read.ok()) << read.error();
  for (size_t i = 1; i < plains.size(); ++i) EXPECT_EQ((*read)[i - 1], plains[i]);
  EXPECT_NE(device::encrypt_salted_texts(pass, {"pw"})->front(), (*sealed)[1]);
}

TEST(SaltedText, ThePassphraseIsTheInstallationsOrTheShippedOne) {
  const auto dir = std::filesystem::temp_directory_path() / ("tess-passphrase-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    const char* file;  // nullptr: no branding.json
    std::string want;
  } cases[] = {
      {nullptr, device::kShippedDevicePassphrase},
      {R"({"defaultEncryptionKey": "site-key-7", "encryptionKey": "model"})", "site-key-7"},
      {R"({"defaultEncryptionKey": ""})", device::kShippedDevicePassphrase},
      {R"({"defaultEncryptionKey": 7})", device::kShippedDevicePassphrase},
      {"not json", device::kShippedDevicePassphrase},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir / "branding.json");
    if (c.file) std::ofstream(dir / "branding.json") << c.file;
    EXPECT_EQ(device::device_passphrase(dir), c.want) << (c.file ? c.file : "no file");
  }
  std::filesystem::remove_all(dir);
}

class DecryptCommand : public ::testing::Test {
 protected:
  void TearDown() override { accounts::testing::logout_everyone(); }
  app::TestApp app_;
};

TEST_F(DecryptCommand, AnswersOnePlainTextOrNullPerText) {
  accounts::testing::login_with_permissions(app_, {"device.read"});
  const auto& t = table();
  auto a = app_.call("decrypt_device_secrets", {{"passphrase", t.passphrase}, {"texts", t.texts}});
  ASSERT_TRUE(a.ok) << a.error;
  Json expected = Json::array();
  for (const auto& p : t.plains) expected.push_back(p ? Json(*p) : Json(nullptr));
  EXPECT_EQ(a.value, expected);
}

TEST_F(DecryptCommand, RefusesWhatItMustNotRead) {
  const auto& t = table();
  const std::vector<std::string> one{t.texts.front()};
  struct Case {
    const char* why;
    std::vector<std::string> permissions;
    std::vector<std::string> texts;
    std::string error;
  } cases[] = {
      {"nobody signed in", {}, one, "请先登录后再操作。"},
      {"a user who may not read devices", {"device.write", "ssh.execute"}, one, "当前用户缺少权限: device.read"},
      {"more texts than one call takes", {"device.read"}, std::vector<std::string>(device::kMaxSaltedTexts + 1, one[0]),
       "一次最多解密 20000 条设备凭据。"},
  };
  for (const auto& c : cases) {
    accounts::testing::logout_everyone();
    if (!c.permissions.empty()) accounts::testing::login_with_permissions(app_, c.permissions);
    auto a = app_.call("decrypt_device_secrets", {{"passphrase", t.passphrase}, {"texts", c.texts}});
    EXPECT_FALSE(a.ok) << c.why;
    EXPECT_EQ(a.error, c.error) << c.why;
    // Neither the passphrase nor a text comes back in the error.
    EXPECT_EQ(a.error.find(t.passphrase), std::string::npos) << c.why;
    EXPECT_EQ(a.error.find(one[0]), std::string::npos) << c.why;
  }
}

}  // namespace
