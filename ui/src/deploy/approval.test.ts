import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultEnterpriseConfig, type EnterpriseModeConfig } from "../enterprise/store";
import { closeDialog, type DialogState, subscribeDialog } from "../shared/dialog";
import { applyLanguage } from "../shared/i18n";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
import { approvalApplies, requestMasterApproval, scriptSummary, uploadSummary } from "./approval";
import type { DeploymentDescription } from "./commands";

const child = (more: Partial<EnterpriseModeConfig> = {}): EnterpriseModeConfig => ({
  ...defaultEnterpriseConfig(),
  customerMode: "enterprise",
  nodeRole: "child",
  masterAddress: "http://127.0.0.1:18765/",
  nodeName: "branch-7",
  approvalPolicy: { batchDeploymentRequiresMasterApproval: true },
  cachedSession: { username: "olga" } as EnterpriseModeConfig["cachedSession"],
  ...more,
});

let dialog: DialogState | null;
let unsubscribe: () => void;
// The child's core makes the request to the master: the test stands in for its answer.
let master: ReturnType<typeof vi.fn<(args: Record<string, unknown>) => unknown>>;
let core: FakeCore;
const requests = () => core.called("enterprise_child_request");

beforeEach(async () => {
  await applyLanguage("zh-CN");
  closeDialog();
  dialog = null;
  unsubscribe = subscribeDialog((s) => (dialog = s.open ? s : null));
  master = vi.fn<(args: Record<string, unknown>) => unknown>();
  core = installFakeCore({ enterprise_child_request: (a) => master(a) });
});

afterEach(() => {
  unsubscribe();
  core.uninstall();
  vi.unstubAllGlobals();
});

const answer = (status: number, body: unknown) => Promise.resolve({ status, body });

// The core's description of a run: the text the master is shown and its SHA-256.
const described = (content = '{"content":"display version","operation":"script","targets":[]}', key = "ab".repeat(32)): DeploymentDescription => ({
  requestKey: key,
  content,
  operation: "script",
  targetCount: 2,
});

it("names a run in the summary the master lists", () => {
  expect(scriptSummary(2)).toBe("脚本下发 2 台设备");
  expect(uploadSummary("a.bin", 1)).toBe("文件上传 a.bin · 1 台设备");
});

describe("requestMasterApproval", () => {
  it.each([
    ["personal", { customerMode: "personal" as const }],
    ["master", { nodeRole: "master" as const }],
    ["policy off", { approvalPolicy: { batchDeploymentRequiresMasterApproval: false } }],
  ])("lets the run start without asking on a %s installation", async (_name, more) => {
    expect(approvalApplies(child(more))).toBe(false);
    expect(await requestMasterApproval(child(more), "脚本下发 1 台设备", described())).toBe(true);
    expect(requests()).toEqual([]);
  });

  it("sends the core's description to the master and starts only when approved", async () => {
    master.mockReturnValueOnce(answer(200, { ok: true, approval: { id: "approval-1", status: "approved" } }));
    expect(await requestMasterApproval(child(), "脚本下发 2 台设备", described())).toBe(true);
    const [sent] = requests();
    expect(sent.path).toBe("/api/batch-approvals/request");
    expect(sent.body).toEqual({
      masterAddress: "http://127.0.0.1:18765/",
      nodeName: "branch-7",
      username: "olga",
      requestKey: "ab".repeat(32),
      operation: "script",
      targetCount: 2,
      summary: "脚本下发 2 台设备",
      content: '{"content":"display version","operation":"script","targets":[]}',
    });
    expect(dialog).toBeNull();
  });

  it("leaves the user out when nobody is signed in", async () => {
    master.mockReturnValueOnce(answer(200, { ok: true, approval: { status: "approved" } }));
    const noSession = child();
    delete noSession.cachedSession;
    expect(await requestMasterApproval(noSession, "s", described())).toBe(true);
    const body = requests()[0].body as Record<string, unknown>;
    expect("username" in body).toBe(false);
    expect(body.nodeName).toBe("branch-7");
  });

  it.each([
    ["rejected", () => answer(200, { approval: { status: "rejected" } }), "审批已拒绝", "主控已拒绝该批量部署申请。"],
    ["pending", () => answer(200, { approval: { status: "pending" } }), "审批申请已提交", "请等待主控在企业主控设置页批准后再执行。"],
    ["refused with a message", () => answer(403, { ok: false, message: "子客户端未批准" }), "审批申请失败", "子客户端未批准"],
    ["refused without a message", () => answer(500, {}), "审批申请失败", "主控请求失败: 500"],
    [
      "unreachable",
      () => Promise.reject("无法连接企业主控: Couldn't connect to server"),
      "审批申请失败",
      "无法连接企业主控：主控服务可能未启动，或地址、网络不通。请确认主控已启动且本机能访问它的地址后重试；主控不可达期间，登录过的账号仍可离线登录。（详情：Couldn't connect to server）",
    ],
  ])("does not start when the master's answer is %s", async (_name, reply, title, message) => {
    master.mockImplementationOnce(reply);
    expect(await requestMasterApproval(child(), "文件上传 a.bin · 1 台设备", described())).toBe(false);
    expect([dialog?.title, dialog?.message]).toEqual([title, message]);
  });

  it("asks nobody when the child lacks its master binding", async () => {
    expect(await requestMasterApproval(child({ nodeName: "  " }), "s", described())).toBe(false);
    expect([dialog?.title, dialog?.message]).toEqual(["需要主控审批", "子客户端缺少主控绑定信息。"]);
    expect(requests()).toEqual([]);
  });

  it("speaks English in the English interface", async () => {
    await applyLanguage("en-US");
    master.mockReturnValueOnce(answer(200, { approval: { status: "waiting" } }));
    expect(await requestMasterApproval(child(), "s", described())).toBe(false);
    expect([dialog?.title, dialog?.message]).toEqual(["Approval Requested", "Wait for master approval, then run again."]);
  });
});
