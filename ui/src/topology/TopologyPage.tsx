// The topology page: the inventory's devices and their link relations drawn
// with @xyflow/react, coloured by status and SNMP interface state with the
// links' traffic kept live; links drawn and edited on the page (with
// device.link.write), devices moved, grouped into layers and the layout
// saved (with topology.write); exported as a PNG picture or a PDF page.
import "@xyflow/react/dist/style.css";
import "./topology.css";
import {
  Background,
  BaseEdge,
  type Connection,
  Controls,
  type Edge,
  EdgeLabelRenderer,
  type EdgeProps,
  getStraightPath,
  Handle,
  type Node,
  type NodeProps,
  Position,
  ReactFlow,
  type ReactFlowInstance,
  useNodesState,
} from "@xyflow/react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { getCurrentSession } from "../accounts/commands";
import { collectSnmpTopologyInterfaces, rememberSnmpInterfaces } from "../device-runs";
import { StatusSocketClient } from "../devices/status-socket";
import { type Device, type LinkRelation, listDevices, newId, updateDevicesMetadata } from "../inventory";
import { errorText, isBrowserPath, shownPath } from "../platform";
import { coreErrorText } from "../shared/core-errors";
import { showConfirm } from "../shared/dialog";
import { exportDrawing, type ExportKind } from "./export-image";
import { buildTopology, defaultPosition, type InterfaceRates, type InterfaceStates, type Point, type TopoEdge, type TopoNode } from "./graph";
import { DeviceKindIcon } from "./icons";
import { addLayer, assignLayer, type Layer, layeredPositions, layerFrames, layerOf, removeLayer } from "./layers";
import { loadLayers, loadLayout, saveLayers, saveLayout } from "./layout-store";
import { LinkDialog } from "./LinkDialog";
import { type LinkDraft, putManualLink, relationsOf, removeManualLink } from "./link-edit";
import { type DeviceReading, InterfacePoller, loadRefreshSeconds, nextReading, REFRESH_CHOICES, storeRefreshSeconds } from "./poller";
import { formatBps, formatUtilisation, type Rate } from "./traffic";

type DeviceNode = Node<{ node: TopoNode; kindLabel: string; stateLabel: string; canLink: boolean }, "device">;
type LayerNode = Node<{ name: string; width: number; height: number }, "layer">;
type TopoEdgeData = { state: string; origin: string; interfaces: string; traffic: string; utilisation: string };

const STATE_COLOURS: Record<string, string> = { up: "#16a34a", down: "#dc2626", unknown: "#94a3b8" };
/** The drawn size of a device node (topology.css), for the layer frames. */
const NODE_SIZE = { width: 132, height: 92 };

function DeviceNodeView({ data }: NodeProps<DeviceNode>) {
  const { node, kindLabel, stateLabel, canLink } = data;
  return (
    <div className={`topo-node topo-node-${node.state}`} data-state={node.state} data-kind={node.kind} data-icon={node.icon || undefined} title={`${kindLabel} · ${stateLabel}`}>
      {/* Links end at the centre: straight links run centre to centre, under the nodes. */}
      <Handle type="target" position={Position.Top} className="topo-handle" isConnectable={canLink} />
      <span className="topo-node-icon">
        <DeviceKindIcon kind={node.kind} icon={node.icon} />
      </span>
      <span className="topo-node-name">{node.name}</span>
      <span className="topo-node-ip">{node.ip}</span>
      <span className="topo-node-state">
        <span className={`topo-dot topo-dot-${node.state}`} />
        {stateLabel}
      </span>
      <Handle type="source" position={Position.Bottom} className="topo-handle" isConnectable={false} />
      {canLink && <Handle id="link" type="source" position={Position.Bottom} className="topo-link-handle topo-no-export" title={kindLabel} />}
    </div>
  );
}

function LayerNodeView({ data }: NodeProps<LayerNode>) {
  return (
    <div className="topo-layer" style={{ width: data.width, height: data.height }} data-testid={`layer-frame-${data.name}`}>
      <span className="topo-layer-name">{data.name}</span>
    </div>
  );
}

