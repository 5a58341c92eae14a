// One form for adding and editing a device.
import { useState } from "react";
import { type Device, VENDOR_LABELS, vendorDisplayName } from "../inventory";
import { useEscapeClose } from "../shared/escape";
import { pickText } from "../shared/i18n";
import { assetKindOfDevice, type PageAssetKind } from "./csv";
import { deviceGroupOf } from "./list";

export interface DeviceFormValues {
  name: string;
  ip: string;
  assetKind: PageAssetKind;
  vendor: string;
  customVendor: string;
  model: string;
  serialNumber: string;
  deviceGroup: string;
  deviceType: string;
  rackPosition: string;
  webEnabled: boolean;
  webProtocol: "https" | "http";
  webPort: number;
  webPath: string;
}

export function formValuesOf(device: Device | null): DeviceFormValues {
  const vendor = device?.vendor ?? "华为";
  const known = (VENDOR_LABELS as readonly string[]).includes(vendor);
  return {
    name: device?.name ?? "",
    ip: device?.ip ?? "",
    assetKind: device ? assetKindOfDevice(device) : "network",
    vendor: known ? vendor : "其他",
    customVendor: known ? (device?.metadata?.originalVendor ?? "") : vendor,
    model: device?.model ?? "",
    serialNumber: device?.serialNumber ?? "",
    deviceGroup: device ? deviceGroupOf(device) : "",
    deviceType: device?.deviceType ?? "",
    rackPosition: device?.rackPosition ?? "",
    webEnabled: device?.webAccess?.enabled ?? false,
    webProtocol: device?.webAccess?.protocol ?? "https",
    webPort: device?.webAccess?.port ?? 443,
    webPath: device?.webAccess?.path ?? "",
  };
}

/** The fields the form cannot be saved without, for these values. */
export function requiredFields(v: DeviceFormValues): (keyof DeviceFormValues)[] {
  const required: (keyof DeviceFormValues)[] = ["name", "ip", "assetKind", "vendor", "deviceGroup"];
  if (v.assetKind === "network") required.push("model");
  if (v.assetKind === "network" && v.vendor === "其他") required.push("customVendor");
  return required;
}

/** True while a required field is empty. */
export function missingRequired(v: DeviceFormValues): boolean {
  return requiredFields(v).some((key) => String(v[key]).trim() === "");
}

export function withAssetKind(v: DeviceFormValues, kind: PageAssetKind, adding: boolean): DeviceFormValues {
  const next = { ...v, assetKind: kind };
  if (kind === "linux") return { ...next, vendor: "Linux", deviceType: "Linux 服务器" };
  if (kind === "web") return { ...next, deviceType: "Web 类资产" };
  if (adding || v.deviceType === "Linux 服务器" || v.deviceType === "Web 类资产") next.deviceType = "";
  return next;
}

interface Props {
  device: Device | null;
  /** While the page stores the values, the form stays open. */
  saving?: boolean;
  onSave: (values: DeviceFormValues) => void;
  onCancel: () => void;
}

export default function DeviceForm({ device, saving = false, onSave, onCancel }: Props) {
  useEscapeClose(onCancel, saving);
  const [v, setV] = useState<DeviceFormValues>(() => formValuesOf(device));
  const set = <K extends keyof DeviceFormValues>(key: K, value: DeviceFormValues[K]) => setV((old) => ({ ...old, [key]: value }));
  const required = new Set(requiredFields(v));
  const label = (key: keyof DeviceFormValues, text: string) => (
    <label htmlFor={`dev-${key}`}>
      {text}
      {required.has(key) && <span className="required-mark" aria-hidden="true"> *</span>}
    </label>
  );
  const text = (key: keyof DeviceFormValues, name: string) => (
    <>
      {label(key, name)}
      <input id={`dev-${key}`} required={required.has(key)} value={String(v[key])} onChange={(e) => set(key, e.target.value as never)} />
    </>
  );
  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel dev-dialog" role="dialog" aria-modal="true" aria-label={device ? pickText("编辑设备", "Edit device") : pickText("添加设备", "Add device")}>
        <h2>{device ? pickText("编辑设备", "Edit device") : pickText("添加设备", "Add device")}</h2>
        <div className="dev-form">
          {text("name", pickText("设备名称", "Name"))}
          {text("ip", pickText("IP 地址", "IP address"))}
          {label("assetKind", pickText("资产类别", "Asset kind"))}
          <select id="dev-assetKind" value={v.assetKind} onChange={(e) => setV(withAssetKind(v, e.target.value as PageAssetKind, !device))}>
            <option value="network">{pickText("网络设备", "Network device")}</option>
            <option value="linux">{pickText("Linux 服务器", "Linux server")}</option>
            <option value="web">{pickText("Web 类资产", "Web asset")}</option>
            <option value="other">{pickText("其他资产", "Other asset")}</option>
          </select>
          {label("vendor", pickText("厂商", "Vendor"))}
          <select id="dev-vendor" value={v.vendor} onChange={(e) => set("vendor", e.target.value)}>
            {VENDOR_LABELS.map((label) => (
              <option key={label} value={label}>
                {vendorDisplayName(label)}
              </option>
            ))}
          </select>
          {v.vendor === "其他" && text("customVendor", pickText("厂商名称", "Vendor name"))}
          {text("model", pickText("型号", "Model"))}
          {text("serialNumber", pickText("序列号", "Serial number"))}
          {text("deviceGroup", pickText("设备组", "Device group"))}
          {text("deviceType", pickText("设备类型", "Device type"))}
          {text("rackPosition", pickText("机架位置", "Rack position"))}
          <label htmlFor="dev-webEnabled">{pickText("Web 访问", "Web access")}</label>
          <input id="dev-webEnabled" type="checkbox" checked={v.webEnabled} onChange={(e) => set("webEnabled", e.target.checked)} />
          {v.webEnabled && (
            <>
              <label htmlFor="dev-webProtocol">{pickText("协议", "Protocol")}</label>
              <select
                id="dev-webProtocol"
                value={v.webProtocol}
                onChange={(e) => {
                  const protocol = e.target.value as "https" | "http";
                  setV({ ...v, webProtocol: protocol, webPort: protocol === "https" ? 443 : 80 });
                }}
              >
                <option value="https">https</option>
                <option value="http">http</option>
              </select>
              <label htmlFor="dev-webPort">{pickText("端口", "Port")}</label>
              <input id="dev-webPort" type="number" min={1} max={65535} value={v.webPort} onChange={(e) => set("webPort", Number(e.target.value))} />
              {text("webPath", pickText("路径", "Path"))}
            </>
          )}
        </div>
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={onCancel}>
            {pickText("取消", "Cancel")}
          </button>
          <button type="button" className="btn btn-primary" disabled={saving} onClick={() => onSave(v)}>
            {pickText("保存", "Save")}
          </button>
        </div>
      </div>
    </div>
  );
}
