import { expect, it } from "vitest";
import { coreErrorText } from "./core-errors";

const hint = "（请通过文件对话框选择，或使用用户主目录中的文件）";
it.each([
  [`不允许读取该路径：/etc/passwd${hint}`, false, `不允许读取该路径：/etc/passwd${hint}`],
  [`不允许读取该路径：/etc/passwd${hint}`, true, "Reading this path is not allowed: /etc/passwd (choose it in the file dialog, or use a file in your home folder)"],
  [`不允许写入该路径：/tmp/审计.csv${hint}`, true, "Writing to this path is not allowed: /tmp/审计.csv (choose it in the file dialog, or use a file in your home folder)"],
  ["向企业主控的请求过多，请稍后再试。", true, "Too many requests to the enterprise master are still waiting for its answer; try again shortly."],
  ["向企业主控的请求过多，请稍后再试。", false, "向企业主控的请求过多，请稍后再试。"],
  ["此文件只能由程序核心读写: commercial.db", true, "Only the application core may read or write this file: commercial.db"],
  ["此文件只能由程序核心写入: audit-settings.json", true, "Only the application core may write this file: audit-settings.json"],
  ["此文件只能由程序核心写入: audit-settings.json", false, "此文件只能由程序核心写入: audit-settings.json"],
  ["无法写入文件 /data/deployment-history.json: No space left on device", true, "Could not write the file /data/deployment-history.json: No space left on device"],
  ["无法写入文件 /data/deployment-history.json: No space left on device", false, "无法写入文件 /data/deployment-history.json: No space left on device"],
  ["无法读取存储文件 devices.json: 内容不是 JSON 对象", true, "Could not read the store file devices.json: the content is not a JSON object"],
  ["主控同步的设备清单不是列表，设备清单未写入。", true, "The device list the master synced is not a list; the device list was not written."],
  ["主控的应答无法处理: type_error", true, "The master's answer could not be handled: type_error"],
  [
    "需要企业主控审批：申请标识 9f2c 的批量部署没有可用的主控批准。请在批量部署页提交审批申请，主控批准后再开始（每次批准只能执行一次）。",
    true,
    "Master approval required: the batch deployment with request key 9f2c has no unused approval from the master. Request approval on the Batch Deployment page and start again once the master approves (each approval runs once).",
  ],
  [
    "需要企业主控审批：申请标识 9f2c 的批量部署没有可用的主控批准。请在批量部署页提交审批申请，主控批准后再开始（每次批准只能执行一次）。（无法连接企业主控: refused）",
    true,
    "Master approval required: the batch deployment with request key 9f2c has no unused approval from the master. Request approval on the Batch Deployment page and start again once the master approves (each approval runs once). (无法连接企业主控: refused)",
  ],
  [
    "设备要求输入 enable 密码，但该设备的 SSH 设置中没有 enable 密码；请在设备的 SSH 设置中填写 enable 密码。",
    true,
    "The device asks for an enable password, but its SSH settings hold none; enter the enable password in the device's SSH settings.",
  ],
  [
    "该设备的连接方式、地址、端口或登录用户与本次批量部署开始（及审批）时的不一致，已拒绝，未连接设备。",
    true,
    "The device's road, address, port or login user differs from the one this batch deployment was started (and approved) for; refused, the device was not connected to.",
  ],
  [
    "要上传的文件与本次批量部署开始（及审批）时的文件不一致（SHA-256 或大小不同），已拒绝，未连接设备。",
    false,
    "要上传的文件与本次批量部署开始（及审批）时的文件不一致（SHA-256 或大小不同），已拒绝，未连接设备。",
  ],
  [
    "该批量部署申请未附带可核对的审批内容或申请人，只能拒绝，不能批准。",
    true,
    "This batch deployment request carries no content or requester that can be checked; it can be rejected, not approved.",
  ],
  ["主控同步的设备清单含有不是对象的条目。", true, "The device list synced from the master holds an entry that is not an object."],
  // Other texts pass unchanged in either language.
  ["备份密码错误或文件已损坏", true, "备份密码错误或文件已损坏"],
  [`不允许读取该路径：/x`, true, "不允许读取该路径：/x"],
])("%s (English %s)", (text, english, want) => {
  expect(coreErrorText(new Error(text), english)).toBe(want);
  expect(coreErrorText(text, english)).toBe(want);
});
