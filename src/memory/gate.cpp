#include "memory/gate.h"

#include <cstdio>
#include <optional>
#include <map>
#include <set>
#include <utility>

#include "base/json.h"
#include "base/text.h"
#include "memory/agent.h"

namespace memory {

namespace {

using base::Json;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Blanks folded to one space and trimmed, so an edit's spacing does not matter.
std::string fold(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (c == ' ') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// The catalogue's reads for Linux servers, exactly as it writes them: these
// reach a shell, where only a known line is safe.
const std::set<std::string>& linux_reads() {
  static const std::set<std::string> reads{
      "ip route",
      "ip addr",
      "journalctl -p warning -n 80 --no-pager 2>/dev/null || dmesg | tail -80",
      "uname -a",
      "top -bn1 | head -20",
      "free -h",
      "uptime",
      "df -h",
      "systemctl --failed --no-pager 2>/dev/null || true",
      "ps aux --sort=-%cpu | head",
  };
  return reads;
}

const std::set<std::string>& read_verbs() {
  static const std::set<std::string> verbs{"show", "display", "dis", "get"};
  return verbs;
}

// What an output filter takes after its name.
enum class FilterArgs { Pattern, OptionalPattern, None, LineCount, Format, GrepPattern };

// What may follow a "|": the CLIs' output filters (with their usual
// abbreviations), plus the two Juniper filters the catalogue's reads use.
const std::map<std::string, FilterArgs>& output_filters() {
  static const std::map<std::string, FilterArgs> filters{
      {"include", FilterArgs::Pattern}, {"i", FilterArgs::Pattern},          {"exclude", FilterArgs::Pattern},
      {"e", FilterArgs::Pattern},       {"begin", FilterArgs::Pattern},      {"b", FilterArgs::Pattern},
      {"section", FilterArgs::Pattern}, {"s", FilterArgs::Pattern},          {"match", FilterArgs::Pattern},
      {"except", FilterArgs::Pattern},  {"count", FilterArgs::OptionalPattern}, {"no-more", FilterArgs::None},
      {"grep", FilterArgs::GrepPattern}, {"last", FilterArgs::LineCount},     {"display", FilterArgs::Format},
  };
  return filters;
}

// Pattern text beyond ASCII: CJK ideographs only (descriptions and log lines
// in Chinese); every other character may pass for one of the CLI's symbols.
bool pattern_letter(uint32_t cp) {
  return (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF);
}

uint32_t decode_utf8(std::string_view s, size_t i, size_t len) {
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
  if (len == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (len == 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

std::string code_point_text(uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

struct Word {
  std::string text;
  bool ascii = true;
};
using Stage = std::vector<Word>;

// Splits one line into its pipeline stages and their words. A "|" outside
// quotes ends a stage, except inside a filter's pattern with no blank on
// either side ("include A|B"), where the CLI reads it as the regex's
// alternation. Quotes keep blanks and bars inside one word.
base::Result<std::vector<Stage>> split_stages(std::string_view line) {
  std::vector<Stage> stages(1);
  Word word;
  bool in_word = false;
  char quote = 0;
  const auto end_word = [&] {
    if (in_word) stages.back().push_back(std::move(word));
    word = Word{};
    in_word = false;
  };
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const size_t len = base::utf8_sequence_length(line, i);
      if (len == 0) return base::err("命令不是有效的 UTF-8 文本");
      const uint32_t cp = decode_utf8(line, i, len);
      if (!pattern_letter(cp)) return base::err("命令含不允许的字符 " + code_point_text(cp));
      word.text.append(line.substr(i, len));
      word.ascii = false;
      in_word = true;
      i += len - 1;
      continue;
    }
    if (c == '>' || c == '<') return base::err("命令含重定向（" + std::string(1, c) + "）");
    if (c == '&' || c == ';') return base::err("命令含命令分隔符（" + std::string(1, c) + "）");
    if (c == '`' || (c == '$' && i + 1 < line.size() && (line[i + 1] == '(' || line[i + 1] == '{')))
      return base::err("命令含命令替换");
    if (quote) {
      if (c == quote) quote = 0;
      word.text += c;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      word.text += c;
      in_word = true;
      continue;
    }
    if (c == ' ') {
      end_word();
      continue;
    }
    if (c == '(' || c == ')' || c == '{' || c == '}')
      return base::err("命令含不允许的符号（" + std::string(1, c) + "），正则分组请放在引号内");
    if (c == '|') {
      const bool joined = in_word && i + 1 < line.size() && line[i + 1] != ' ';
      if (joined && stages.size() > 1 && !stages.back().empty()) {
        word.text += c;
        continue;
      }
      end_word();
      stages.emplace_back();
      continue;
    }
    word.text += c;
    in_word = true;
  }
  if (quote) return base::err("命令的引号不成对");
  end_word();
  return stages;
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

base::Status check_filter(const Stage& stage) {
  if (stage.empty()) return base::err("管道后缺少输出过滤");
  const std::string name = lower_ascii(stage[0].text);
  const auto found = stage[0].ascii ? output_filters().find(name) : output_filters().end();
  if (found == output_filters().end())
    return base::err("管道只能接输出过滤（include、exclude、begin、section、count、match、except、no-more、grep）：" +
                     stage[0].text);
  const size_t args = stage.size() - 1;
  switch (found->second) {
    case FilterArgs::Pattern:
      if (args == 0) return base::err("输出过滤 " + name + " 缺少匹配模式");
      return {};
    case FilterArgs::OptionalPattern:
      return {};
    case FilterArgs::None:
      if (args != 0) return base::err("输出过滤 " + name + " 不带参数");
      return {};
    case FilterArgs::LineCount:
      if (args > 1 || (args == 1 && !all_digits(stage[1].text)))
        return base::err("输出过滤 " + name + " 只能带行数");
      return {};
    case FilterArgs::Format:
      if (args != 1 || !std::set<std::string>{"set", "xml", "json"}.count(lower_ascii(stage[1].text)))
        return base::err("输出过滤 display 只能是 set、xml 或 json");
      return {};
    case FilterArgs::GrepPattern: {
      // Options that only change matching, then one pattern: a second word
      // would be a file grep reads.
      size_t k = 1;
      while (k < stage.size() && std::set<std::string>{"-i", "-v", "-w", "-E", "-F"}.count(stage[k].text)) ++k;
      if (stage.size() - k != 1 || stage[k].text.front() == '-')
        return base::err("输出过滤 grep 只能带一个普通匹配模式");
      return {};
    }
  }
  return {};
}

// Storage media of the CLIs ("flash:", "slot2#flash:/x", "usb0:", "slot0:"):
// a read that names one reads or writes a file on the device, which no
// evidence read needs and the gate cannot tell apart by its words.
constexpr std::string_view kStorageMedia[] = {"bootflash", "usbflash", "cfcard", "flash", "nvram",
                                              "disk",      "slot",     "usb",    "sd"};
// Transfer targets: a read that names one sends its output off the device.
constexpr std::string_view kTransferSchemes[] = {"tftp", "sftp", "ftp", "scp", "https", "http"};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

struct Target {
  std::string text;  // as written, lower-cased, with its colon
  bool transfer = false;
};

// The first storage or transfer target a word names ("flash:", "tftp:"), or nothing.
std::optional<Target> target_in(std::string_view word) {
  const std::string w = lower_ascii(word);
  for (size_t colon = w.find(':'); colon != std::string::npos; colon = w.find(':', colon + 1)) {
    size_t start = colon;
    while (start > 0 && is_name_char(w[start - 1])) --start;
    std::string_view name(w.data() + start, colon - start);
    const std::string text = std::string(name) + ":";
    for (std::string_view scheme : kTransferSchemes)
      if (name == scheme) return Target{text, true};
    // A medium's unit number follows its name: "disk0", "usb1", "slot2".
    while (!name.empty() && name.back() >= '0' && name.back() <= '9') name.remove_suffix(1);
    for (std::string_view medium : kStorageMedia)
      if (name == medium) return Target{text, false};
  }
  return std::nullopt;
}

// Commands that save their output to a file named after them.
bool saves_to_named_file(const Stage& head) {
  if (head.size() < 2) return false;
  const std::string what = lower_ascii(head[1].text);
  const auto abbreviates = [&](std::string_view full) { return what.size() >= 3 && full.substr(0, what.size()) == what; };
  return abbreviates("diagnostic-information") || abbreviates("tech-support");
}

// A file name or path ("d.txt", "/tmp/x", "~/x", "c:\\x"), not an interface
// ("gi0/1.100") or an address ("10.0.0.1").
bool looks_like_path(std::string_view word) {
  if (word.empty()) return false;
  if (word.front() == '/' || word.front() == '~' || word.find_first_of("\\:") != std::string_view::npos) return true;
  const size_t dot = word.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == word.size()) return false;
  const char first = word[dot + 1];
  return (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
}

// What one device may read under an approval.
struct Approved {
  std::set<std::pair<std::string, std::string>> commands;  // key, folded command
};

void add_commands(const Json& list, Approved& out) {
  if (!list.is_array()) return;
  for (const auto& c : list) {
    if (!c.is_object()) continue;
    auto key = c.find("key");
    auto command = c.find("command");
    if (key == c.end() || !key->is_string() || command == c.end() || !command->is_string()) continue;
    out.commands.emplace(key->get<std::string>(), fold(command->get<std::string>()));
  }
}

// The devices an approval's content names, each with its commands: one
// device ({deviceId, commands}) or a batch ({devices: [{deviceId, commands}]}).
std::map<std::string, Approved> approved_devices(const Json& payload) {
  std::map<std::string, Approved> out;
  const auto text = [](const Json& o, const char* name) {
    auto it = o.find(name);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto commands_of = [](const Json& o) {
    auto it = o.find("commands");
    return it != o.end() ? *it : Json::array();
  };
  if (const std::string id = text(payload, "deviceId"); !id.empty()) add_commands(commands_of(payload), out[id]);
  if (auto devices = payload.find("devices"); devices != payload.end() && devices->is_array())
    for (const auto& d : *devices)
      if (d.is_object())
        if (const std::string id = text(d, "deviceId"); !id.empty()) add_commands(commands_of(d), out[id]);
  return out;
}

// The approved reads of one device under an approval decided "approved".
base::Result<Approved> approved_live_read(base::Db& db, const std::string& approval_id, const std::string& device_id,
                                          const std::string& mismatch, const std::string& owner) {
  TESS_ASSIGN(auto found, get_approval(db, approval_id, owner));
  if (!found) return base::err("未找到该实时只读确认：" + approval_id);
  const AgentApprovalRecord& a = *found;
  if (a.action_type != kLiveReadGrant) return base::err("该审批不是实时只读确认：" + approval_id);
  // Only a decision stamps the resolution time: a row stored as "approved"
  // by any other road does not count.
  if (a.status != "approved" || !a.resolved_at) return base::err("该实时只读确认尚未批准：" + approval_id);
  auto payload = base::parse_json(a.payload_json);
  if (!payload.ok() || !payload->is_object()) return base::err("实时只读确认的内容无法读取：" + approval_id);
  auto devices = approved_devices(*payload);
  auto it = devices.find(device_id);
  if (it == devices.end()) return base::err(mismatch);
  return it->second;
}

}  // namespace

base::Status check_read_command(std::string_view command) {
  for (char c : command)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return base::err("命令含控制字符（命令行的行编辑会改写它）");
  const std::string line = fold(command);
  if (line.empty()) return base::err("命令为空");
  if (linux_reads().count(line)) return {};
  TESS_ASSIGN(std::vector<Stage> stages, split_stages(line));
  const Stage& head = stages[0];
  if (head.empty() || !head[0].ascii || !read_verbs().count(lower_ascii(head[0].text)))
    return base::err("只读命令须以 show、display、dis 或 get 开头（Linux 服务器只允许设备命令目录中的只读命令）");
  for (const Word& w : head)
    if (!w.ascii) return base::err("命令参数只能是 ASCII 字符：" + w.text);
  for (const Word& w : head)
    if (auto target = target_in(w.text))
      return base::err(target->transfer ? "命令含传输目标（" + target->text + "），只读采集不向设备外发送内容"
                                        : "命令指向设备存储（" + target->text + "），只读采集不读写设备上的文件");
  if (saves_to_named_file(head))
    for (size_t k = 2; k < head.size(); ++k)
      if (looks_like_path(head[k].text))
        return base::err("命令会把输出存为文件（" + head[k].text + "），只读采集只显示输出");
  for (size_t k = 1; k < stages.size(); ++k) TESS_TRY(check_filter(stages[k]));
  return {};
}

bool is_read_only_command(std::string_view command) { return check_read_command(command).ok(); }

bool grant_is_live(int64_t updated_at_ms, int64_t now_ms) {
  return now_ms - updated_at_ms < kGrantLifetimeMs;
}

base::Status authorize_live_read(base::Db& db, const LiveReadRequest& r, int64_t now_ms, const std::string& owner) {
  for (const auto& c : r.commands)
    if (auto read = check_read_command(c.command); !read.ok())
      return base::err("实时只读采集拒绝执行非只读命令：" + c.command + "（" + read.error() + "）");
  if (r.approval_id) {
    TESS_ASSIGN(Approved a, approved_live_read(db, *r.approval_id, r.device_id, "实时只读确认与目标设备不一致", owner));
    for (const auto& c : r.commands)
      if (!a.commands.count({c.key, fold(c.command)}))
        return base::err("命令不在已批准的只读清单中：" + c.command);
    return {};
  }
  TESS_ASSIGN(auto grant, get_session_grant(db, r.session_id, r.device_id, kLiveReadGrant, owner));
  if (!grant || !grant_is_live(grant->updated_at, now_ms))
    return base::err("当前会话没有该设备有效的实时只读授权，请重新确认");
  if (!grant->approval_id) return base::err("会话授权缺少已批准的实时只读确认");
  TESS_ASSIGN(Approved a, approved_live_read(db, *grant->approval_id, r.device_id, "会话授权与目标设备不一致", owner));
  // A grant covers the commands its approval listed, each as written: a
  // command struck or changed there is asked again, whatever its key.
  for (const auto& c : r.commands)
    if (!a.commands.count({c.key, fold(c.command)})) return base::err("命令不在会话授权的范围内：" + c.command);
  return {};
}

base::Status check_live_read_payload(const std::string& action_type, const std::string& payload_json) {
  if (action_type != kLiveReadGrant) return {};
  auto payload = base::parse_json(payload_json);
  if (!payload.ok() || !payload->is_object()) return base::err("实时只读确认的内容无法读取");
  const auto check = [](const Json& holder) -> base::Status {
    auto list = holder.find("commands");
    if (list == holder.end() || !list->is_array()) return {};
    for (const auto& c : *list) {
      if (!c.is_object()) continue;
      auto command = c.find("command");
      if (command == c.end() || !command->is_string()) continue;
      if (auto read = check_read_command(command->get<std::string>()); !read.ok())
        return base::err("实时只读确认只能包含只读命令：" + command->get<std::string>() + "（" + read.error() + "）");
    }
    return {};
  };
  TESS_TRY(check(*payload));
  if (auto devices = payload->find("devices"); devices != payload->end() && devices->is_array())
    for (const auto& d : *devices)
      if (d.is_object()) TESS_TRY(check(d));
  return {};
}

base::Status check_approval_write(base::Db& db, const AgentApprovalCreatePayload& p, const std::string& owner) {
  // Only the decision command decides: what the page stores is always undecided.
  if (p.status != "pending") return base::err("审批只能以待审批状态保存，由审批操作决定。");
  TESS_ASSIGN(auto current, get_approval(db, p.approval_id, owner));
  // What was decided is what runs: a decided approval keeps its content.
  if (current && (current->resolved_at || current->status != "pending"))
    return base::err("该审批已处理（" + current->status + "），不能再修改。");
  return check_live_read_payload(p.action_type, p.payload_json);
}

base::Status delete_session_grants(base::Db& db, const std::string& session_id, const std::string& owner) {
  TESS_ASSIGN(base::Stmt q,
              db.prepare("DELETE FROM agent_session_grants WHERE session_id = ?1 AND owner_id IS ?2"));
  q.bind(1, session_id).bind(2, owner);
  return q.run();
}

}  // namespace memory
