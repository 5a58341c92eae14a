#include "memory/gate.h"

#include <set>
#include <utility>

#include "base/json.h"
#include "base/text.h"
#include "memory/agent.h"

namespace memory {

namespace {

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
    if (c == ' ' || c == '\t') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::string first_word(std::string_view s) {
  const size_t end = s.find(' ');
  return std::string(s.substr(0, end));
}

const std::set<std::string>& read_verbs() {
  static const std::set<std::string> verbs{"show", "display", "dis", "get"};
  return verbs;
}

// What may follow a "|": output filters of the vendors' CLIs.
const std::set<std::string>& pipe_filters() {
  static const std::set<std::string> filters{"include", "exclude", "begin",  "section", "count",
                                             "no-more", "match",   "except", "i",       "e",
                                             "b",       "s",       "last",   "find",    "trim",
                                             "display"};
  return filters;
}

struct Approved {
  std::string device_id;
  std::set<std::pair<std::string, std::string>> commands;  // key, folded command
  std::set<std::string> keys;
};

base::Result<Approved> approved_live_read(base::Db& db, const std::string& approval_id) {
  TESS_ASSIGN(auto found, get_approval(db, approval_id));
  if (!found) return base::err("未找到该实时只读确认：" + approval_id);
  const AgentApprovalRecord& a = *found;
  if (a.action_type != kLiveReadGrant) return base::err("该审批不是实时只读确认：" + approval_id);
  // Only a decision stamps the resolution time: a row stored as "approved"
  // by any other road does not count.
  if (a.status != "approved" || !a.resolved_at) return base::err("该实时只读确认尚未批准：" + approval_id);
  auto payload = base::parse_json(a.payload_json);
  if (!payload.ok() || !payload->is_object()) return base::err("实时只读确认的内容无法读取：" + approval_id);
  Approved out;
  if (auto it = payload->find("deviceId"); it != payload->end() && it->is_string()) out.device_id = it->get<std::string>();
  if (auto it = payload->find("commands"); it != payload->end() && it->is_array()) {
    for (const auto& c : *it) {
      if (!c.is_object()) continue;
      auto key = c.find("key");
      auto command = c.find("command");
      if (key == c.end() || !key->is_string() || command == c.end() || !command->is_string()) continue;
      out.keys.insert(key->get<std::string>());
      out.commands.emplace(key->get<std::string>(), fold(command->get<std::string>()));
    }
  }
  return out;
}

}  // namespace

bool is_read_only_command(std::string_view command) {
  if (command.find_first_of("\r\n;`") != std::string_view::npos) return false;
  if (command.find("&&") != std::string_view::npos || command.find("$(") != std::string_view::npos) return false;
  const std::string text = lower_ascii(fold(command));
  size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    size_t bar = text.find('|', start);
    std::string part = fold(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (part.empty()) return false;
    const std::string word = first_word(part);
    if (first ? !read_verbs().count(word) : !pipe_filters().count(word)) return false;
    first = false;
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return true;
}

bool grant_is_live(int64_t updated_at_ms, int64_t now_ms) {
  return now_ms - updated_at_ms < kGrantLifetimeMs;
}

base::Status authorize_live_read(base::Db& db, const LiveReadRequest& r, int64_t now_ms) {
  for (const auto& c : r.commands)
    if (!is_read_only_command(c.command)) return base::err("实时只读采集拒绝执行非只读命令：" + c.command);
  if (r.approval_id) {
    TESS_ASSIGN(Approved a, approved_live_read(db, *r.approval_id));
    if (a.device_id != r.device_id) return base::err("实时只读确认与目标设备不一致");
    for (const auto& c : r.commands)
      if (!a.commands.count({c.key, fold(c.command)}))
        return base::err("命令不在已批准的只读清单中：" + c.command);
    return {};
  }
  TESS_ASSIGN(auto grant, get_session_grant(db, r.session_id, r.device_id, kLiveReadGrant));
  if (!grant || !grant_is_live(grant->updated_at, now_ms))
    return base::err("当前会话没有该设备有效的实时只读授权，请重新确认");
  if (!grant->approval_id) return base::err("会话授权缺少已批准的实时只读确认");
  TESS_ASSIGN(Approved a, approved_live_read(db, *grant->approval_id));
  if (a.device_id != r.device_id) return base::err("会话授权与目标设备不一致");
  for (const auto& c : r.commands)
    if (!a.keys.count(c.key)) return base::err("命令不在会话授权的范围内：" + c.key);
  return {};
}

base::Status check_approval_write(base::Db& db, const AgentApprovalCreatePayload& p) {
  TESS_ASSIGN(auto current, get_approval(db, p.approval_id));
  // What was decided is what runs: a decided approval keeps its content.
  if (current && (current->resolved_at || current->status != "pending"))
    return base::err("该审批已处理（" + current->status + "），不能再修改。");
  if (p.action_type != kLiveReadGrant) return {};
  auto payload = base::parse_json(p.payload_json);
  if (!payload.ok() || !payload->is_object()) return base::err("实时只读确认的内容无法读取：" + p.approval_id);
  auto list = payload->find("commands");
  if (list == payload->end() || !list->is_array()) return {};
  for (const auto& c : *list) {
    if (!c.is_object()) continue;
    auto command = c.find("command");
    if (command != c.end() && command->is_string() && !is_read_only_command(command->get<std::string>()))
      return base::err("实时只读确认只能包含只读命令：" + command->get<std::string>());
  }
  return {};
}

base::Status delete_session_grants(base::Db& db, const std::string& session_id) {
  TESS_ASSIGN(base::Stmt q, db.prepare("DELETE FROM agent_session_grants WHERE session_id = ?1"));
  q.bind(1, session_id);
  return q.run();
}

}  // namespace memory
