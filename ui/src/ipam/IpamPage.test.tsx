import { act } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { closeDialog, type DialogState, subscribeDialog } from "../shared/dialog";
import { applyLanguage } from "../shared/i18n";
import { forgetOpenedStoresForTest } from "../shared/store-files";
import { inFrame, mount, type Mounted, testPreferences, typeInto, until } from "../test-support/dom";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
import type { IpamScanProgress, PrefixView } from "./commands";
import IpamPage from "./IpamPage";

let core: FakeCore;
let view: Mounted;
let emitEvent: (name: string, payload: unknown) => void;
let dialog: DialogState | null;
let unsubscribe: () => void;

const prefix = (id: string, cidr: string, used: number, total: number, description: string | null = null): PrefixView => ({
  id,
  prefix_cidr: cidr,
  family: 4,
  description,
  user_note: null,
  source_status: "scanned",
  review_status: "approved",
  last_seen_at: null,
  created_at: "t",
  updated_at: "t",
  total_addresses: total,
  used_addresses: used,
  utilization_percent: (used / total) * 100,
  ip_count: used,
  child_prefix_count: 0,
  range_count: 0,
});

const rowTexts = () => [...view.host.querySelectorAll('[data-testid="ipam-row"]')].map((r) => r.querySelector("td")!.textContent);

beforeEach(async () => {
  localStorage.clear();
  forgetOpenedStoresForTest();
  closeDialog();
  await applyLanguage("zh-CN");
  core = installFakeCore({
    ipam_get_overview: () => ({ vlan_groups: 0, vlans: 0, prefixes: 2, ip_addresses: 3, ip_ranges: 0, pending_reviews: 1, last_sync_status: null, last_sync_at: null }),
    ipam_list_prefixes: () => [prefix("p1", "10.1.0.0/24", 64, 256, "办公网"), prefix("p2", "10.2.0.0/30", 1, 4)],
    ipam_get_prefix_detail: () => ({ prefix: {}, external_refs: [] }),
    commercial_current_session: () => ({ user_id: "u", username: "admin", permissions: ["ipam.read", "ipam.write", "ipam.sync"] }),
    ipam_get_source_config: () => ({ netbox: null, phpipam: null }),
    "plugin:store|load": () => null,
  });
  // Events reach the page through the fake IPC's listener.
  const listeners = new Set<(name: string, payload: unknown) => void>();
  window.__TESSALINE_IPC__!.listen = (callback) => {
    listeners.add(callback);
    return () => listeners.delete(callback);
  };
  emitEvent = (name, payload) => act(() => listeners.forEach((l) => l(name, payload)));
  dialog = null;
  unsubscribe = subscribeDialog((state) => {
    dialog = state.open ? state : null;
  });
  view = mount();
});

afterEach(() => {
  unsubscribe();
  view.unmount();
  core.uninstall();
});

it("lists the stored prefixes with their usage and searches them", async () => {
  await view.render(inFrame(<IpamPage />, "/ipam-management"));
  await until(() => rowTexts().length === 2, "the prefix rows");
  expect(rowTexts()).toEqual(["10.1.0.0/24", "10.2.0.0/30"]);
  expect([...view.host.querySelectorAll('[data-testid="prefix-usage"]')].map((x) => x.textContent)).toEqual(["25%", "25%"]);
  typeInto(view.host, "search", "办公");
  expect(rowTexts()).toEqual(["10.1.0.0/24"]);
  typeInto(view.host, "search", "nothing-like-this");
  expect(view.host.textContent).toContain("没有符合条件的记录");
});

it("keeps loading the lists when the source configuration cannot be read, and says why", async () => {
  // The lists are readable without the sources: hiding them would hide data the user may read.
  core.handlers.ipam_get_source_config = () => Promise.reject("无法读取 ipam_sources.json: 权限不足");
  await view.render(inFrame(<IpamPage />, "/ipam-management"));
  await until(() => rowTexts().length === 2, "the prefix rows");
  expect(rowTexts()).toEqual(["10.1.0.0/24", "10.2.0.0/30"]);
  const alert = await until(() => view.host.querySelector('[role="alert"]')?.textContent, "the load failure");
  expect(alert).toBe("加载失败: 无法读取 ipam_sources.json: 权限不足");
  expect(core.called("ipam_list_prefixes").length).toBeGreaterThan(0);
});

