#include "knowledge/tokenizer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "reference_tokenizer.h"

namespace {

const knowledge::Tokenizer& tok() {
  auto t = knowledge::shared_tokenizer();
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error());
  return **t;
}

TEST(Tokenizer, CountsOfSimpleTexts) {
  EXPECT_EQ(tok().count("hello world"), 2u);
  EXPECT_EQ(tok().count("<|endoftext|>"), 1u);
  EXPECT_EQ(tok().count(""), 0u);
  EXPECT_EQ(tok().encode("hello world"), (std::vector<uint32_t>{15339, 1917}));
  EXPECT_EQ(tok().encode("<|endoftext|>"), (std::vector<uint32_t>{100257}));
  // a half special text is plain text
  EXPECT_GT(tok().count("<|endoftext"), 1u);
}

TEST(Tokenizer, SharedInstanceIsBuiltOnce) {
  auto a = knowledge::shared_tokenizer();
  auto b = knowledge::shared_tokenizer();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::vector<std::string> mixed_corpus() {
  std::vector<std::string> c = {
      // English prose
      "The quick brown fox jumps over the lazy dog. It's what we'd've done; they're sure you'll see.",
      "I'M SHOUTING, DON'T YOU HEAR? We've 3 options: 1,234,567.89 dollars or 42%.",
      "  Leading spaces,\ttabs\tand trailing spaces   \n\n\nand blank lines\r\n\r\nwith CRLF.\n",
      // Chinese
      "交换机的端口配置需要在每次变更后保存。请先登录后再操作。",
      "第一章 总则\n一、适用范围\n本规范适用于企业网络中的核心交换机、汇聚交换机和接入交换机。",
      "混合 mixed 文本 text，包含全角标点：“引号”和（括号）。",
      repeat("无空格的中文长段落测试", 60),  // one long piece: exercises the heap merge
      // pieces of 33 to 264 bytes, on both sides of where the heap takes over
      repeat("无空格的中文长段落测试", 2), repeat("无空格的中文长段落测试", 5),
      repeat("无空格的中文长段落测试", 7), repeat("无空格的中文长段落测试", 8),
      "，网络交换机路由器配置接口设备管理运维工程师备份变更审批执行记录结果监控告警。",
      // long pieces with tokens across their characters (用户, 登录, 删除 …) and few cuts
      "用户成功登录后删除文件，获取返回数据时间失败请求添加参数函数密码修改信息名称输入类型错误页面使用操作",
      repeat("数据删除用户", 12), repeat("Supercalifragilisticexpialidocious", 6), repeat("электросеть", 6),
      repeat("δίκτυο", 8), repeat("😀🎉👍🏽🚀", 10),
      "ネットワーク機器の設定変更は承認後に実行し結果を記録します",
      "네트워크장비의설정변경은승인후에실행하고결과를기록합니다",
      // source code
      "#include <vector>\nint main(int argc, char** argv) {\n    std::vector<int> v{1, 2, 3};\n    return v.size() > 2 ? 0 : 1;\n}\n",
      "def f(x):\n    if x <= 0:\n        return [i ** 2 for i in range(10)]\n    return {'a': x, \"b\": None}  # comment\n",
      "const re = /^[a-z]+$/u; let s = `template ${x}`; a &&= b ?? c;",
      // device configurations
      "interface GigabitEthernet0/0/1\n description uplink-to-core\n ip address 192.168.10.1 255.255.255.0\n ipv6 address 2001:db8::1/64\n no shutdown\n!\n",
      "vlan batch 10 20 30\n#\ninterface Vlanif10\n ip address 10.0.10.254 255.255.255.0\n#\nacl number 3000\n rule 5 permit ip source 10.0.0.0 0.255.255.255\n",
      "set system host-name edge-fw01\nset interfaces ge-0/0/0 unit 0 family inet address 203.0.113.2/30\n",
      // special tokens inside text
      "before<|endoftext|>after <|fim_prefix|>a<|fim_middle|>b<|fim_suffix|>c<|endofprompt|>",
      "<|notspecial|> <| <|endoftext <|endoftext|><|endoftext|>",
      // odd white space and symbols
      "a\u00a0b\u3000c\u2003d \u200b e",
      "emoji 😀👍🏽 and 𝔘𝔫𝔦𝔠𝔬𝔡𝔢 and 𠀋𠀍",
      "numbers 1234567890 ١٢٣٤ ⅫⅣ ½¾ x²",
      "'s 'S 'll 'LL 'Ve 're 'd 't 'm 'x ' '",
      "\n\n\n   \n\t\n",
      "   ",
      "x   ",
      "!!!\n\n",
      " !!!",
  };
  // Random mixtures of the characters the pattern treats differently.
  const std::vector<std::string> pool = {"a", "Z", "é", "中", "文", "1", "23", "٣", " ", "  ", "\t", "\n", "\r\n",
                                         "\r", ".", ",", "'", "'s", "'LL", "!", "?", "(", ")", "#", "<|",
                                         "<|endoftext|>", "\u00a0", "\u3000", "😀", "-", "_", "/", "\\", "ﬁ"};
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    std::string s;
    int len = 1 + static_cast<int>(rng() % 40);
    for (int k = 0; k < len; ++k) s += pool[rng() % pool.size()];
    c.push_back(s);
  }
  return c;
}

// U+FEFF and U+0085 are where the JavaScript and the original (WASM) pattern
// engines disagree on \s; the original's White_Space rule is the one kept.
const std::vector<std::string> kWasmOnly = {"\xEF\xBB\xBFhello", "a\xC2\x85 b", "x \xC2\x85\n y"};

TEST(Tokenizer, MatchesNpmReferencesOverMixedCorpus) {
  auto corpus = mixed_corpus();
  const size_t shared = corpus.size();
  corpus.insert(corpus.end(), kWasmOnly.begin(), kWasmOnly.end());
  auto ref = knowledge_test::reference_encode(corpus);  // one node run for all
  for (const char* name : {"tiktoken", "js-tiktoken", "gpt-tokenizer"}) {
    ASSERT_EQ(ref[name].size(), corpus.size()) << name;
  }
  size_t mismatches = 0;
  for (size_t i = 0; i < corpus.size(); ++i) {
    auto mine = tok().encode(corpus[i]);
    EXPECT_EQ(tok().count(corpus[i]), mine.size());
    bool has_special = corpus[i].find("<|") != std::string::npos;
    for (const char* name : {"tiktoken", "js-tiktoken", "gpt-tokenizer"}) {
      if (i >= shared && std::string(name) != "tiktoken") continue;
      // gpt-tokenizer does not honour allowed special tokens; it is compared
      // on the texts without them.
      if (has_special && std::string(name) == "gpt-tokenizer") continue;
      if (mine != ref[name][i] && mismatches++ < 10) {
        ADD_FAILURE() << name << " differs on text #" << i << ": \"" << corpus[i] << "\" mine " << mine.size()
                      << " tokens, reference " << ref[name][i].size();
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(Tokenizer, InvalidUtf8NeverCrashes) {
  std::string bad = "ok \xFF\xFE broken \xE4\xB8 end \xC0\xAF";
  auto ids = tok().encode(bad);
  EXPECT_EQ(ids.size(), tok().count(bad));
  EXPECT_GT(ids.size(), 4u);
}

}  // namespace
