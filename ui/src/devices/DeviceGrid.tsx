// The grid view of the device list: one card per device of the current page.
import { type Device, deviceStatusLabel, vendorDisplayName } from "../inventory";
import { assetKindOfDevice } from "./csv";
import { deviceGroupOf, unresolvedAlerts } from "./list";
import { dt } from "./tx";

const DOT: Record<string, string> = { online: "bg-state-success", alive: "bg-state-success", warning: "bg-state-warning", error: "bg-state-danger" };

interface Props {
  devices: Device[];
  selectedId: string | null;
  ticked: ReadonlySet<string>;
  onSelect: (id: string) => void;
  onTick: (id: string) => void;
}

export default function DeviceGrid({ devices, selectedId, ticked, onSelect, onTick }: Props) {
  return (
    <div className="dev-grid" data-testid="device-grid">
      {devices.map((d) => {
        const status = d.status ?? "unknown";
        const alerts = unresolvedAlerts(d);
        return (
          <div
            key={d.id}
            className={`dev-card${d.id === selectedId ? " selected" : ""}`}
            data-testid={`card-${d.id}`}
            role="button"
            tabIndex={0}
            onClick={() => onSelect(d.id)}
            onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && onSelect(d.id)}
          >
            <div className="dev-card-head">
              <input
                type="checkbox"
                aria-label={`${dt("tick")} ${d.name}`}
                checked={ticked.has(d.id)}
                onClick={(e) => e.stopPropagation()}
                onChange={() => onTick(d.id)}
              />
              <span className={`dev-dot ${DOT[status] ?? "bg-text-muted"}`} />
              <strong>{d.name}</strong>
            </div>
            <div className="muted">{d.ip}</div>
            <div>
              {vendorDisplayName(d.vendor)} {d.model ?? ""}
            </div>
            <div className="muted">
              {dt(`assetKinds.${assetKindOfDevice(d)}`)} · {deviceGroupOf(d) || "-"}
            </div>
            <div>
              {deviceStatusLabel(status)}
              {d.healthScore !== undefined ? ` · ${d.healthScore} / 100` : ""}
              {alerts > 0 ? ` · ${dt("alertCount", { count: alerts })}` : ""}
            </div>
          </div>
        );
      })}
    </div>
  );
}
