import { afterEach, describe, expect, it } from "vitest";
import { applyLanguage } from "../shared/i18n";
import {
  addTemplate,
  applyMessage,
  applyTargets,
  buildSnmpConnection,
  buildSshConnection,
  buildTelnetConnection,
  defaultTemplate,
  editField,
  removeActiveTemplate,
  type TemplateKind,
  type TemplateSet,
} from "./connection-templates";

describe("connection templates", () => {
  it.each([
    ["ssh", "最多只能创建 5 个 SSH 模板"],
    ["telnet", "最多只能创建 5 个 Telnet 模板"],
    ["snmp", "最多只能创建 5 个 SNMP 模板"],
  ] as const)("a sixth %s template is refused", (kind: TemplateKind, refusal) => {
    let set: TemplateSet | string = { templates: [defaultTemplate(kind)], activeId: "default" };
    for (let i = 2; i <= 5; i++) {
      set = addTemplate(kind, set as TemplateSet, 1000 + i);
      expect(typeof set).toBe("object");
    }
    const five = set as TemplateSet;
    expect(five.templates.map((t) => t.name).at(-1)).toBe(kind === "ssh" ? "模板 5" : `${kind === "telnet" ? "Telnet" : "SNMP"} 模板 5`);
    expect(five.activeId).toBe(five.templates[4].id);
    expect(addTemplate(kind, five)).toBe(refusal);
  });

  it("removing makes the first remaining active and keeps the last one", () => {
    const one: TemplateSet = { templates: [defaultTemplate("ssh")], activeId: "default" };
    expect(removeActiveTemplate(one)).toBe("至少保留 1 个模板");
    const two = addTemplate("ssh", one) as TemplateSet;
    const after = removeActiveTemplate({ ...two, activeId: "default" }) as TemplateSet;
    expect(after.templates.map((t) => t.id)).toEqual([two.templates[1].id]);
    expect(after.activeId).toBe(two.templates[1].id);
  });

  it.each([
    ["ssh", "port", "abc", 22],
    ["telnet", "port", "", 23],
    ["snmp", "timeout", "x", 5],
    ["ssh", "timeout", "45", 45],
    ["snmp", "retries", "0", 0],
    ["snmp", "retries", "", 1],
  ] as const)("%s %s edited to %j gives %j", (kind, field, value, expected) => {
    expect((editField(kind, defaultTemplate(kind), field, value) as unknown as Record<string, unknown>)[field]).toBe(expected);
  });

  it("builds SSH: validation texts, custom host, only the chosen secret", () => {
    const t = { ...defaultTemplate("ssh"), username: " admin ", password: "pw", privateKey: "KEY", enablePassword: "  " };
    expect(buildSshConnection({ ...t, username: " " }, "10.0.0.1")).toEqual({ ok: false, error: "SSH 模板缺少用户名" });
    expect(buildSshConnection({ ...t, password: "" }, "10.0.0.1")).toEqual({ ok: false, error: "SSH 模板缺少密码" });
    expect(buildSshConnection({ ...t, authMethod: "private_key", privateKey: "" }, "1")).toEqual({ ok: false, error: "SSH 模板缺少私钥" });
    expect(buildSshConnection(t, "10.0.0.1")).toEqual({
      ok: true,
      config: { host: "10.0.0.1", port: 22, username: "admin", authMethod: "password", password: "pw", timeout: 30 },
    });
    const custom = buildSshConnection({ ...t, hostMode: "custom", host: " jump ", authMethod: "private_key" }, "10.0.0.1");
    expect(custom).toMatchObject({ ok: true, config: { host: "jump", privateKey: "KEY" } });
    expect(custom.ok && "password" in custom.config).toBe(false);
    expect(buildSshConnection({ ...t, hostMode: "custom", host: "  " }, "10.0.0.2")).toMatchObject({ config: { host: "10.0.0.2" } });
  });

  it("builds Telnet and SNMP with their texts", () => {
    const tel = defaultTemplate("telnet");
    expect(buildTelnetConnection(tel, "10.0.0.1")).toEqual({ ok: false, error: "Telnet 模板缺少密码" });
    expect(buildTelnetConnection({ ...tel, password: "p" }, "")).toEqual({ ok: false, error: "Telnet 模板缺少主机地址" });
    expect(buildTelnetConnection({ ...tel, password: "p", username: " " }, "10.0.0.1")).toEqual({
      ok: true,
      config: { host: "10.0.0.1", port: 23, password: "p", timeout: 10 },
    });
    const snmp = defaultTemplate("snmp");
    expect(buildSnmpConnection(snmp, "10.0.0.1")).toEqual({ ok: false, error: "SNMPv2c 模板缺少团体名" });
    const v3 = { ...snmp, version: "v3" as const };
    expect(buildSnmpConnection(v3, "1")).toEqual({ ok: false, error: "SNMPv3 模板缺少用户名" });
    expect(buildSnmpConnection({ ...v3, username: "u" }, "1")).toEqual({ ok: false, error: "SNMPv3 模板缺少认证密码" });
    expect(buildSnmpConnection({ ...v3, username: "u", authPassword: "a", securityLevel: "authPriv" }, "1")).toEqual({
      ok: false,
      error: "SNMPv3 模板缺少加密密码",
    });
    const built = buildSnmpConnection({ ...v3, username: "u", authPassword: "a", privPassword: "p", retries: 0 }, "1");
    expect(built).toEqual({
      ok: true,
      config: { version: "v3", host: "1", port: 161, timeout: 5, retries: 0, username: "u", securityLevel: "authNoPriv", authProtocol: "sha1", authPassword: "a" },
    });
  });

  it("Telnet goes to network devices only and reports the skipped ones", () => {
    const sw = { ip: "10.0.0.1", net: true };
    const srv = { ip: "10.0.0.2", net: false };
    const picked = applyTargets("telnet", [sw, srv, { ip: " ", net: true }], (d) => d.net);
    expect([picked.targets, picked.skipped, picked.totalCount, picked.refusal]).toEqual([[sw], 1, 2, undefined]);
    expect(applyTargets("telnet", [srv], (d) => d.net).refusal).toBe("Telnet 模板仅支持下发到网络设备。Linux 服务器请使用 SSH 模板。");
    expect(applyTargets("ssh", [], () => true).refusal).toBe("请先勾选要应用模板的设备。");
    expect(applyMessage("telnet", 1, 0, 1)).toBe("已为 1 台网络设备应用 Telnet 模板，已跳过 1 台非网络设备。Linux 服务器请使用 SSH 模板。");
    expect(applyMessage("telnet", 1, 2, 0)).toBe("已为 1 台网络设备应用 Telnet 模板，2 台设备失败。Linux 服务器请使用 SSH 模板。");
    expect(applyMessage("snmp", 3, 1, 0)).toBe("已为 3 台设备应用 SNMP 模板，1 台设备失败，请检查设备信息或模板配置。");
  });
});

