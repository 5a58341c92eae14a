// The topology page: the inventory's devices and their link relations drawn
// with @xyflow/react, coloured by last known status and SNMP interface state;
// users with topology.write move devices and save the layout.
import "@xyflow/react/dist/style.css";
import "./topology.css";
import { Background, Controls, type Edge, Handle, type Node, type NodeProps, Position, ReactFlow, useNodesState } from "@xyflow/react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { getCurrentSession } from "../accounts/commands";
import { collectSnmpTopologyInterfaces } from "../device-runs";
import { StatusSocketClient } from "../devices/status-socket";
import { type Device, listDevices } from "../inventory";
import { errorText } from "../platform";
import { buildTopology, defaultPosition, type InterfaceStates, interfaceStatesOf, type Point, type TopoEdge, type TopoNode } from "./graph";
import { DeviceKindIcon } from "./icons";
import { loadLayout, saveLayout } from "./layout-store";
import { exportElementAsPng } from "./export-image";

type DeviceNode = Node<{ node: TopoNode; kindLabel: string; stateLabel: string }, "device">;

const STATE_COLOURS: Record<string, string> = { up: "#16a34a", down: "#dc2626", unknown: "#94a3b8" };

function DeviceNodeView({ data }: NodeProps<DeviceNode>) {
  const { node, kindLabel, stateLabel } = data;
  return (
    <div className={`topo-node topo-node-${node.state}`} data-state={node.state} data-kind={node.kind} title={`${kindLabel} · ${stateLabel}`}>
      {/* Both ends at the centre: straight links run centre to centre, under the nodes. */}
      <Handle type="target" position={Position.Top} className="topo-handle" isConnectable={false} />
      <span className="topo-node-icon">
        <DeviceKindIcon kind={node.kind} />
      </span>
      <span className="topo-node-name">{node.name}</span>
      <span className="topo-node-ip">{node.ip}</span>
      <span className="topo-node-state">
        <span className={`topo-dot topo-dot-${node.state}`} />
        {stateLabel}
      </span>
      <Handle type="source" position={Position.Bottom} className="topo-handle" isConnectable={false} />
    </div>
  );
}

const nodeTypes = { device: DeviceNodeView };

type Phase = { kind: "loading" } | { kind: "denied" } | { kind: "failed"; cause: string } | { kind: "ready" };

const readSwitch = (key: string) => {
  try {
    return window.localStorage.getItem(key) === "true";
  } catch {
    return false;
  }
};