it("shows the live progress of its own scan and ends with the summary", async () => {
  let finish: (value: unknown) => void = () => {};
  core.handlers.ipam_scan_prefix = () => new Promise((resolve) => (finish = resolve));
  await view.render(inFrame(<IpamPage />, "/ipam-management"));
  typeInto(view.host, "scanPrefix", "127.0.0.7/30");
  const start = [...view.host.querySelectorAll("button")].find((b) => b.textContent === "开始扫描")!;
  await act(async () => start.click());
  await until(() => core.called("ipam_scan_prefix").length === 1, "the scan call");
  expect(core.called("ipam_scan_prefix")[0]).toEqual({ request: { prefix_cidr: "127.0.0.7/30", concurrency: 20, device_links: [] } });

  const event = (patch: Partial<IpamScanProgress>): IpamScanProgress => ({
    job_id: "job-1", prefix_cidr: "127.0.0.4/30", scanned: 1, total: 2, alive: 1, failed: 0, concurrency: 20, in_flight: 1, active_ips: ["127.0.0.6"], current_ip: "127.0.0.5", ...patch,
  });
  emitEvent("ipam-scan-progress", event({ job_id: "other", prefix_cidr: "10.0.0.0/24", scanned: 9, total: 254 }));
  expect(view.host.querySelector('[data-testid="ipam-scan-progress"]')).toBeNull();
  emitEvent("ipam-scan-progress", event({}));
  const progress = await until(() => view.host.querySelector('[data-testid="ipam-scan-progress"]')?.textContent, "the progress");
  expect(progress).toContain("已扫描 1 / 2，存活 1，失败 0");
  expect(progress).toContain("127.0.0.6");

  core.handlers.ipam_list_prefixes = () => [prefix("p3", "127.0.0.4/30", 1, 4, "扫描导入地址段")];
  await act(async () => finish({ success: true, job_id: "job-1", discovered: 1, updated: 0, failed: 0, message: "扫描完成：新增 1 条，更新 0 条，失败 0 条" }));
  await until(() => dialog, "the summary");
  expect(dialog).toMatchObject({ title: "扫描完成", message: "扫描完成：新增 1 条，更新 0 条，失败 0 条" });
  await until(() => rowTexts()[0] === "127.0.0.4/30", "the reloaded list");
  expect(view.host.querySelector('[data-testid="ipam-scan-progress"]')).toBeNull();
});

it("port-scans a selected address and keeps the selection to the rows shown", async () => {
  const address = (id: string, ip: string) => ({
    id, address_cidr: `${ip}/24`, host_ip: ip, is_static_binding: false, mac_address: null, learned_interface: null, collector_device_id: null, description: null,
    user_note: null, status: "alive", device_id: null, source_status: "scanned", review_status: "pending", discovered_by: "scanner", last_seen_at: null,
    created_at: "t", updated_at: "t", prefix_cidr: "10.1.0.0/24",
  });
  core.handlers.ipam_list_ip_addresses = () => [address("a1", "10.1.0.5"), address("a2", "10.1.0.6")];
  core.handlers.ipam_get_ip_address_detail = () => ({ ip: {}, external_refs: [{ id: "r", source_name: "netbox", external_type: "ip_address", external_id: "7" }] });
  core.handlers.ipam_scan_ip_ports = () => ({ success: true, id: "a1", host_ip: "10.1.0.5", open_ports: [22], scanned_ports: 65535, message: "端口扫描完成：发现 1 个开放 TCP 端口，结果已追加到 10.1.0.5 的描述信息中" });
  await view.render(inFrame(<IpamPage />, "/ipam-management"));
  await act(async () => view.host.querySelector<HTMLButtonElement>('[data-testid="ipam-tab-ip_addresses"]')!.click());
  await until(() => rowTexts().length === 2, "the address rows");
  const boxes = () => [...view.host.querySelectorAll<HTMLInputElement>('[data-testid="ipam-row"] input[type="checkbox"]')];
  await act(async () => boxes().forEach((b) => b.click()));
  expect(view.host.querySelector('[data-testid="ipam-count"]')!.textContent).toBe("已选中 2 条");
  typeInto(view.host, "search", "10.1.0.6");
  expect(view.host.querySelector('[data-testid="ipam-count"]')!.textContent).toBe("已选中 1 条");
  typeInto(view.host, "search", "");

  await act(async () => (view.host.querySelector('[data-testid="ipam-row"]') as HTMLElement).click());
  await until(() => view.host.querySelector('[data-testid="ipam-details"]')?.textContent?.includes("netbox · ip_address #7"), "the details");
  const scan = [...view.host.querySelectorAll("button")].find((b) => b.textContent === "端口扫描")!;
  await act(async () => scan.click());
  await until(() => dialog, "the port scan notice");
  expect(core.called("ipam_scan_ip_ports")).toEqual([{ request: { id: "a1" } }]);
  expect(dialog!.message).toBe("端口扫描完成：发现 1 个开放 TCP 端口，结果已追加到 10.1.0.5 的描述信息中");
});

const button = (text: string) => [...view.host.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === text)!;

