import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultEnterpriseConfig, type EnterpriseModeConfig } from "../enterprise/store";
import { closeDialog, type DialogState, subscribeDialog } from "../shared/dialog";
import { applyLanguage } from "../shared/i18n";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
import { approvalApplies, approvalKeyText, approvalRequestKey, requestMasterApproval, requestScriptApproval, uploadApprovalContent } from "./approval";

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

describe("the request key", () => {
  it("is the hexadecimal SHA-256 of operation, sorted ids and content", async () => {
    const text = approvalKeyText("script", ["sw-b", "sw-a", "Sw-c"], "display version");
    expect(text).toBe("script:Sw-c,sw-a,sw-b:display version");
    // sha256sum of that text
    expect(await approvalRequestKey("script", ["sw-b", "sw-a", "Sw-c"], "display version")).toBe(
      "53b911307bc3f6b517dbaa4ca69bbb21ad554e550eb1e03f8b3858e377f885f9",
    );
  });

  it("is the same for the same run and differs for any other", async () => {
    const key = await approvalRequestKey("script", ["a", "b"], "display version");
    expect(await approvalRequestKey("script", ["b", "a"], "display version")).toBe(key);
    const others = await Promise.all([
      approvalRequestKey("script", ["a", "b"], "display version\n"),
      approvalRequestKey("script", ["a"], "display version"),
      approvalRequestKey("file_upload", ["a", "b"], "display version"),
    ]);
    for (const other of others) expect(other).not.toBe(key);
    expect(key).toMatch(/^[0-9a-f]{64}$/);
  });

  it("takes the same digest where Web Crypto is missing", async () => {
    const key = await approvalRequestKey("script", ["a"], "显示版本");
    vi.stubGlobal("crypto", {});
    expect(await approvalRequestKey("script", ["a"], "显示版本")).toBe(key);
  });

  it("describes an upload by name, size, directory, mode and create flag", () => {
    expect(uploadApprovalContent({ filename: "a.bin", size: 0, remoteDir: "flash:", transferMode: "auto", createRemoteDir: false })).toBe(
      "a.bin:0:flash::auto:false",
    );
    expect(uploadApprovalContent({ filename: "b", size: 12, remoteDir: "/tmp", transferMode: "sftp", createRemoteDir: true })).toBe("b:12:/tmp:sftp:true");
  });
});

describe("requestMasterApproval", () => {
  it.each([
    ["personal", { customerMode: "personal" as const }],
    ["master", { nodeRole: "master" as const }],
    ["policy off", { approvalPolicy: { batchDeploymentRequiresMasterApproval: false } }],
  ])("lets the run start without asking on a %s installation", async (_name, more) => {
    expect(approvalApplies(child(more))).toBe(false);
    expect(await requestMasterApproval(child(more), "script", "脚本下发 1 台设备", "x", ["a"])).toBe(true);
    expect(requests()).toEqual([]);
  });

  it("sends the request to the master and starts only when approved", async () => {
    master.mockReturnValueOnce(answer(200, { ok: true, approval: { id: "approval-1", status: "approved" } }));
    expect(await requestMasterApproval(child(), "script", "脚本下发 2 台设备", "display version", ["b", "a"])).toBe(true);
    const [sent] = requests();
    expect(sent.path).toBe("/api/batch-approvals/request");
    expect(sent.body).toEqual({
      masterAddress: "http://127.0.0.1:18765/",
      nodeName: "branch-7",
      username: "olga",
      requestKey: await approvalRequestKey("script", ["a", "b"], "display version"),
      operation: "script",
      targetCount: 2,
      summary: "脚本下发 2 台设备",
      content: approvalKeyText("script", ["a", "b"], "display version"),
    });
    expect(dialog).toBeNull();
  });

  it("leaves the user out when nobody is signed in", async () => {
    master.mockReturnValueOnce(answer(200, { ok: true, approval: { status: "approved" } }));
    const noSession = child();
    delete noSession.cachedSession;
    expect(await requestMasterApproval(noSession, "script", "s", "display version", ["a"])).toBe(true);
    const body = requests()[0].body as Record<string, unknown>;
    expect("username" in body).toBe(false);
    expect(body.nodeName).toBe("branch-7");
  });

  it("asks for a script under its trimmed text, the command the run sends", async () => {
    master.mockImplementation(() => answer(200, { ok: true, approval: { status: "approved" } }));
    expect(await requestScriptApproval(child(), "\n  display version\n\n", ["b", "a"])).toBe(true);
    expect(await requestScriptApproval(child(), "display version", ["a", "b"])).toBe(true);
    const [first, second] = requests().map((a) => a.body as Record<string, unknown>);
    expect(first).toMatchObject({
      requestKey: await approvalRequestKey("script", ["a", "b"], "display version"),
      summary: "脚本下发 2 台设备",
      content: "script:a,b:display version",
    });
    expect(second.requestKey).toBe(first.requestKey);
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
    expect(await requestMasterApproval(child(), "file_upload", "文件上传 a.bin · 1 台设备", "a.bin:1:/tmp:auto:false", ["a"])).toBe(false);
    expect([dialog?.title, dialog?.message]).toEqual([title, message]);
  });

  it("asks nobody when the child lacks its master binding", async () => {
    expect(await requestMasterApproval(child({ nodeName: "  " }), "script", "s", "x", ["a"])).toBe(false);
    expect([dialog?.title, dialog?.message]).toEqual(["需要主控审批", "子客户端缺少主控绑定信息。"]);
    expect(requests()).toEqual([]);
  });

  it("speaks English in the English interface", async () => {
    await applyLanguage("en-US");
    master.mockReturnValueOnce(answer(200, { approval: { status: "waiting" } }));
    expect(await requestMasterApproval(child(), "script", "s", "x", ["a"])).toBe(false);
    expect([dialog?.title, dialog?.message]).toEqual(["Approval Requested", "Wait for master approval, then run again."]);
  });
});
