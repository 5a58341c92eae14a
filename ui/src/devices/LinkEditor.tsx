// The link relation editor of one device: external links and their entry form.
import { useState } from "react";
import { type Device, type LinkRelation, newId, updateDevice } from "../inventory";
import { errorText } from "../platform";
import { showNotice } from "../shared/dialog";
import { assetKindOfDevice } from "./csv";
import { aggregateGroups, AGGREGATED_TYPES, deviceInterfaces, LINK_TYPES, linkTypeLabel } from "./links";

interface Member {
  localInterface: string;
  peerDeviceId: string;
  peerInterface: string;
}

interface Props {
  device: Device;
  devices: Device[];
  onClose: () => void;
  onSaved: () => void;
  onFocus: (peer: Device) => void;
}

const emptyMember = (): Member => ({ localInterface: "", peerDeviceId: "", peerInterface: "" });
const linkId = (prefix: string) => `${prefix}_${Date.now()}_${newId("", 6).split("-").pop()}`;

const ORIGIN_PORTS: Record<string, string> = {
  collection: "接口来自最近自动化采集结果",
  config: "接口来自配置版本中的 interface 块",
  none: "未发现可用接口。请先执行自动化采集或采集设备配置。",
};
const ORIGIN_GROUPS: Record<string, string> = {
  collection: "聚合组来自最近自动化采集或配置采集",
  config: "聚合组来自配置版本",
  none: "未发现聚合组。请先执行自动化采集或采集设备配置。",
};