it("syncs all ready sources without a source list and tells the counts", async () => {
  core.handlers.ipam_get_source_config = () => ({ netbox: { url: "http://127.0.0.1:9", token: "plain", enabled: true }, phpipam: null });
  core.handlers.ipam_sync_sources = () => ({ success: false, added: 2, updated: 1, conflicts: 0, failed: 1, messages: ["phpIPAM 同步失败: x"] });
  await view.render(inFrame(<IpamPage />, "/ipam-management"));
  await until(() => !button("同步 NetBox").disabled, "the loaded sources");
  expect(button("同步 phpIPAM").disabled).toBe(true);
  await act(async () => button("全部同步").click());
  await until(() => dialog, "the sync notice");
  const [args] = core.called("ipam_sync_sources") as Array<{ request: Record<string, unknown> }>;
  expect(Object.keys(args.request).sort()).toEqual(["config", "device_links"]);
  expect((args.request.config as { netbox: unknown }).netbox).toEqual({ url: "http://127.0.0.1:9", token: "plain", enabled: true });
  expect(dialog).toMatchObject({ title: "同步完成（含异常）", message: "新增 2，更新 1，冲突 0，失败 1\nphpIPAM 同步失败: x" });
});

it("shows no sync or edit controls to a viewer", async () => {
  core.handlers.commercial_current_session = () => ({ user_id: "v", username: "viewer", permissions: ["ipam.read"] });
  await view.render(inFrame(<IpamPage />, "/ipam-management"));
  await until(() => rowTexts().length === 2, "the prefix rows");
  await until(() => core.called("commercial_current_session").length > 0, "the session");
  expect(view.host.querySelector('[data-testid="ipam-toolbar"]')).toBeNull();
  await act(async () => (view.host.querySelector('[data-testid="ipam-row"]') as HTMLElement).click());
  await until(() => view.host.querySelector('[data-testid="ipam-details"]'), "the details");
  expect(view.host.querySelector('[data-testid="ipam-row-actions"]')).toBeNull();
  expect([...view.host.querySelectorAll("button")].map((b) => b.textContent)).not.toContain("新增");
  // The details name their fields in the page's language.
  expect(view.host.querySelector('[data-testid="ipam-details"]')!.textContent).toContain("审核状态");
});