export default function TopologyPage() {
  const { t } = useTranslation();
  const [phase, setPhase] = useState<Phase>({ kind: "loading" });
  const [devices, setDevices] = useState<Device[]>([]);
  const [saved, setSaved] = useState<Record<string, Point>>({});
  const [canEdit, setCanEdit] = useState(false);
  const [dirty, setDirty] = useState(false);
  const [interfaces, setInterfaces] = useState<InterfaceStates>(new Map());
  const [live, setLive] = useState<Map<string, unknown>>(new Map());
  const [status, setStatus] = useState("");
  const [busy, setBusy] = useState(false);
  const [nodes, setNodes, onNodesChange] = useNodesState<DeviceNode>([]);
  const canvas = useRef<HTMLDivElement>(null);

  const load = useCallback(async () => {
    setPhase({ kind: "loading" });
    try {
      const session = await getCurrentSession();
      const permissions = Array.isArray(session?.permissions) ? session.permissions : [];
      if (!permissions.includes("topology.read")) {
        setPhase({ kind: "denied" });
        return;
      }
      setCanEdit(permissions.includes("topology.write"));
      const [list, layout] = await Promise.all([listDevices(), loadLayout()]);
      setDevices(list);
      setSaved(layout?.positions ?? {});
      setNodes([]);
      setDirty(false);
      setPhase({ kind: "ready" });
    } catch (error) {
      setPhase({ kind: "failed", cause: errorText(error) });
    }
  }, [setNodes]);

  useEffect(() => {
    void load();
  }, [load]);

  // Live statuses while the device page's status socket is switched on.
  const socketKey = devices.map((d) => `${d.id}@${d.ip}`).join(",");
  useEffect(() => {
    if (phase.kind !== "ready" || devices.length === 0) return;
    if (!readSwitch("deviceMonitoringEnabled") || !readSwitch("deviceMonitoringUseWebSocket")) return;
    const byIp = new Map(devices.map((d) => [d.ip, d.id]));
    const client = new StatusSocketClient({
      onState: () => {},
      onRecord: (ip, data) => {
        const id = byIp.get(ip);
        if (id) setLive((prev) => new Map(prev).set(id, data.status));
      },
    });
    client.start();
    return () => client.stop();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [phase.kind, socketKey]);

  const topology = useMemo(() => buildTopology({ devices, positions: saved, liveStatus: live, interfaces }), [devices, saved, live, interfaces]);

  // Positions moved on the page survive a recolouring.
  useEffect(() => {
    setNodes((prev) => {
      const placed = new Map(prev.map((n) => [n.id, n.position]));
      return topology.nodes.map((n) => ({
        id: n.id,
        type: "device" as const,
        position: placed.get(n.id) ?? n.position,
        draggable: canEdit,
        data: { node: n, kindLabel: t(`topology.kinds.${n.kind}`), stateLabel: t(`topology.states.${n.state}`) },
      }));
    });
  }, [topology, canEdit, setNodes, t]);

  const edges: Edge[] = useMemo(
    () =>
      topology.edges.map((e: TopoEdge) => ({
        id: e.id,
        source: e.source,
        target: e.target,
        type: "straight",
        className: `topo-edge topo-edge-${e.state}`,
        label: e.sourceInterface || e.targetInterface ? t("topology.edgeLabel", { a: e.sourceInterface || "-", b: e.targetInterface || "-" }) : undefined,
        style: { stroke: STATE_COLOURS[e.state], strokeWidth: 2.5, strokeDasharray: e.state === "unknown" ? "6 4" : undefined },
        data: { state: e.state, origin: e.origin },
        ariaLabel: t("topology.edgeTitle", {
          origin: t(`topology.origins.${["manual", "command", "netbox"].includes(e.origin) ? e.origin : "unknown"}`),
          state: t(`topology.links.${e.state}`),
        }),
      })),
    [topology, t],
  );

  const save = async () => {
    const positions: Record<string, Point> = {};
    for (const n of nodes) positions[n.id] = { x: Math.round(n.position.x), y: Math.round(n.position.y) };
    try {
      await saveLayout(positions);
      setSaved(positions);
      setDirty(false);
      setStatus(t("topology.saved"));
    } catch (error) {
      setStatus(t("topology.saveFailed", { cause: errorText(error) }));
    }
  };

  const arrange = () => {
    setNodes((prev) => prev.map((n, i) => ({ ...n, position: defaultPosition(i, prev.length) })));
    setDirty(true);
  };

  const collect = async () => {
    const targets = devices.filter((d) => d.snmpConfig?.host);
    if (targets.length === 0) {
      setStatus(t("topology.noSnmp"));
      return;
    }
    setBusy(true);
    const next: InterfaceStates = new Map(interfaces);
    const failures: string[] = [];
    let done = 0;
    for (const device of targets) {
      setStatus(t("topology.collecting", { done, total: targets.length }));
      try {
        const result = await collectSnmpTopologyInterfaces<{ success?: boolean; errors?: string[] }>(device);
        if (result?.success === false && !(result as { interfaces?: unknown[] }).interfaces?.length)
          throw new Error((result.errors ?? []).join("; ") || "SNMP");
        next.set(device.id, interfaceStatesOf(result));
      } catch (error) {
        failures.push(t("topology.collectFailedOne", { device: device.name, cause: errorText(error) }));
      }
      done++;
    }
    setInterfaces(next);
    setBusy(false);
    setStatus([t("topology.collected", { ok: done - failures.length, failed: failures.length }), ...failures].join("\n"));
  };

  const exportImage = async () => {
    if (!canvas.current) return;
    try {
      const path = await exportElementAsPng(canvas.current, t("topology.exportTitle"));
      if (path) setStatus(t("topology.exported", { path }));
    } catch (error) {
      setStatus(t("topology.exportFailed", { cause: errorText(error) }));
    }
  };

  return (
    <div className="page topo-page">
      <header className="page-header">
        <div>
          <h1>{t("topology.title")}</h1>
          {phase.kind === "ready" && <p className="topo-summary">{t("topology.summary", { nodes: topology.nodes.length, edges: topology.edges.length })}</p>}
        </div>
      </header>
      <div className="page-body topo-body">
        {phase.kind === "loading" && <p role="status">{t("topology.loading")}</p>}
        {phase.kind === "denied" && <p role="alert">{t("topology.noPermission")}</p>}
        {phase.kind === "failed" && <p role="alert">{t("topology.loadFailed", { cause: phase.cause })}</p>}
        {phase.kind === "ready" && (
          <>
            <div className="topo-toolbar">
              <button type="button" className="btn" onClick={() => void load()}>
                {t("topology.refresh")}
              </button>
              <button type="button" className="btn" disabled={busy} onClick={() => void collect()}>
                {t("topology.collect")}
              </button>
              {canEdit && (
                <>
                  <button type="button" className="btn" onClick={arrange}>
                    {t("topology.arrange")}
                  </button>
                  <button type="button" className="btn btn-primary" onClick={() => void save()}>
                    {t("topology.saveLayout")}
                  </button>
                </>
              )}
              <button type="button" className="btn" onClick={() => void exportImage()}>
                {t("topology.exportImage")}
              </button>
              {dirty && <span className="topo-dirty">{t("topology.unsaved")}</span>}
            </div>
            {!canEdit && <p className="topo-note">{t("topology.readOnly")}</p>}
            {status && (
              <p className="topo-status" role="status">
                {status}
              </p>
            )}
            {devices.length === 0 ? (
              <p className="topo-note">{t("topology.empty")}</p>
            ) : (
              <div className="topo-canvas" ref={canvas} data-testid="topology-canvas">
                <ReactFlow
                  nodes={nodes}
                  edges={edges}
                  nodeTypes={nodeTypes}
                  onNodesChange={onNodesChange}
                  onNodeDragStop={() => setDirty(true)}
                  nodesDraggable={canEdit}
                  nodesConnectable={false}
                  elementsSelectable={canEdit}
                  fitView
                  fitViewOptions={{ maxZoom: 1.2 }}
                  proOptions={{ hideAttribution: true }}
                >
                  <Background />
                  <Controls showInteractive={false} />
                </ReactFlow>
                <div className="topo-legend" aria-label={t("topology.legend")}>
                  {(["online", "offline", "warning", "unknown"] as const).map((s) => (
                    <span key={s}>
                      <span className={`topo-dot topo-dot-${s}`} />
                      {t(`topology.states.${s}`)}
                    </span>
                  ))}
                  {(["up", "down", "unknown"] as const).map((s) => (
                    <span key={s}>
                      <span className="topo-line" style={{ borderTopColor: STATE_COLOURS[s], borderTopStyle: s === "unknown" ? "dashed" : "solid" }} />
                      {t(`topology.links.${s}`)}
                    </span>
                  ))}
                </div>
              </div>
            )}
          </>
        )}
      </div>
    </div>
  );
}
