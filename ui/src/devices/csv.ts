// The device list as CSV: export (BOM, LF rows, quoted where needed, cells a
// spreadsheet would run as formulas defused) and import (UTF-8 or GBK,
// header names matched loosely).
import type { Device, DeviceInput, DeviceSshConfig, DeviceStatus } from "../inventory";
import { normalizeVendor } from "../inventory";
import { deviceGroupOf } from "./list";

export const CSV_COLUMNS = [
  "name",
  "ip",
  "assetKind",
  "vendor",
  "model",
  "serialNumber",
  "device_group",
  "deviceType",
  "rackPosition",
] as const;

export const TEMPLATE_LABELS = [
  "设备名称",
  "设备IP",
  "network/linux/web/other",
  "厂商",
  "设备型号（仅网络设备必填）",
  "序列号",
  "设备组",
  "设备类型",
  "设备机架",
];

export type PageAssetKind = "network" | "linux" | "web" | "other";

const BOM = "\uFEFF";

/** A cell as written: formula starters get a leading ', then quoting. */
export function csvCell(value: unknown): string {
  let text = value === undefined || value === null ? "" : String(value);
  if (/^[=+\-@\t\r]/.test(text)) text = "'" + text;
  if (/[",\r\n]/.test(text)) text = '"' + text.replace(/"/g, '""') + '"';
  return text;
}

export function assetKindOfDevice(device: Device): PageAssetKind {
  const kind = (device as { assetKind?: string }).assetKind;
  if (kind === "network" || kind === "linux" || kind === "web" || kind === "other") return kind;
  return device.osType === "linux" ? "linux" : "network";
}

export function devicesToCsv(devices: readonly Device[]): string {
  const rows = [CSV_COLUMNS.join(",")];
  for (const d of devices) {
    rows.push(
      [d.name, d.ip, assetKindOfDevice(d), d.vendor, d.model, d.serialNumber, deviceGroupOf(d), d.deviceType, d.rackPosition]
        .map(csvCell)
        .join(","),
    );
  }
  return BOM + rows.join("\n") + "\n";
}

export function importTemplateCsv(): string {
  return BOM + CSV_COLUMNS.join(",") + "\n" + TEMPLATE_LABELS.map(csvCell).join(",") + "\n";
}

/** "devices-YYYY-MM-DD.csv" with the UTC date. */
export function exportFileName(now: Date = new Date()): string {
  return `devices-${now.toISOString().slice(0, 10)}.csv`;
}

/** UTF-8, or GBK (as GB18030, its superset) when UTF-8 does not fit. */
export function decodeCsvBytes(bytes: Uint8Array): string {
  let text = new TextDecoder("utf-8").decode(bytes);
  if (text.includes("\uFFFD")) text = new TextDecoder("gb18030").decode(bytes);
  return text.startsWith(BOM) ? text.slice(1) : text;
}

/** Rows of fields; quoted fields may hold commas, quotes ("") and line ends. */
export function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = "";
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"') {
        if (text[i + 1] === '"') {
          field += '"';
          i++;
        } else quoted = false;
      } else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ",") {
      row.push(field);
      field = "";
    } else if (c === "\r" || c === "\n") {
      if (c === "\r" && text[i + 1] === "\n") i++;
      row.push(field);
      rows.push(row);
      row = [];
      field = "";
    } else field += c;
  }
  if (field !== "" || row.length > 0) {
    row.push(field);
    rows.push(row);
  }
  return rows.filter((r) => r.some((f) => f.trim() !== ""));
}

export function normalizeHeader(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .replace(/required|必填/g, "")
    .replace(/[^a-z0-9\u4e00-\u9fff]/g, "");
}

const HEADERS = {
  name: ["name", "设备名称"],
  ip: ["ip", "ip地址", "host"],
  assetKind: ["assetkind", "asset_kind", "资产类别", "资产类型"],
  vendor: ["vendor", "厂商"],
  model: ["model", "型号"],
  serialNumber: ["serialnumber", "serial", "sn", "序列号"],
  rackPosition: ["rackposition", "机架位置"],
  status: ["status", "状态"],
  deviceType: ["devicetype", "设备类型"],
  deviceGroup: ["device_group", "设备组"],
  tags: ["tags", "标签"],
  notes: ["notes", "备注"],
  username: ["username", "ssh用户名"],
  port: ["port", "ssh端口"],
  authMethod: ["authmethod", "ssh认证方式"],
  password: ["password", "ssh密码"],
  privateKey: ["privatekey", "ssh私钥"],
  sshHost: ["sshhost", "ssh主机"],
  timeout: ["timeout", "ssh超时"],
} as const;

