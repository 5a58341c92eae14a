// The telemetry commands: probes, monitor starts, the status server and SNMP
// collection. Permissions come from the command table.
#include "telemetry/commands.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "accounts/guard.h"
#include "command/command_registry.h"
#include "command/own_thread.h"
#include "command/page_origins.h"
#include "command/runtime.h"
#include "telemetry/monitors.h"
#include "telemetry/probe.h"
#include "telemetry/snmp.h"
#include "telemetry/text.h"
#include "telemetry/ws_server.h"

namespace telemetry {

namespace {

const std::vector<uint16_t> kDefaultPorts{22, 161};

// The one status server of the process and what it serves.
struct WsSlot {
  std::mutex mutex;
  std::shared_ptr<Stopper> current;
};

// Origins of our own pages: the desktop scheme and, when the bridge runs,
// its address (published by the shell under this state).
std::vector<std::string> page_origins(command::AppHandle& app) {
  std::vector<std::string> out{command::kDesktopOrigin};
  auto& extra = app.state<command::PageOrigins>();
  std::lock_guard<std::mutex> lock(extra.mutex);
  out.insert(out.end(), extra.origins.begin(), extra.origins.end());
  return out;
}

// A monitor's interval in seconds: absent 60, held in 1 second .. 1 day.
uint64_t interval_of(std::optional<uint64_t> v) { return std::clamp<uint64_t>(v.value_or(60), 1, kMaxPeriodSecs); }

}  // namespace

void register_commands(command::CommandRegistry& r) {
  r.add("probe_device_status",
        [](command::Ctx& ctx, std::string ip, std::optional<std::vector<uint16_t>> ports,
           std::optional<uint64_t> timeout_secs) -> base::Result<DeviceProbeResult> {
          ProbeOptions o{ports.value_or(kDefaultPorts), timeout_secs.value_or(3)};
          return probe_device_wait(ctx.app().runtime().io(), ip, o);
        });

  r.add("probe_devices_batch",
        [](command::Ctx& ctx, std::vector<std::string> devices, std::optional<std::vector<uint16_t>> ports,
           std::optional<uint64_t> timeout_secs,
           std::optional<uint64_t> concurrency) -> base::Result<std::vector<DeviceProbeResult>> {
          ProbeOptions o{ports.value_or(kDefaultPorts), timeout_secs.value_or(3)};
          // 0 could never start a probe; the upper bound keeps sockets in reason.
          size_t c = std::clamp<uint64_t>(concurrency.value_or(10), 1, 1024);
          return probe_devices_batch_wait(ctx.app().runtime().io(), devices, o, c);
        });

  r.add("start_device_monitor",
        [](command::Ctx& ctx, std::vector<std::string> devices, std::optional<uint64_t> check_interval,
           std::optional<std::vector<uint16_t>> ports) -> base::Result<std::string> {
          DeviceMonitorConfig config{ports.value_or(kDefaultPorts), interval_of(check_interval), 3, 10};
          std::vector<DeviceMonitorDevice> list;
          for (const auto& ip : devices) list.push_back({ip, config.ports, true});
          start_device_monitor(ctx.app().runtime().io(), std::move(list), config,
                               std::make_shared<StatusHub>());
          return "监控服务已启动: " + std::to_string(devices.size()) + " 台设备, 间隔 " +
                 std::to_string(config.check_interval_secs) + " 秒";
        });

  r.add("start_simple_monitor",
        [](command::Ctx& ctx, std::vector<SimpleMonitorDevice> devices, std::optional<uint64_t> check_interval,
           std::optional<uint64_t> ping_timeout, std::optional<uint64_t> concurrency) -> base::Result<std::string> {
          SimpleMonitorSettings s{interval_of(check_interval), ping_timeout.value_or(3),
                                  clamp_monitor_concurrency(concurrency)};
          size_t enabled = std::count_if(devices.begin(), devices.end(), [](auto& d) { return d.is_enabled; });
          size_t total = devices.size();
          start_simple_monitor(ctx.app().runtime().io(), std::move(devices), s);
          return "简化监控服务已启动: " + std::to_string(total) + " 台设备 (启用: " + std::to_string(enabled) +
                 "), 间隔 " + std::to_string(s.check_interval_secs) + " 秒, 并发数 " +
                 std::to_string(s.concurrency);
        });

  r.add("start_smart_monitor",
        [](command::Ctx& ctx, std::vector<SmartMonitorDevice> devices, std::optional<uint64_t> check_interval,
           std::optional<uint64_t> ping_timeout, std::optional<uint64_t> concurrency,
           std::optional<std::string> probe_mode) -> base::Result<std::string> {
          SmartMonitorSettings s;
          s.check_interval_secs = interval_of(check_interval);
          s.ping_timeout_secs = ping_timeout.value_or(3);
          s.concurrency = clamp_monitor_concurrency(concurrency);
          s.mode = parse_probe_mode(probe_mode);
          size_t enabled = std::count_if(devices.begin(), devices.end(), [](auto& d) { return d.is_enabled; });
          size_t total = devices.size();
          std::string text = "智能监控服务已启动: " + std::to_string(total) + " 台设备 (启用: " +
                             std::to_string(enabled) + "), 间隔 " + std::to_string(s.check_interval_secs) +
                             " 秒, 并发数 " + std::to_string(s.concurrency) + ", 模式: " + mode_name(s.mode);
          start_smart_monitor(ctx.app().runtime().io(), std::move(devices), s);
          return text;
        });

  r.add("start_websocket_monitor",
        [](command::Ctx& ctx, std::vector<DeviceMonitorDevice> devices, std::optional<uint16_t> ws_port,
           std::optional<uint64_t> check_interval) -> base::Result<std::string> {
          auto& slot = ctx.app().state<WsSlot>();
          std::lock_guard<std::mutex> lock(slot.mutex);
          // One device monitor at a time: the previous listener, its
          // connections and its monitor end before the new one binds.
          if (slot.current) {
            slot.current->stop();
            slot.current.reset();
            out_line("[WebSocket] 已停止旧的服务");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
          uint16_t port = ws_port.value_or(8765);
          auto hub = std::make_shared<StatusHub>();
          auto stopper = std::make_shared<Stopper>();
          auto& io = ctx.app().runtime().io();
          auto bound = start_ws_server(io, {port, page_origins(ctx.app())}, hub, stopper);
          if (!bound.ok()) return base::err("WebSocket 启动失败: " + bound.error());
          DeviceMonitorConfig config{kDefaultPorts, interval_of(check_interval), 3, 10};
          size_t count = devices.size();
          start_device_monitor(io, std::move(devices), config, hub, stopper);
          slot.current = stopper;
          return "WebSocket 监控服务已启动: ws://127.0.0.1:" + std::to_string(bound.value()) + ", 监控 " +
                 std::to_string(count) + " 台设备";
        });

  // A collection waits on its agent on a thread of its own, so agents that
  // take their time hold none of the blocking pool's threads.
  r.add("collect_snmp_device", [](command::Ctx& ctx, SnmpConfig config) -> command::Answer {
    // Recorded before the device is touched; only the host, never a secret.
    (void)accounts::write_audit_log(ctx, "system", "snmp.collect", "device", base::Json{{"host", config.host}});
    return command::run_off_pool(ctx.app(), [config] { return collect_snmp_device_info(config); });
  });

  r.add("collect_snmp_topology_interfaces", [](command::Ctx& ctx, SnmpConfig config) -> command::Answer {
    return command::run_off_pool(ctx.app(), [config] { return collect_snmp_interfaces(config); });
  });
}

}  // namespace telemetry