it("previews the write-back of only the approved rows outside conflict", async () => {
  const rows = [
    { ...prefix("a", "10.0.1.0/24", 1, 256), review_status: "approved", source_status: "local" },
    { ...prefix("b", "10.0.2.0/24", 1, 256), review_status: "pending" },
    { ...prefix("c", "10.0.3.0/24", 1, 256), review_status: "approved", source_status: "conflict" },
    { ...prefix("d", "10.0.4.0/24", 1, 256), review_status: "pending" },
    { ...prefix("e", "10.0.10.0/24", 1, 256), review_status: "approved", source_status: "synced" },
  ];
  core.handlers.ipam_list_prefixes = () => rows;
  core.handlers.ipam_get_source_config = () => ({ netbox: { url: "http://127.0.0.1:9", token: "t", enabled: true }, phpipam: null });
  core.handlers.ipam_writeback_preview = () => ({
    target: "netbox", object_type: "prefixes", total: 2, ready_update: 1, ready_create: 0, skipped: 1, failed: 0,
    items: [
      { local_id: "a", title: "10.0.1.0/24", status: "ready_update", remote_id: "7", remote_display: "p7", match_source: "natural_key", natural_key: "prefix=10.0.1.0/24", missing_definitions: [], messages: [] },
      { local_id: "e", title: "10.0.10.0/24", status: "skip_ambiguous_match", remote_id: null, remote_display: null, match_source: null, natural_key: "prefix=10.0.10.0/24", missing_definitions: [], messages: ["命中 2 个远端对象，无法唯一定位"] },
    ],
  });
  await view.render(inFrame(<IpamPage />, "/ipam-management"));
  await until(() => rowTexts().length === 5, "the prefix rows");
  expect(rowTexts()).toEqual(["10.0.1.0/24", "10.0.2.0/24", "10.0.3.0/24", "10.0.4.0/24", "10.0.10.0/24"]);
  await until(() => !button("反写同步").disabled && !button("同步 NetBox").disabled, "the write-back button");
  await act(async () => button("反写同步").click());
  const box = () => view.host.querySelector('[data-testid="ipam-writeback"]')!;
  expect(box().querySelector('[data-testid="writeback-counts"]')!.textContent).toBe("总计 5 条，可参与预检查 2 条，因未审核或存在冲突被排除 3 条。");
  expect(button("确认执行").disabled).toBe(true);
  await act(async () => button("开始预检查").click());
  await until(() => box().querySelectorAll('[data-testid="writeback-item"]').length === 2, "the preview items");
  expect((core.called("ipam_writeback_preview")[0] as { request: { local_ids: string[]; target: string } }).request).toMatchObject({ local_ids: ["a", "e"], target: "netbox", allow_create_unmatched: false });
  const cards = [...box().querySelectorAll('[data-testid="writeback-item"]')].map((c) => c.textContent);
  expect(cards[0]).toContain("可更新");
  expect(cards[0]).toContain("命中来源：名称/地址匹配");
  expect(cards.join("")).not.toMatch(/自然键|natural_key|external_ref/);
  expect(cards[1]).toContain("匹配不唯一");
  expect(cards[1]).toContain("说明：命中 2 个远端对象，无法唯一定位");
  expect(button("确认执行（1 条）").disabled).toBe(false);
  // A change of policy drops the preview.
  await act(async () => box().querySelector<HTMLInputElement>('input[type="checkbox"]')!.click());
  expect(box().querySelectorAll('[data-testid="writeback-item"]').length).toBe(0);
  expect(button("确认执行").disabled).toBe(true);
  // Escape closes it, as every dialog.
  act(() => void document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
  expect(view.host.querySelector('[data-testid="ipam-writeback"]')).toBeNull();
});

it("shows a phpIPAM sync's closing text in English with the version the core names", async () => {
  await applyLanguage("en-US");
  core.handlers.ipam_get_source_config = () => ({
    netbox: null,
    phpipam: { url: "http://ipam.example", app_id: "app1", token: "code", username: "", password: "", auth_mode: "ssl_app_code_token", enabled: true },
  });
  core.handlers.ipam_sync_sources = () => ({
    success: true, added: 4, updated: 0, conflicts: 0, failed: 0,
    messages: ["phpIPAM 同步完成（范围同步依赖外部系统能力，v1.2.1 暂不自动导入范围）"],
  });
  await view.render(inFrame(<IpamPage />, "/ipam-management", testPreferences({ language: "en-US" })));
  const sync = await until(() => [...view.host.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === "Sync phpIPAM" && !b.disabled), "the sync button");
  await until(() => core.called("ipam_get_source_config").length > 0, "the sources");
  await act(async () => sync.click());
  await until(() => dialog, "the result notice");
  expect(dialog!.message).toBe(
    "Added 4, updated 0, conflicts 0, failed 0\nphpIPAM sync finished (range sync depends on the outside system; v1.2.1 does not import ranges automatically yet)",
  );
  expect(core.called("ipam_sync_sources")).toHaveLength(1);
});

it("shows the write-back's own notes of each object in English", async () => {
  await applyLanguage("en-US");
  core.handlers.ipam_list_prefixes = () => [{ ...prefix("a", "10.0.1.0/24", 1, 256), review_status: "approved", source_status: "local" }];
  core.handlers.ipam_get_source_config = () => ({ netbox: { url: "http://127.0.0.1:9", token: "t", enabled: true }, phpipam: null });
  core.handlers.ipam_writeback_preview = () => ({
    target: "netbox", object_type: "prefixes", total: 2, ready_update: 0, ready_create: 0, skipped: 1, failed: 1,
    items: [
      { local_id: "a", title: "10.0.1.0/24", status: "skip_unsupported", remote_id: null, remote_display: null, match_source: null, natural_key: "prefix=10.0.1.0/24",
        missing_definitions: ["NetBox VLAN 组不存在: core"], messages: ["NetBox prefix 创建缺少必填字段: scope", "未匹配到远端对象，且当前未启用“允许新建未绑定对象”"] },
      { local_id: "gone", title: "缺失记录 gone", status: "error", remote_id: null, remote_display: null, match_source: null, natural_key: "-", missing_definitions: [], messages: ["本地记录不存在或已被删除"] },
    ],
  });
  await view.render(inFrame(<IpamPage />, "/ipam-management", testPreferences({ language: "en-US" })));
  await until(() => rowTexts().length === 1, "the prefix row");
  await until(() => !button("Write Back").disabled, "the write-back button");
  await act(async () => button("Write Back").click());
  await act(async () => button("Start Preview").click());
  const box = () => view.host.querySelector('[data-testid="ipam-writeback"]')!;
  await until(() => box().querySelectorAll('[data-testid="writeback-item"]').length === 2, "the preview items");
  const cards = [...box().querySelectorAll('[data-testid="writeback-item"]')].map((c) => c.textContent!);
  expect(cards[0]).toContain("Missing definitions: NetBox VLAN group does not exist: core");
  expect(cards[0]).toContain("Notes: Creating a NetBox prefix needs required fields: scope; No remote object matches, and creating unmatched objects is not allowed");
  expect(cards[1]).toContain("Missing record gone");
  expect(cards[1]).toContain("Notes: The local record does not exist or was deleted");
  expect(cards.join("")).not.toMatch(/[\u4e00-\u9fff]/);
});