export default function LinkEditor({ device, devices, onClose, onSaved, onFocus }: Props) {
  const [relations, setRelations] = useState<LinkRelation[]>(() => (device.metadata?.linkRelations ?? []) as LinkRelation[]);
  const [adding, setAdding] = useState(false);
  const [type, setType] = useState("uplink");
  const [group, setGroup] = useState("");
  const [members, setMembers] = useState<Member[]>([emptyMember(), emptyMember()]);
  const [single, setSingle] = useState<Member>(emptyMember());
  const local = deviceInterfaces(device);
  const groups = aggregateGroups(device);
  const peers = devices.filter((d) => d.id !== device.id);
  const isNet = (d: Device | undefined) => !!d && assetKindOfDevice(d) === "network";
  const aggregated = AGGREGATED_TYPES.includes(type);

  async function store(next: LinkRelation[]) {
    try {
      await updateDevice(device.id, { metadata: { ...device.metadata, linkRelations: next } });
      setRelations(next);
      onSaved();
      return true;
    } catch (error) {
      showNotice({ title: "保存失败", message: errorText(error) });
      return false;
    }
  }

  async function save() {
    const peerOf = (id: string) => devices.find((d) => d.id === id);
    const complete = (m: Member) => (m.localInterface || !isNet(device)) && m.peerDeviceId && (m.peerInterface || !isNet(peerOf(m.peerDeviceId)));
    const now = new Date().toISOString();
    let relation: LinkRelation;
    if (aggregated) {
      const done = members.filter((m) => complete(m) && m.localInterface);
      if (!group || done.length < 2)
        return showNotice({ title: "聚合链路信息不完整", message: "请选择聚合组，并至少配置 2 条成员链路：本端成员口、对端设备和对端成员口。" });
      const first = done[0];
      relation = {
        id: linkId("link"),
        type,
        localInterface: group,
        aggregationGroup: group,
        peerDeviceId: first.peerDeviceId,
        peerDeviceName: done.length > 1 ? `${done.length} 条成员链路` : (peerOf(first.peerDeviceId)?.name ?? ""),
        peerInterface: first.peerInterface,
        members: done.map((m) => ({ id: linkId("member"), ...m, peerDeviceName: peerOf(m.peerDeviceId)?.name ?? "" })),
        status: "unknown",
        source: "manual",
        confirmed: true,
        confirmedBy: "local-user",
        confirmedAt: now,
      };
    } else {
      if (!complete(single))
        return showNotice({ title: "链路信息不完整", message: "请填写必要的本端接口、对端设备和对端接口。Linux/Web 资产可不填写本端接口。" });
      relation = {
        id: linkId("link"),
        type,
        localInterface: single.localInterface,
        peerDeviceId: single.peerDeviceId,
        peerDeviceName: peerOf(single.peerDeviceId)?.name ?? "",
        peerInterface: single.peerInterface,
        status: "unknown",
        source: "manual",
        confirmed: true,
        confirmedBy: "local-user",
        confirmedAt: now,
      };
    }
    if (await store([...relations, relation])) {
      setAdding(false);
      setMembers([emptyMember(), emptyMember()]);
      setSingle(emptyMember());
      setGroup("");
    }
  }

  const peerPorts = (id: string) => {
    const peer = devices.find((d) => d.id === id);
    return peer ? deviceInterfaces(peer).names : [];
  };
  const memberRow = (m: Member, set: (m: Member) => void, localNames: string[], key: string) => (
    <div className="dev-toolbar" key={key}>
      <select aria-label="本端接口" value={m.localInterface} onChange={(e) => set({ ...m, localInterface: e.target.value })}>
        <option value="">{isNet(device) ? "本端接口" : "Linux/Web 资产可不选择本端接口"}</option>
        {localNames.map((n) => (
          <option key={n}>{n}</option>
        ))}
      </select>
      <select aria-label="对端设备" value={m.peerDeviceId} onChange={(e) => set({ ...m, peerDeviceId: e.target.value, peerInterface: "" })}>
        <option value="">对端设备</option>
        {peers.map((p) => (
          <option key={p.id} value={p.id}>
            {`${p.name} (${p.ip})`}
          </option>
        ))}
      </select>
      <select aria-label="对端接口" value={m.peerInterface} onChange={(e) => set({ ...m, peerInterface: e.target.value })}>
        <option value="">对端接口</option>
        {peerPorts(m.peerDeviceId).map((n) => (
          <option key={n}>{n}</option>
        ))}
      </select>
    </div>
  );

  const external = relations.filter((r) => r.type !== "stack");
  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel dev-dialog" role="dialog" aria-modal="true" aria-label={`链路关系 - ${device.name}`}>
        <h2>{`链路关系 - ${device.name}`}</h2>
        <h3>外部链路</h3>
        {external.length === 0 && <p className="muted">暂无外部链路记录。NetBox 同步 Cable 或人工确认后，会在这里作为链路诊断基线展示。</p>}
        {external.map((r) => {
          const peer = devices.find((d) => d.id === r.peerDeviceId || d.name === r.peerDeviceName);
          return (
            <div key={String(r.id)} className="info-row">
              {linkTypeLabel(String(r.type))} · {String(r.localInterface ?? "")} →{" "}
              <button type="button" className="btn-link" onClick={() => (peer ? onFocus(peer) : showNotice({ title: "提示", message: "未找到对端设备资产" }))}>
                {String(r.peerDeviceName ?? "")}
              </button>{" "}
              {String(r.peerInterface ?? "")} · {String(r.source)} · {r.confirmed ? "已确认" : "待确认"}{" "}
              {!r.confirmed && (
                <button
                  type="button"
                  className="btn-link"
                  onClick={() =>
                    void store(
                      relations.map((x) =>
                        x === r ? { ...x, confirmed: true, confirmedBy: x.confirmedBy ?? "local-user", confirmedAt: x.confirmedAt ?? new Date().toISOString() } : x,
                      ),
                    )
                  }
                >
                  确认
                </button>
              )}
              <button type="button" className="btn-link" onClick={() => void store(relations.filter((x) => x !== r))}>
                删除
              </button>
            </div>
          );
        })}
        {!adding ? (
          <button type="button" className="btn" onClick={() => setAdding(true)}>
            添加/确认链路
          </button>
        ) : (
          <div>
            <select aria-label="链路类型" value={type} onChange={(e) => setType(e.target.value)}>
              {LINK_TYPES.filter((t) => t !== "stack").map((t) => (
                <option key={t} value={t}>
                  {linkTypeLabel(t, true)}
                </option>
              ))}
            </select>
            {aggregated ? (
              <>
                <div className="dev-toolbar">
                  <select aria-label="聚合组" value={group} onChange={(e) => setGroup(e.target.value)}>
                    <option value="">聚合组</option>
                    {groups.names.map((n) => (
                      <option key={n}>{n}</option>
                    ))}
                  </select>
                  <span className="muted">{ORIGIN_GROUPS[groups.origin]}</span>
                </div>
                {members.map((m, i) => (
                  <div key={i}>
                    {memberRow(m, (next) => setMembers(members.map((x, j) => (j === i ? next : x))), local.names, `m${i}`)}
                    {members.length > 2 && (
                      <button type="button" className="btn-link" onClick={() => setMembers(members.filter((_, j) => j !== i))}>
                        删除成员
                      </button>
                    )}
                  </div>
                ))}
                <button type="button" className="btn-link" onClick={() => setMembers([...members, emptyMember()])}>
                  添加成员
                </button>
              </>
            ) : (
              memberRow(single, setSingle, local.names, "single")
            )}
            <p className="muted">{ORIGIN_PORTS[local.origin]}</p>
            <button type="button" className="btn btn-primary" onClick={() => void save()}>
              保存链路
            </button>
          </div>
        )}
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={onClose}>
            关闭
          </button>
        </div>
      </div>
    </div>
  );
}
