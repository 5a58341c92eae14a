#include "corpus.h"

#include <random>

namespace knowledge_bench {
namespace {

const std::vector<std::string> kEnglish = {
    "the", "network", "switch", "router", "configuration", "interface", "is", "was", "engineer", "backup",
    "and", "of", "to", "in", "for", "with", "that", "it's", "we'll", "they're", "deployment", "firewall",
    "policy", "address", "prefix", "VLAN", "trunk", "access", "port", "status", "monitoring", "alert",
    "should", "must", "before", "after", "change", "window", "approval", "rollback", "latency", "throughput",
    "documentation", "inventory", "device", "server", "cluster", "redundant", "uplink", "spanning-tree",
    "authentication", "OSPF", "BGP", "neighbour", "route", "table", "2026", "42", "10.0.0.1", "GigabitEthernet0/1"};

const std::vector<std::string> kChinese = {
    "网络", "交换机", "路由器", "配置", "接口", "设备", "管理", "运维", "工程师", "备份", "变更", "审批", "执行",
    "记录", "结果", "监控", "告警", "地址", "前缀", "策略", "防火墙", "核心", "汇聚", "接入", "链路", "冗余",
    "的", "了", "在", "和", "是", "需要", "可以", "已经", "我们", "进行", "检查", "保存", "恢复", "文档", "知识库"};

const std::vector<std::string> kCode = {
    "int main(int argc, char** argv) {\n  return run(argc, argv);\n}\n",
    "for (size_t i = 0; i < items.size(); ++i) {\n    total += items[i].weight * 0.5;\n}\n",
    "def parse(line):\n    key, _, value = line.partition('=')\n    return key.strip(), value.strip()\n",
    "const result = await fetch(`/api/devices/${id}`, { method: 'GET' });\n",
    "interface GigabitEthernet0/0/1\n description uplink-to-core\n ip address 192.168.10.1 255.255.255.0\n!\n",
    "vlan batch 10 20 30\n#\ninterface Vlanif10\n ip address 10.0.10.254 255.255.255.0\n#\n",
    "set interfaces ge-0/0/0 unit 0 family inet address 203.0.113.2/30\n",
    "if (err != nil) {\n\treturn fmt.Errorf(\"open %s: %w\", path, err)\n}\n",
    "SELECT d.document_id, COUNT(c.id) FROM documents d LEFT JOIN chunks c ON d.id = c.doc GROUP BY 1;\n"};

}  // namespace

std::string english_corpus(size_t bytes) {
  std::mt19937 rng(1);
  std::string s;
  while (s.size() < bytes) {
    int words = 8 + static_cast<int>(rng() % 14);
    for (int w = 0; w < words; ++w) {
      std::string word = kEnglish[rng() % kEnglish.size()];
      if (w == 0) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
      s += word;
      s += w + 1 < words ? (rng() % 9 == 0 ? ", " : " ") : ". ";
    }
    if (rng() % 6 == 0) s += "\n\n";
  }
  return s;
}

std::string chinese_corpus(size_t bytes) {
  std::mt19937 rng(2);
  std::string s;
  while (s.size() < bytes) {
    int words = 6 + static_cast<int>(rng() % 12);
    for (int w = 0; w < words; ++w) s += kChinese[rng() % kChinese.size()];
    s += rng() % 5 == 0 ? "，" : "。";
    if (rng() % 10 == 0) s += "\n";
  }
  return s;
}

std::string code_corpus(size_t bytes) {
  std::mt19937 rng(3);
  std::string s;
  while (s.size() < bytes) s += kCode[rng() % kCode.size()];
  return s;
}

std::vector<std::string> markdown_documents(size_t total_bytes, size_t doc_bytes) {
  std::mt19937 rng(4);
  std::vector<std::string> docs;
  size_t total = 0;
  int n = 0;
  while (total < total_bytes) {
    std::string d = "# Runbook " + std::to_string(++n) + "\n\n";
    int section = 0;
    while (d.size() < doc_bytes) {
      d += "## Section " + std::to_string(++section) + "\n\n";
      for (int p = 0; p < 3; ++p) d += english_corpus(200 + rng() % 600) + "\n\n";
      switch (rng() % 4) {
        case 0:
          d += "```\n" + code_corpus(300) + "```\n\n";
          break;
        case 1:
          d += "| device | port | vlan |\n| --- | --- | --- |\n| sw1 | Gi0/1 | 10 |\n| sw2 | Gi0/2 | 20 |\n\n";
          break;
        case 2:
          d += "### 中文说明\n\n" + chinese_corpus(600) + "\n\n";
          break;
        default:
          d += "1. Check the link\n2. Save the configuration\n3. Record the result\n\n";
      }
    }
    total += d.size();
    docs.push_back(std::move(d));
  }
  return docs;
}

}  // namespace knowledge_bench