function LinkEdgeView({ id, sourceX, sourceY, targetX, targetY, style, data }: EdgeProps<Edge<TopoEdgeData>>) {
  const [path, labelX, labelY] = getStraightPath({ sourceX, sourceY, targetX, targetY });
  const lines = [data?.interfaces, data?.traffic, data?.utilisation].filter(Boolean);
  return (
    <>
      <BaseEdge id={id} path={path} style={style} interactionWidth={16} />
      {lines.length > 0 && (
        <EdgeLabelRenderer>
          <div className="topo-edge-label" data-testid={`edge-label-${id}`} style={{ transform: `translate(-50%, -50%) translate(${labelX}px, ${labelY}px)` }}>
            {lines.map((line) => (
              <div key={line}>{line}</div>
            ))}
          </div>
        </EdgeLabelRenderer>
      )}
    </>
  );
}

const nodeTypes = { device: DeviceNodeView, layer: LayerNodeView };
const edgeTypes = { link: LinkEdgeView };

type Phase = { kind: "loading" } | { kind: "denied" } | { kind: "failed"; cause: string } | { kind: "ready" };
type Editing = { a: Device; b: Device; relation?: LinkRelation };

const readSwitch = (key: string) => {
  try {
    return window.localStorage.getItem(key) === "true";
  } catch {
    return false;
  }
};

const pageVisible = () => typeof document === "undefined" || document.visibilityState !== "hidden";

