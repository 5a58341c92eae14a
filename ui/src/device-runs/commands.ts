// Device runs, SNMP collection and the status probe: one typed wrapper per
// command, one call each; a failure rejects with the core's text unchanged.
import { invoke } from "../platform";

type Json = Record<string, unknown>;

// The device and command are already folded into `config` by the caller.
export const runSshCommand = <T = Json>(_device: unknown, _command: string, config: Json) =>
  invoke<T>("execute_single_ssh", { config });
export const runSshSeries = <T = Json>(config: Json) => invoke<T>("execute_ssh_series", { config });
export const runTelnetCommand = <T = Json>(_device: unknown, _command: string, config: Json) =>
  invoke<T>("execute_single_telnet", { config });
export const collectSnmpDevice = <T = Json>(config: Json) => invoke<T>("collect_snmp_device", { config });
export const collectSnmpTopologyInterfaces = <T = Json>(config: Json) =>
  invoke<T>("collect_snmp_topology_interfaces", { config });
export const probeDeviceStatus = <T = Json>(ip: string, ports: number[] = [22, 161], timeoutSecs = 3) =>
  invoke<T>("probe_device_status", { ip, ports, timeoutSecs });