describe("connection templates in English", () => {
  afterEach(() => applyLanguage("zh-CN"));

  it("gives the refusals, build errors and results their English texts", async () => {
    await applyLanguage("en-US");
    expect(defaultTemplate("ssh").name).toBe("Default Template");
    const five: TemplateSet = { templates: [1, 2, 3, 4, 5].map((n) => defaultTemplate("telnet", n, n)), activeId: "x" };
    expect(addTemplate("telnet", five)).toBe("At most 5 Telnet templates can be created");
    expect(removeActiveTemplate({ templates: [defaultTemplate("ssh")], activeId: "default" })).toBe("Keep at least 1 template");
    expect(buildTelnetConnection({ ...defaultTemplate("telnet"), password: " " } as never, "10.0.0.1")).toEqual({ ok: false, error: "The Telnet template lacks a password" });
    expect(applyMessage("telnet", 1, 0, 1)).toBe("Applied the Telnet template to 1 network devices, 1 non-network devices skipped. Use an SSH template for Linux servers.");
    expect(applyMessage("ssh", 2, 1, 0)).toBe("Applied the SSH template to 2 devices, 1 devices failed. Check the device details or the template.");
    await applyLanguage("zh-CN");
    expect(applyMessage("ssh", 2, 0, 0)).toBe("已为 2 台设备应用 SSH 模板。");
  });
});
