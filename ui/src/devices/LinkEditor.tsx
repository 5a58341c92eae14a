// The link relation editor of one device: external links and their entry form.
import { useEffect, useState } from "react";
import { knownSnmpInterfaces, readSnmpInterfaces } from "../device-runs";
import { type Device, type LinkRelation, newId, updateDevice } from "../inventory";
import { errorText } from "../platform";
import { showNotice } from "../shared/dialog";
import { useEscapeClose } from "../shared/escape";
import { assetKindOfDevice } from "./csv";
import { InterfaceInput } from "./InterfaceInput";
import { aggregateGroups, AGGREGATED_TYPES, deviceInterfaces, interfaceChoices, LINK_TYPES, linkTypeLabel } from "./links";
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
/** The members of an aggregated relation as stored (texts, blanks for what is missing). */
function aggregateMembers(relation: LinkRelation): Array<{ id: string; localInterface: string; peerDeviceId: string; peerDeviceName: string; peerInterface: string }> {
  const list = Array.isArray(relation.members) ? (relation.members as unknown[]) : [];
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return list
    .filter((m): m is Record<string, unknown> => !!m && typeof m === "object")
    .map((m) => ({ id: text(m.id), localInterface: text(m.localInterface), peerDeviceId: text(m.peerDeviceId), peerDeviceName: text(m.peerDeviceName), peerInterface: text(m.peerInterface) }));
}
const linkId = (prefix: string) => `${prefix}_${Date.now()}_${newId("", 6).split("-").pop()}`;


export default function LinkEditor({ device, devices, onClose, onSaved, onFocus }: Props) {
  const [relations, setRelations] = useState<LinkRelation[]>(() => (device.metadata?.linkRelations ?? []) as LinkRelation[]);
  const [adding, setAdding] = useState(false);
  const [type, setType] = useState("uplink");
  const [group, setGroup] = useState("");
  const [memberDrafts, setMembers] = useState<Member[]>([emptyMember(), emptyMember()]);
  const [singleDraft, setSingle] = useState<Member>(emptyMember());
  const [saving, setSaving] = useState(false);
  const [snmpNames, setSnmpNames] = useState<Record<string, string[]>>({});
  useEscapeClose(onClose, saving);
  // Devices with SNMP settings offer the interfaces their agent reports.
  const wanted = [device.id, singleDraft.peerDeviceId, ...memberDrafts.map((m) => m.peerDeviceId)].filter((id) => id && !(id in snmpNames));
  const wantedKey = [...new Set(wanted)].join(",");
  useEffect(() => {
    for (const id of new Set(wantedKey.split(",").filter(Boolean))) {
      const target = id === device.id ? device : devices.find((d) => d.id === id);
      if (!target) continue;
      const known = knownSnmpInterfaces(id);
      setSnmpNames((prev) => ({ ...prev, [id]: known }));
      if (known.length === 0 && target.snmpConfig?.host)
        void readSnmpInterfaces(target).then((names) => setSnmpNames((prev) => ({ ...prev, [id]: names })));
    }
  }, [wantedKey, device, devices]);
  const choicesOf = (d: Device | undefined) => (d ? interfaceChoices(d, snmpNames[d.id] ?? []) : []);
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
    // Typed names are kept as typed, without the blanks around them.
    const tidy = (m: Member): Member => ({ ...m, localInterface: m.localInterface.trim(), peerInterface: m.peerInterface.trim() });
    const single = tidy(singleDraft);
    const members = memberDrafts.map(tidy);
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

  const memberRow = (m: Member, set: (m: Member) => void, key: string) => (
    <div className="dev-toolbar" key={key}>
      <InterfaceInput
        label={dt("links.localInterface")}
        placeholder={isNet(device) ? dt("links.localInterface") : dt("links.localOptional")}
        value={m.localInterface}
        choices={choicesOf(device)}
        onChange={(localInterface) => set({ ...m, localInterface })}
      />
      <select aria-label={dt("links.peerDevice")} value={m.peerDeviceId} onChange={(e) => set({ ...m, peerDeviceId: e.target.value, peerInterface: "" })}>
        <option value="">{dt("links.peerDevice")}</option>
        {peers.map((p) => (
          <option key={p.id} value={p.id}>
            {`${p.name} (${p.ip})`}
          </option>
        ))}
      </select>
      <InterfaceInput
        label={dt("links.peerInterface")}
        value={m.peerInterface}
        choices={choicesOf(devices.find((d) => d.id === m.peerDeviceId))}
        onChange={(peerInterface) => set({ ...m, peerInterface })}
      />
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
          const peerButton = (id: unknown, name: unknown, key?: string) => {
            const peer = devices.find((d) => d.id === id || d.name === name);
            return (
              <button key={key} type="button" className="btn-link" onClick={() => (peer ? onFocus(peer) : showNotice({ title: dt("notice"), message: dt("links.peerMissing") }))}>
                {String(name ?? "")}
              </button>
            );
          };
          // An aggregate shows its group and every member, each with its own peer.
          const members = AGGREGATED_TYPES.includes(String(r.type)) ? aggregateMembers(r) : [];
          const group = String(r.aggregationGroup ?? r.localInterface ?? "");
          return (
            <div key={String(r.id)} className="info-row">
              {members.length > 0 ? (
                <>
                  {linkTypeLabel(String(r.type))}
                  {group ? ` (${group})` : ""} · {group}: {members.map((m) => m.localInterface).join(", ")} →{" "}
                  {members.map((m, i) => (
                    <span key={m.id || i}>
                      {i > 0 ? "; " : ""}
                      {peerButton(m.peerDeviceId, m.peerDeviceName)} {m.peerInterface}
                    </span>
                  ))}
                </>
              ) : (
                <>
                  {linkTypeLabel(String(r.type))} · {String(r.localInterface ?? "")} → {peerButton(r.peerDeviceId, r.peerDeviceName)}{" "}
                  {String(r.peerInterface ?? "")}
                </>
              )}{" "}
              · {sourceLabel(r.source)} · {r.confirmed ? dt("links.confirmed") : dt("links.unconfirmed")}{" "}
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
                {memberDrafts.map((m, i) => (
                  <div key={i}>
                    {memberRow(m, (next) => setMembers(memberDrafts.map((x, j) => (j === i ? next : x))), `m${i}`)}
                    {memberDrafts.length > 2 && (
                      <button type="button" className="btn-link" onClick={() => setMembers(memberDrafts.filter((_, j) => j !== i))}>
                        {dt("links.deleteMember")}
                      </button>
                    )}
                  </div>
                ))}
                <button type="button" className="btn-link" onClick={() => setMembers([...memberDrafts, emptyMember()])}>
                  {dt("links.addMember")}
                </button>
              </>
            ) : (
              memberRow(singleDraft, setSingle, "single")
            )}
            <p className="muted">{dt(`links.ports.${local.origin}`)}</p>
            <p className="muted">{dt("links.typeOrPick")}</p>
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