type Field = keyof typeof HEADERS;

export function assetKindFromText(text: string): PageAssetKind {
  const t = text.trim().toLowerCase();
  if (["linux", "linux服务器", "linuxserver", "服务器"].includes(t)) return "linux";
  if (["web", "web类资产", "web资产", "webasset"].includes(t)) return "web";
  if (["other", "其他", "其他资产"].includes(t)) return "other";
  return "network";
}

export function osTypeOf(kind: PageAssetKind): Device["osType"] {
  return kind === "linux" ? "linux" : kind === "network" ? "network_os" : "unknown";
}

export interface ParsedImport {
  devices: DeviceInput[];
  skipped: number;
  total: number;
}

const STATUSES: DeviceStatus[] = ["online", "offline", "warning", "error"];

/** Header row, then one device per row; rows without group (or network rows without model) are skipped. */
export function devicesFromCsv(text: string): ParsedImport {
  const rows = parseCsv(text);
  if (rows.length < 2) return { devices: [], skipped: 0, total: 0 };
  const header = rows[0].map(normalizeHeader);
  const column = {} as Record<Field, number>;
  for (const field of Object.keys(HEADERS) as Field[]) {
    const names = HEADERS[field].map(normalizeHeader);
    column[field] = -1;
    for (const name of names) {
      const at = header.indexOf(name);
      if (at >= 0) {
        column[field] = at;
        break;
      }
    }
  }
  const data = rows.slice(1).filter((row) => !isTemplateLabelRow(header, row));
  const devices: DeviceInput[] = [];
  let skipped = 0;
  for (const row of data) {
    const get = (f: Field) => (column[f] >= 0 ? (row[column[f]] ?? "").trim() : "");
    const ip = get("ip");
    const kind = assetKindFromText(get("assetKind"));
    const group = get("deviceGroup");
    const model = get("model");
    if (!group || (kind === "network" && !model)) {
      skipped++;
      continue;
    }
    const vendorText = get("vendor");
    const vendor = !vendorText && kind === "linux" ? "其他" : normalizeVendor(vendorText);
    const statusText = get("status").toLowerCase() as DeviceStatus;
    let deviceType = get("deviceType");
    if (!deviceType && kind === "linux") deviceType = "Linux 服务器";
    if (!deviceType && kind === "web") deviceType = "Web 类资产";
    const metadata: Record<string, unknown> = { deviceGroup: group };
    if (vendor === "其他" && vendorText && vendorText !== "其他") metadata.originalVendor = vendorText;
    const device: DeviceInput = {
      name: get("name") || ip || "未命名设备",
      ip,
      vendor,
      assetKind: kind as DeviceInput["assetKind"],
      osType: osTypeOf(kind),
      model: model || undefined,
      serialNumber: get("serialNumber") || undefined,
      rackPosition: get("rackPosition") || undefined,
      deviceType: deviceType || undefined,
      status: STATUSES.includes(statusText) ? statusText : "offline",
      metadata,
    };
    const tags = get("tags")
      .split(/[,;，；]/)
      .map((t) => t.trim())
      .filter(Boolean);
    if (tags.length) device.tags = tags;
    const notes = get("notes");
    if (notes) device.notes = notes;
    const username = get("username");
    const password = get("password");
    const privateKey = get("privateKey");
    if (username && (password || privateKey)) {
      const authMethod = get("authMethod") === "private_key" ? "private_key" : "password";
      const ssh: DeviceSshConfig = {
        host: get("sshHost") || ip,
        port: Number(get("port")) || 22,
        username,
        authMethod,
        timeout: Number(get("timeout")) || 30,
      };
      if (authMethod === "private_key") ssh.privateKey = privateKey;
      else ssh.password = password;
      device.sshConfig = ssh;
    }
    devices.push(device);
  }
  return { devices, skipped, total: data.length };
}

/**
 * The template's own description row, kept by a user who filled the rows
 * below it: every template column present holds its label or nothing, and at
 * least two hold their label. It describes the columns; it is no device.
 */
function isTemplateLabelRow(header: readonly string[], row: readonly string[]): boolean {
  let labels = 0;
  for (let i = 0; i < CSV_COLUMNS.length; i++) {
    const at = header.indexOf(normalizeHeader(CSV_COLUMNS[i]));
    const cell = at >= 0 ? (row[at] ?? "").trim() : "";
    if (cell === TEMPLATE_LABELS[i]) labels++;
    else if (cell !== "") return false;
  }
  return labels >= 2;
}
