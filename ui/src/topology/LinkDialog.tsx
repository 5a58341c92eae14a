// The link editor of the drawing: a new link between two devices, or one
// drawn link to edit or delete (manual links only; others are shown).
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { assetKindOfDevice } from "../devices/csv";
import { InterfaceInput } from "../devices/InterfaceInput";
import { interfaceChoices, linkTypeLabel } from "../devices/links";
import type { Device, LinkRelation } from "../inventory";
import { useEscapeClose } from "../shared/escape";
import { DRAWN_LINK_TYPES, draftOf, isEditable, type LinkDraft } from "./link-edit";

export interface LinkDialogProps {
  a: Device;
  b: Device;
  /** The drawn link's relation on `a`; absent for a new link. */
  relation?: LinkRelation;
  /** SNMP interface names per device id. */
  snmpNames: ReadonlyMap<string, string[]>;
  /** Without the link write permission every link is only shown. */
  readOnly: boolean;
  busy: boolean;
  onSave: (draft: LinkDraft) => void;
  onDelete: () => void;
  onClose: () => void;
}

const ORIGINS = ["manual", "command", "netbox"];

export function LinkDialog({ a, b, relation, snmpNames, readOnly, busy, onSave, onDelete, onClose }: LinkDialogProps) {
  const { t } = useTranslation();
  useEscapeClose(onClose, busy);
  const [draft, setDraft] = useState<LinkDraft>(() => (relation ? draftOf(relation) : { type: "peer", localInterface: "", peerInterface: "" }));
  const [problem, setProblem] = useState("");
  const editable = !readOnly && (!relation || isEditable(relation));
  const source = t(`topology.origins.${ORIGINS.includes(String(relation?.source)) ? relation?.source : "unknown"}`);
  const title = t(relation ? (editable ? "topology.linkEditor.editTitle" : "topology.linkEditor.viewTitle") : "topology.linkEditor.newTitle", { a: a.name, b: b.name });
  const choicesA = interfaceChoices(a, snmpNames.get(a.id) ?? []);
  const choicesB = interfaceChoices(b, snmpNames.get(b.id) ?? []);
  const needs = (d: Device) => assetKindOfDevice(d) === "network";

  const save = () => {
    if ((needs(a) && !draft.localInterface.trim()) || (needs(b) && !draft.peerInterface.trim())) {
      setProblem(t("topology.linkEditor.incomplete"));
      return;
    }
    onSave(draft);
  };

  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel topo-dialog" role="dialog" aria-modal="true" aria-label={title}>
        <h2>{title}</h2>
        {relation && <p className="muted">{t("topology.linkEditor.source", { source })}</p>}
        {editable ? (
          <div className="topo-form">
            <label>
              {t("topology.linkEditor.type")}
              <select value={draft.type} onChange={(e) => setDraft({ ...draft, type: e.target.value })}>
                {[...new Set([...DRAWN_LINK_TYPES, draft.type])].map((type) => (
                  <option key={type} value={type}>
                    {linkTypeLabel(type, true)}
                  </option>
                ))}
              </select>
            </label>
            <label>
              {t("topology.linkEditor.localInterface", { device: a.name })}
              <InterfaceInput label={t("topology.linkEditor.localInterface", { device: a.name })} value={draft.localInterface} choices={choicesA} onChange={(localInterface) => setDraft({ ...draft, localInterface })} />
            </label>
            <label>
              {t("topology.linkEditor.peerInterface", { device: b.name })}
              <InterfaceInput label={t("topology.linkEditor.peerInterface", { device: b.name })} value={draft.peerInterface} choices={choicesB} onChange={(peerInterface) => setDraft({ ...draft, peerInterface })} />
            </label>
            <p className="muted">{t(choicesA.length || choicesB.length ? "topology.linkEditor.interfacesFrom" : "topology.linkEditor.noInterfaces")}</p>
            {problem && <p role="alert">{problem}</p>}
          </div>
        ) : (
          <>
            <p>{t("topology.edgeLabel", { a: `${a.name} ${draft.localInterface || "-"}`, b: `${b.name} ${draft.peerInterface || "-"}` })}</p>
            <p role="note">{readOnly ? t("topology.readOnlyLinks") : t("topology.linkEditor.readOnly", { source })}</p>
          </>
        )}
        <div className="dialog-actions">
          {editable && relation && (
            <button type="button" className="btn" disabled={busy} onClick={onDelete}>
              {t("topology.linkEditor.delete")}
            </button>
          )}
          <button type="button" className="btn" onClick={onClose}>
            {t(editable ? "topology.linkEditor.cancel" : "topology.linkEditor.close")}
          </button>
          {editable && (
            <button type="button" className="btn btn-primary" disabled={busy} onClick={save}>
              {t("topology.linkEditor.save")}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
