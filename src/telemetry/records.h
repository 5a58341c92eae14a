// Records the probe, monitor and SNMP commands read from and answer to the
// front end. Field order is the JSON key order (and the array form's order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/record.h"

namespace telemetry {

// ---- watched devices: one form per monitor ----

// Device monitor form: only `ip` is required; an absent `is_enabled` is enabled.
struct DeviceMonitorDevice {
  std::string ip;
  std::optional<std::vector<uint16_t>> probe_ports;
  std::optional<bool> is_enabled;
};
TESS_RECORD(DeviceMonitorDevice, "MonitoredDevice", TESS_FIELD(ip), TESS_FIELD(probe_ports),
            TESS_FIELD(is_enabled))

struct SmartMonitorDevice {
  std::string ip;
  bool is_enabled = false;
  std::optional<std::vector<uint16_t>> probe_ports;
};
TESS_RECORD(SmartMonitorDevice, "MonitoredDevice", TESS_FIELD(ip), TESS_FIELD(is_enabled),
            TESS_FIELD(probe_ports))

struct SimpleMonitorDevice {
  std::string ip;
  bool is_enabled = false;
};
TESS_RECORD(SimpleMonitorDevice, "MonitoredDevice", TESS_FIELD(ip), TESS_FIELD(is_enabled))

// ---- probe results and status records ----

struct DeviceProbeResult {
  std::string ip;
  std::string status;  // "online" / "offline"
  std::string method;  // "ICMP Ping" / "TCP 端口探测"
  std::optional<uint64_t> latency_ms;
  std::optional<uint16_t> reachable_port;
  std::string message;
};
TESS_RECORD(DeviceProbeResult, "DeviceProbeResult", TESS_FIELD(ip), TESS_FIELD(status),
            TESS_FIELD(method), TESS_FIELD(latency_ms), TESS_FIELD(reachable_port),
            TESS_FIELD(message))

struct DeviceStatusUpdate {
  std::string ip;
  std::string status;
  std::optional<uint64_t> latency_ms;
  std::optional<uint16_t> reachable_port;
  std::string probe_method;  // "icmp" / "tcp" / "icmp+tcp"
  std::string timestamp;
};
TESS_RECORD(DeviceStatusUpdate, "DeviceStatusUpdate", TESS_FIELD(ip), TESS_FIELD(status),
            TESS_FIELD(latency_ms), TESS_FIELD(reachable_port), TESS_FIELD(probe_method),
            TESS_FIELD(timestamp))

// ---- SNMP ----

struct SnmpConfig {
  std::string version;
  std::string host;
  std::optional<uint16_t> port;
  std::optional<uint64_t> timeout;
  std::optional<uint8_t> retries;  // read, never used: every request is sent once
  std::optional<std::string> community;
  std::optional<std::string> username;
  std::optional<std::string> securityLevel;
  std::optional<std::string> authProtocol;
  std::optional<std::string> authPassword;
  std::optional<std::string> privProtocol;
  std::optional<std::string> privPassword;
};
TESS_RECORD(SnmpConfig, "SnmpConfig", TESS_FIELD(version), TESS_FIELD(host), TESS_FIELD(port),
            TESS_FIELD(timeout), TESS_FIELD(retries), TESS_FIELD(community), TESS_FIELD(username),
            TESS_FIELD(securityLevel), TESS_FIELD(authProtocol), TESS_FIELD(authPassword),
            TESS_FIELD(privProtocol), TESS_FIELD(privPassword))

struct SnmpIpAddress {
  std::string address;
  std::string netmask;
  uint8_t prefixLength = 0;
};
TESS_RECORD(SnmpIpAddress, "SnmpIpAddress", TESS_FIELD(address), TESS_FIELD(netmask),
            TESS_FIELD(prefixLength))

struct SnmpInterface {
  std::string index;
  std::string name;
  std::optional<std::string> adminStatus;
  std::optional<std::string> operStatus;
  std::optional<uint64_t> inOctets;
  std::optional<uint64_t> outOctets;
  std::optional<uint64_t> inErrors;
  std::optional<uint64_t> outErrors;
  std::vector<SnmpIpAddress> ipAddresses;
  // Bits per second: ifHighSpeed (megabits) where the agent has it and it is
  // not 0, else ifSpeed; null when neither is known. The topology page turns
  // traffic into a utilisation with it.
  std::optional<uint64_t> speed;
};
TESS_RECORD(SnmpInterface, "SnmpInterface", TESS_FIELD(index), TESS_FIELD(name),
            TESS_FIELD(adminStatus), TESS_FIELD(operStatus), TESS_FIELD(inOctets),
            TESS_FIELD(outOctets), TESS_FIELD(inErrors), TESS_FIELD(outErrors),
            TESS_FIELD(ipAddresses), TESS_FIELD(speed))

struct SnmpInterfacesResult {
  std::string host;
  bool success = false;
  std::string timestamp;
  std::vector<SnmpInterface> interfaces;
  std::vector<std::string> errors;
};
TESS_RECORD(SnmpInterfacesResult, "SnmpInterfacesResult", TESS_FIELD(host), TESS_FIELD(success),
            TESS_FIELD(timestamp), TESS_FIELD(interfaces), TESS_FIELD(errors))

struct SnmpSystemInfo {
  std::optional<std::string> sysDescr;
  std::optional<std::string> sysName;
  std::optional<std::string> sysUptime;
};
TESS_RECORD(SnmpSystemInfo, "SnmpSystemInfo", TESS_FIELD(sysDescr), TESS_FIELD(sysName),
            TESS_FIELD(sysUptime))

struct SnmpCpuInfo {
  double current = 0;
  std::vector<double> samples;
};
TESS_RECORD(SnmpCpuInfo, "SnmpCpuInfo", TESS_FIELD(current), TESS_FIELD(samples))

struct SnmpMemoryInfo {
  uint64_t total = 0;
  uint64_t used = 0;
  uint64_t free = 0;
  double usage = 0;
  std::optional<std::string> description;
};
TESS_RECORD(SnmpMemoryInfo, "SnmpMemoryInfo", TESS_FIELD(total), TESS_FIELD(used),
            TESS_FIELD(free), TESS_FIELD(usage), TESS_FIELD(description))

struct SnmpDeviceResult {
  std::string host;
  bool success = false;
  std::string timestamp;
  SnmpSystemInfo system;
  std::vector<SnmpInterface> interfaces;
  std::optional<SnmpCpuInfo> cpu;
  std::optional<SnmpMemoryInfo> memory;
  std::vector<std::string> errors;
};
TESS_RECORD(SnmpDeviceResult, "SnmpDeviceResult", TESS_FIELD(host), TESS_FIELD(success),
            TESS_FIELD(timestamp), TESS_FIELD(system), TESS_FIELD(interfaces), TESS_FIELD(cpu),
            TESS_FIELD(memory), TESS_FIELD(errors))

}  // namespace telemetry