export default function TopologyPage() {
  const { t } = useTranslation();
  const [phase, setPhase] = useState<Phase>({ kind: "loading" });
  const [devices, setDevices] = useState<Device[]>([]);
  const [saved, setSaved] = useState<Record<string, Point>>({});
  const [canEdit, setCanEdit] = useState(false);
  const [canLink, setCanLink] = useState(false);
  const [dirty, setDirty] = useState(false);
  const [readings, setReadings] = useState<Map<string, DeviceReading>>(new Map());
  const [live, setLive] = useState<Map<string, unknown>>(new Map());
  const [status, setStatus] = useState("");
  const [busy, setBusy] = useState(false);
  const [refreshSeconds, setRefreshSeconds] = useState(loadRefreshSeconds);
  const [visible, setVisible] = useState(pageVisible);
  const [layers, setLayers] = useState<Layer[]>([]);
  const [layerName, setLayerName] = useState("");
  const [selected, setSelected] = useState("");
  const [editing, setEditing] = useState<Editing | null>(null);
  const [saving, setSaving] = useState(false);
  const [nodes, setNodes, onNodesChange] = useNodesState<DeviceNode | LayerNode>([]);
  const canvas = useRef<HTMLDivElement>(null);
  const flow = useRef<ReactFlowInstance<DeviceNode | LayerNode, Edge<TopoEdgeData>> | null>(null);
  const devicesRef = useRef<Device[]>([]);
  devicesRef.current = devices;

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
      setCanLink(permissions.includes("device.link.write"));
      const [list, layout, layerSet] = await Promise.all([listDevices(), loadLayout(), loadLayers()]);
      setDevices(list);
      setSaved(layout?.positions ?? {});
      setLayers(layerSet.layers);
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

  // Interface states and traffic: one device at a time, on the chosen interval while visible.
  const collectRound = useCallback(
    async (alive: () => boolean) => {
      const targets = devicesRef.current.filter((d) => d.snmpConfig?.host);
      if (targets.length === 0) {
        setStatus(t("topology.noSnmp"));
        return;
      }
      setBusy(true);
      const failures: string[] = [];
      let done = 0;
      for (const device of targets) {
        if (!alive()) return;
        setStatus(t("topology.collecting", { done, total: targets.length }));
        try {
          const result = await collectSnmpTopologyInterfaces<{ success?: boolean; errors?: string[]; interfaces?: unknown[] }>(device);
          if (result?.success === false && !result.interfaces?.length) throw new Error((result.errors ?? []).map((e) => coreErrorText(e)).join("; ") || "SNMP");
          rememberSnmpInterfaces(device.id, result);
          setReadings((prev) => new Map(prev).set(device.id, nextReading(prev.get(device.id), result)));
        } catch (error) {
          failures.push(t("topology.collectFailedOne", { device: device.name, cause: errorText(error) }));
        }
        done++;
      }
      if (!alive()) return;
      setBusy(false);
      setStatus([t("topology.collected", { ok: done - failures.length, failed: failures.length }), ...failures].join("\n"));
    },
    [t],
  );
  // One poller per visit of the page, always running the latest round.
  const round = useRef(collectRound);
  round.current = collectRound;
  const [poller, setPoller] = useState<InterfacePoller | null>(null);
  useEffect(() => {
    const created = new InterfacePoller((alive) => round.current(alive));
    setPoller(created);
    return () => created.stop();
  }, []);
  useEffect(() => {
    const changed = () => setVisible(pageVisible());
    document.addEventListener("visibilitychange", changed);
    return () => document.removeEventListener("visibilitychange", changed);
  }, []);
  const ready = phase.kind === "ready";
  const hasSnmp = devices.some((d) => d.snmpConfig?.host);
  useEffect(() => {
    if (!poller || !ready || !hasSnmp) return;
    poller.schedule(refreshSeconds, visible);
    // A fresh page, or one shown again, reads at once when refreshing is on.
    if (refreshSeconds > 0 && visible) void poller.runNow();
    return () => poller.schedule(0, false);
  }, [poller, ready, hasSnmp, refreshSeconds, visible]);

  const interfaces: InterfaceStates = useMemo(() => new Map([...readings].map(([id, r]) => [id, r.states])), [readings]);
  const rates: InterfaceRates = useMemo(() => new Map([...readings].map(([id, r]) => [id, r.rates])), [readings]);
  const snmpNames = useMemo(() => new Map([...readings].map(([id, r]) => [id, r.names])), [readings]);
  const topology = useMemo(() => buildTopology({ devices, positions: saved, liveStatus: live, interfaces, rates }), [devices, saved, live, interfaces, rates]);

  // Positions moved on the page survive a recolouring.
  useEffect(() => {
    setNodes((prev) => {
      const placed = new Map(prev.map((n) => [n.id, n.position]));
      return topology.nodes.map((n) => ({
        id: n.id,
        type: "device" as const,
        position: placed.get(n.id) ?? n.position,
        draggable: canEdit,
        data: { node: n, kindLabel: t(`topology.kinds.${n.kind}`), stateLabel: t(`topology.states.${n.state}`), canLink },
      }));
    });
  }, [topology, canEdit, canLink, setNodes, t]);

  const frames = useMemo(() => layerFrames(layers, new Map(nodes.map((n) => [n.id, n.position])), NODE_SIZE), [layers, nodes]);
  const drawn: (DeviceNode | LayerNode)[] = useMemo(
    () => [
      ...frames.map(
        (f): LayerNode => ({
          id: `layer:${f.id}`,
          type: "layer",
          position: { x: f.x, y: f.y },
          width: f.width,
          height: f.height,
          data: { name: f.name, width: f.width, height: f.height },
          draggable: false,
          selectable: false,
          connectable: false,
          // Under the links and the devices.
          zIndex: -1,
        }),
      ),
      ...nodes.map((n) => (n.id === selected ? { ...n, selected: true } : n)),
    ],
    [frames, nodes, selected],
  );

  const trafficText = useCallback(
    (rate: Rate | null) => {
      if (!rate) return { traffic: "", utilisation: "" };
      const show = (bps: number | null) => (bps === null ? "-" : formatBps(bps));
      return {
        traffic: t("topology.traffic", { in: show(rate.inBps), out: show(rate.outBps) }),
        utilisation: rate.utilisation === null ? "" : t("topology.utilisation", { value: formatUtilisation(rate.utilisation) }),
      };
    },
    [t],
  );

  const edges: Edge<TopoEdgeData>[] = useMemo(
    () =>
      topology.edges.map((e: TopoEdge) => ({
        id: e.id,
        source: e.source,
        target: e.target,
        type: "link",
        className: `topo-edge topo-edge-${e.state}`,
        style: { stroke: STATE_COLOURS[e.state], strokeWidth: 2.5, strokeDasharray: e.state === "unknown" ? "6 4" : undefined },
        data: {
          state: e.state,
          origin: e.origin,
          interfaces: e.sourceInterface || e.targetInterface ? t("topology.edgeLabel", { a: e.sourceInterface || "-", b: e.targetInterface || "-" }) : "",
          ...trafficText(e.traffic),
        },
        ariaLabel: t("topology.edgeTitle", {
          origin: t(`topology.origins.${["manual", "command", "netbox"].includes(e.origin) ? e.origin : "unknown"}`),
          state: t(`topology.links.${e.state}`),
        }),
      })),
    [topology, t, trafficText],
  );

  const devicePositions = () => {
    const positions: Record<string, Point> = {};
    for (const n of nodes) positions[n.id] = { x: Math.round(n.position.x), y: Math.round(n.position.y) };
    return positions;
  };

  const save = async () => {
    const positions = devicePositions();
    try {
      await saveLayout(positions);
      setSaved(positions);
      setDirty(false);
    } catch (error) {
      setStatus(t("topology.saveFailed", { cause: errorText(error) }));
      return;
    }
    // Each device keeps its own place too, so the position travels with the record.
    const moved: Record<string, { topologyPosition: Point }> = {};
    for (const d of devices) {
      const p = positions[d.id];
      const own = d.metadata?.topologyPosition as Point | undefined;
      if (p && (own?.x !== p.x || own?.y !== p.y)) moved[d.id] = { topologyPosition: p };
    }
    try {
      if (Object.keys(moved).length) {
        await updateDevicesMetadata(moved);
        setDevices((list) => list.map((d) => (moved[d.id] ? { ...d, metadata: { ...d.metadata, ...moved[d.id] } } : d)));
      }
      setStatus(t("topology.saved"));
    } catch (error) {
      setStatus(t("topology.positionsNotOnDevices", { cause: errorText(error) }));
    }
  };

  // With layers, one band per layer so their frames never overlap; else a circle.
  const arrange = () => {
    setNodes((prev) => {
      const layered = layers.some((l) => l.deviceIds.some((id) => prev.some((n) => n.id === id)));
      const bands = layered ? layeredPositions(layers, prev.map((n) => n.id), NODE_SIZE) : null;
      return prev.map((n, i) => ({ ...n, position: bands?.get(n.id) ?? defaultPosition(i, prev.length) }));
    });
    setDirty(true);
  };

  const exportAs = async (kind: ExportKind) => {
    if (!canvas.current) return;
    try {
      const title = t(kind === "png" ? "topology.exportTitle" : "topology.exportPdfTitle");
      // The whole drawing at full size, whatever part of it the user is looking at.
      const path = await exportDrawing(canvas.current, kind, title);
      if (path) setStatus(isBrowserPath(path) ? t("topology.downloaded", { name: shownPath(path) }) : t("topology.exported", { path }));
    } catch (error) {
      setStatus(t("topology.exportFailed", { cause: errorText(error) }));
    }
  };

  // ---- links ----
  const byId = (id: string) => devices.find((d) => d.id === id);
  const onConnect = (c: Connection) => {
    const a = byId(c.source);
    const b = byId(c.target);
    if (canLink && a && b && a.id !== b.id) setEditing({ a, b });
  };
  const onEdgeClick = (_: unknown, edge: Edge) => {
    const drawnEdge = topology.edges.find((e) => e.id === edge.id);
    const a = drawnEdge && byId(drawnEdge.relation.deviceId);
    const b = drawnEdge && byId(drawnEdge.relation.deviceId === drawnEdge.source ? drawnEdge.target : drawnEdge.source);
    const relation = a && relationsOf(a).find((r) => r.id === drawnEdge.relation.id);
    if (a && b && relation) setEditing({ a, b, relation });
  };
  const storeRelations = async (patches: { deviceId: string; linkRelations: LinkRelation[] }[], done: string) => {
    setSaving(true);
    try {
      await updateDevicesMetadata(Object.fromEntries(patches.map((p) => [p.deviceId, { linkRelations: p.linkRelations }])));
      setDevices(await listDevices());
      setEditing(null);
      setStatus(done);
    } catch (error) {
      setStatus(t("topology.linkEditor.saveFailed", { cause: errorText(error) }));
    } finally {
      setSaving(false);
    }
  };
  const saveLink = (draft: LinkDraft) => {
    if (!editing) return;
    const id = `link_${Date.now()}_${newId("", 6).split("-").pop()}`;
    void storeRelations(putManualLink(editing.a, editing.b, draft, id, new Date().toISOString(), editing.relation), t("topology.linkEditor.saved"));
  };
  const deleteLink = async () => {
    if (!editing?.relation) return;
    const { a, b, relation } = editing;
    const agreed = await showConfirm({
      title: t("topology.linkEditor.delete"),
      message: t("topology.linkEditor.deleteConfirm", { a: a.name, b: b.name }),
      primaryLabel: t("topology.linkEditor.delete"),
      secondaryLabel: t("topology.linkEditor.cancel"),
    });
    if (agreed) void storeRelations(removeManualLink(a, b, relation), t("topology.linkEditor.deleted"));
  };

  // Moved devices not saved yet: leaving the page by a link of the frame asks first.
  useEffect(() => {
    if (!dirty) return;
    const onClick = (event: MouseEvent) => {
      const link = (event.target as Element | null)?.closest?.("a[href]");
      const href = link?.getAttribute("href") ?? "";
      if (!href.startsWith("#/") || href.startsWith("#/topology-management")) return;
      event.preventDefault();
      event.stopPropagation();
      void showConfirm({
        title: t("topology.leaveTitle"),
        message: t("topology.leaveMessage"),
        primaryLabel: t("topology.leave"),
        secondaryLabel: t("topology.stay"),
      }).then((leave) => {
        if (leave) window.location.hash = href;
      });
    };
    document.addEventListener("click", onClick, true);
    return () => document.removeEventListener("click", onClick, true);
  }, [dirty, t]);

  // ---- layers ----
  const storeLayers = async (next: Layer[]) => {
    try {
      await saveLayers(next);
      setLayers(next);
      setStatus(t("topology.layers.saved"));
    } catch (error) {
      setLayers(next);
      setStatus(t("topology.layers.saveFailed", { cause: errorText(error) }));
    }
  };
  const createLayer = () => {
    const next = addLayer(layers, layerName, newId("layer"));
    if (next === "layerNameEmpty") return setStatus(t("topology.layers.nameEmpty"));
    if (next === "layerNameTaken") return setStatus(t("topology.layers.nameTaken"));
    setLayerName("");
    void storeLayers(next);
  };
  const selectedDevice = byId(selected);

  return (
    <div className="page topo-page">
      <header className="page-header">
        <div>
          <h1>{t("topology.title")}</h1>
          {phase.kind === "ready" && (
            <p className="topo-summary">
              {t("topology.summary", { devices: t("topology.deviceCount", { count: topology.nodes.length }), links: t("topology.linkCount", { count: topology.edges.length }) })}
            </p>
          )}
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
              <button type="button" className="btn" disabled={busy || !poller} onClick={() => void poller?.runNow()}>
                {t("topology.collect")}
              </button>
              <label className="topo-refresh">
                {t("topology.refreshEvery")}
                <select
                  value={refreshSeconds}
                  onChange={(e) => {
                    const seconds = Number(e.target.value);
                    storeRefreshSeconds(seconds);
                    setRefreshSeconds(seconds);
                  }}
                >
                  {REFRESH_CHOICES.map((s) => (
                    <option key={s} value={s}>
                      {s === 0 ? t("topology.refreshOff") : t("topology.refreshSeconds", { seconds: s })}
                    </option>
                  ))}
                </select>
              </label>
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
              <button type="button" className="btn" onClick={() => void exportAs("png")}>
                {t("topology.exportImage")}
              </button>
              <button type="button" className="btn" onClick={() => void exportAs("pdf")}>
                {t("topology.exportPdf")}
              </button>
              {dirty && <span className="topo-dirty">{t("topology.unsaved")}</span>}
            </div>
            {(!canEdit || !canLink) && (
              <p className="topo-note">{[!canEdit && t("topology.readOnly"), !canLink && t("topology.readOnlyLinks")].filter(Boolean).join(" ")}</p>
            )}
            {devices.length === 0 ? (
              <p className="topo-note">{t("topology.empty")}</p>
            ) : (
              <div className="topo-main">
                <div className="topo-canvas" ref={canvas} data-testid="topology-canvas">
                  <ReactFlow<DeviceNode | LayerNode, Edge<TopoEdgeData>>
                    nodes={drawn}
                    edges={edges}
                    nodeTypes={nodeTypes}
                    edgeTypes={edgeTypes}
                    onInit={(instance) => (flow.current = instance)}
                    onNodesChange={onNodesChange}
                    onNodeDragStop={() => setDirty(true)}
                    onNodeClick={(_, n) => n.type === "device" && setSelected(n.id)}
                    onPaneClick={() => setSelected("")}
                    onConnect={onConnect}
                    onEdgeClick={onEdgeClick}
                    nodesDraggable={canEdit}
                    nodesConnectable={canLink}
                    connectionRadius={70}
                    elementsSelectable
                    fitView
                    fitViewOptions={{ maxZoom: 1.2, padding: 0.15 }}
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
                  {/* Over the drawing, so a message never moves it. */}
                  {status && (
                    <p className="topo-status topo-no-export" role="status">
                      {status}
                    </p>
                  )}
                </div>
                <aside className="topo-side" aria-label={t("topology.layers.title")}>
                  <h2>{t("topology.layers.title")}</h2>
                  {layers.map((l) => (
                    <div key={l.id} className="topo-layer-row">
                      <span>
                        {l.name} ({l.deviceIds.filter((id) => byId(id)).length})
                      </span>
                      {canEdit && (
                        <button type="button" className="btn-link" aria-label={t("topology.layers.remove", { name: l.name })} onClick={() => void storeLayers(removeLayer(layers, l.id))}>
                          ×
                        </button>
                      )}
                    </div>
                  ))}
                  {canEdit && (
                    <div className="topo-layer-add">
                      <input aria-label={t("topology.layers.newName")} placeholder={t("topology.layers.newName")} value={layerName} onChange={(e) => setLayerName(e.target.value)} />
                      <button type="button" className="btn" onClick={createLayer}>
                        {t("topology.layers.add")}
                      </button>
                    </div>
                  )}
                  {canEdit && layers.length > 0 && (
                    selectedDevice ? (
                      <label className="topo-layer-assign">
                        {t("topology.layers.assign", { device: selectedDevice.name })}
                        <select value={layerOf(layers, selectedDevice.id)?.id ?? ""} onChange={(e) => void storeLayers(assignLayer(layers, selectedDevice.id, e.target.value))}>
                          <option value="">{t("topology.layers.none")}</option>
                          {layers.map((l) => (
                            <option key={l.id} value={l.id}>
                              {l.name}
                            </option>
                          ))}
                        </select>
                      </label>
                    ) : (
                      <p className="muted">{t("topology.layers.pickDevice")}</p>
                    )
                  )}
                </aside>
              </div>
            )}
          </>
        )}
      </div>
      {editing && (
        <LinkDialog
          a={editing.a}
          b={editing.b}
          relation={editing.relation}
          snmpNames={snmpNames}
          readOnly={!canLink}
          busy={saving}
          onSave={saveLink}
          onDelete={() => void deleteLink()}
          onClose={() => setEditing(null)}
        />
      )}
    </div>
  );
}
