// The link relation editor of one device: external links and their entry form.
import { useState } from "react";
import { type Device, type LinkRelation, newId, updateDevice } from "../inventory";
import { errorText } from "../platform";
import { showNotice } from "../shared/dialog";
import { useEscapeClose } from "../shared/escape";
import { assetKindOfDevice } from "./csv";
import { aggregateGroups, AGGREGATED_TYPES, deviceInterfaces, LINK_TYPES, linkTypeLabel } from "./links";
import { hasStackData, stackViewOf } from "./stack-view";
import { dt } from "./tx";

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
const sourceLabel = (source: unknown) =>
  dt(`links.sources.${source === "manual" || source === "command" || source === "netbox" ? source : "unknown"}`);
const linkId = (prefix: string) => `${prefix}_${Date.now()}_${newId("", 6).split("-").pop()}`;


export default function LinkEditor({ device, devices, onClose, onSaved, onFocus }: Props) {
  const [relations, setRelations] = useState<LinkRelation[]>(() => (device.metadata?.linkRelations ?? []) as LinkRelation[]);
  const [adding, setAdding] = useState(false);
  const [type, setType] = useState("uplink");
  const [group, setGroup] = useState("");
  const [members, setMembers] = useState<Member[]>([emptyMember(), emptyMember()]);
  const [single, setSingle] = useState<Member>(emptyMember());
  const [saving, setSaving] = useState(false);
  useEscapeClose(onClose, saving);
  const local = deviceInterfaces(device);
  const groups = aggregateGroups(device);
  const peers = devices.filter((d) => d.id !== device.id);
  const isNet = (d: Device | undefined) => !!d && assetKindOfDevice(d) === "network";
  const aggregated = AGGREGATED_TYPES.includes(type);

  async function store(next: LinkRelation[]) {
    setSaving(true);
    try {
      await updateDevice(device.id, { metadata: { ...device.metadata, linkRelations: next } });
      setRelations(next);
      onSaved();
      return true;
    } catch (error) {
      showNotice({ title: dt("links.saveFailed"), message: errorText(error) });
      return false;
    } finally {
      setSaving(false);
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
        return showNotice({ title: dt("links.aggregateIncomplete"), message: dt("links.aggregateIncompleteMessage") });
      const first = done[0];
      relation = {
        id: linkId("link"),
        type,
        localInterface: group,
        aggregationGroup: group,
        peerDeviceId: first.peerDeviceId,
        peerDeviceName: done.length > 1 ? dt("links.members", { count: done.length }) : (peerOf(first.peerDeviceId)?.name ?? ""),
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
        return showNotice({ title: dt("links.incomplete"), message: dt("links.incompleteMessage") });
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
      <select aria-label={dt("links.localInterface")} value={m.localInterface} onChange={(e) => set({ ...m, localInterface: e.target.value })}>
        <option value="">{isNet(device) ? dt("links.localInterface") : dt("links.localOptional")}</option>
        {localNames.map((n) => (
          <option key={n}>{n}</option>
        ))}
      </select>
      <select aria-label={dt("links.peerDevice")} value={m.peerDeviceId} onChange={(e) => set({ ...m, peerDeviceId: e.target.value, peerInterface: "" })}>
        <option value="">{dt("links.peerDevice")}</option>
        {peers.map((p) => (
          <option key={p.id} value={p.id}>
            {`${p.name} (${p.ip})`}
          </option>
        ))}
      </select>
      <select aria-label={dt("links.peerInterface")} value={m.peerInterface} onChange={(e) => set({ ...m, peerInterface: e.target.value })}>
        <option value="">{dt("links.peerInterface")}</option>
        {peerPorts(m.peerDeviceId).map((n) => (
          <option key={n}>{n}</option>
        ))}
      </select>
    </div>
  );

  const external = relations.filter((r) => r.type !== "stack");
  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel dev-dialog" role="dialog" aria-modal="true" aria-label={dt("links.title", { name: device.name })}>
        <h2>{dt("links.title", { name: device.name })}</h2>
        <h3>{dt("links.external")}</h3>
        {external.length === 0 && <p className="muted">{dt("links.none")}</p>}
        {external.map((r) => {
          const peer = devices.find((d) => d.id === r.peerDeviceId || d.name === r.peerDeviceName);
          return (
            <div key={String(r.id)} className="info-row">
              {linkTypeLabel(String(r.type))} · {String(r.localInterface ?? "")} →{" "}
              <button type="button" className="btn-link" onClick={() => (peer ? onFocus(peer) : showNotice({ title: dt("notice"), message: dt("links.peerMissing") }))}>
                {String(r.peerDeviceName ?? "")}
              </button>{" "}
              {String(r.peerInterface ?? "")} · {sourceLabel(r.source)} · {r.confirmed ? dt("links.confirmed") : dt("links.unconfirmed")}{" "}
              {/* NetBox relations change in NetBox and come back with the next sync. */}
              {r.source !== "netbox" && !r.confirmed && (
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
                  {dt("links.confirm")}
                </button>
              )}
              {r.source !== "netbox" && (
                <button type="button" className="btn-link" onClick={() => void store(relations.filter((x) => x !== r))}>
                  {dt("links.delete")}
                </button>
              )}
            </div>
          );
        })}
        {!adding ? (
          <button type="button" className="btn" onClick={() => setAdding(true)}>
            {dt("links.add")}
          </button>
        ) : (
          <div>
            <select aria-label={dt("links.type")} value={type} onChange={(e) => setType(e.target.value)}>
              {LINK_TYPES.filter((t) => t !== "stack").map((t) => (
                <option key={t} value={t}>
                  {linkTypeLabel(t, true)}
                </option>
              ))}
            </select>
            {aggregated ? (
              <>
                <div className="dev-toolbar">
                  <select aria-label={dt("links.group")} value={group} onChange={(e) => setGroup(e.target.value)}>
                    <option value="">{dt("links.group")}</option>
                    {groups.names.map((n) => (
                      <option key={n}>{n}</option>
                    ))}
                  </select>
                  <span className="muted">{dt(`links.groups.${groups.origin}`)}</span>
                </div>
                {members.map((m, i) => (
                  <div key={i}>
                    {memberRow(m, (next) => setMembers(members.map((x, j) => (j === i ? next : x))), local.names, `m${i}`)}
                    {members.length > 2 && (
                      <button type="button" className="btn-link" onClick={() => setMembers(members.filter((_, j) => j !== i))}>
                        {dt("links.deleteMember")}
                      </button>
                    )}
                  </div>
                ))}
                <button type="button" className="btn-link" onClick={() => setMembers([...members, emptyMember()])}>
                  {dt("links.addMember")}
                </button>
              </>
            ) : (
              memberRow(single, setSingle, local.names, "single")
            )}
            <p className="muted">{dt(`links.ports.${local.origin}`)}</p>
            <button type="button" className="btn btn-primary" onClick={() => void save()}>
              {dt("links.save")}
            </button>
          </div>
        )}
        {hasStackData(device) && <StackSection device={device} />}
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={onClose}>
            {dt("links.close")}
          </button>
        </div>
      </div>
    </div>
  );
}

/** The stack of the device as its latest collection (or its baseline) shows it. */
function StackSection({ device }: { device: Device }) {
  const view = stackViewOf(device);
  const health = ["verified", "degraded", "drifted", "observed_only", "baseline_only", "not_configured"].includes(view.health) ? view.health : "unknown";
  const list = (title: string, items: string[]) => (
    <div>
      <h4>{title}</h4>
      {items.length === 0 ? <p className="muted">{dt("stack.none")}</p> : <ul>{items.map((x, i) => <li key={i}>{x}</li>)}</ul>}
    </div>
  );
  return (
    <section data-testid="stack-view">
      <h3>{dt("stack.title")}</h3>
      <div className="info-row">
        {dt("stack.logicalDevice")}: {view.logicalDevice} · {dt("stack.managementIp")}: {view.managementIp} · {dt("stack.master")}: {view.master ?? "-"} ·{" "}
        {dt("stack.baseline")}: {view.confirmed ? dt("stack.confirmed") : dt("stack.unconfirmed")} · {dt("stack.health")}: {dt(`stack.healthLabels.${health}`)}
      </div>
      <h4>{dt("stack.members")}</h4>
      <table className="dev-table">
        <thead>
          <tr>
            <th>{dt("stack.memberName")}</th>
            <th>{dt("stack.serial")}</th>
            <th>{dt("stack.role")}</th>
            <th>{dt("stack.status")}</th>
          </tr>
        </thead>
        <tbody>
          {view.members.map((m, i) => (
            <tr key={i}>
              <td>{m.name}</td>
              <td>{m.serial || "-"}</td>
              <td>{m.role || "-"}</td>
              <td>{m.status || "-"}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <h4>{dt("stack.links")}</h4>
      <table className="dev-table">
        <thead>
          <tr>
            <th>{dt("stack.sideA")}</th>
            <th>{dt("stack.sideB")}</th>
            <th>{dt("stack.status")}</th>
            <th>{dt("stack.source")}</th>
            <th>{dt("stack.consistent")}</th>
          </tr>
        </thead>
        <tbody>
          {view.links.map((l, i) => (
            <tr key={i}>
              <td>{l.sideA}</td>
              <td>{l.sideB}</td>
              <td>{l.status || "-"}</td>
              <td>{sourceLabel(l.source)}</td>
              <td>{l.consistent ? dt("stack.yes") : dt("stack.no")}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {list(dt("stack.findings"), view.findings)}
      {list(dt("stack.gaps"), view.gaps)}
    </section>
  );
}
