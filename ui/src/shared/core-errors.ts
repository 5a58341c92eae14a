// Refusals of the core that a page shows in the interface language. The core
// answers its texts in Chinese; the ones every page may meet read English in
// the English interface, everything else passes unchanged.
import { errorText } from "../platform";
import { deviceRunErrorText } from "./device-run-errors";
import { isEnglish } from "./i18n";

const MASTER_BUSY = "向企业主控的请求过多，请稍后再试。";
const APPROVAL_NEEDED =
  /^需要企业主控审批：申请标识 ([0-9a-f]+) 的批量部署没有可用的主控批准。请在批量部署页提交审批申请，主控批准后再开始（每次批准只能执行一次）。(?:（([\s\S]*)）)?$/;
const POLICY_UNKNOWN = /^无法从企业主控读取审批策略，批量部署暂不可用，请确认主控可以访问后重试。(?:（([\s\S]*)）)?$/;
const ENABLE_MISSING = "设备要求输入 enable 密码，但该设备的 SSH 设置中没有 enable 密码；请在设备的 SSH 设置中填写 enable 密码。";
const USER_PATH = /^不允许(读取|写入)该路径：([\s\S]*)（请通过文件对话框选择，或使用用户主目录中的文件）$/;
const CORE_FILE = /^此文件只能由程序核心(读写|写入): ([\s\S]+)$/;
// A file the core could not write or a store file it could not read; the reason after is the system's.
const FILE_WRITE = /^无法写入文件 ([\s\S]+?): ([\s\S]*)$/;
const STORE_READ = /^无法读取存储文件 ([\s\S]+?): ([\s\S]*)$/;

// A deployment's run and steps, and the master's refusals of what it cannot show whole.
const DEPLOYMENT_TEXTS: Record<string, string> = {
  "该设备的连接方式、地址、端口或登录用户与本次批量部署开始（及审批）时的不一致，已拒绝，未连接设备。":
    "The device's road, address, port or login user differs from the one this batch deployment was started (and approved) for; refused, the device was not connected to.",
  "要上传的文件与本次批量部署开始（及审批）时的文件不一致（SHA-256 或大小不同），已拒绝，未连接设备。":
    "The file to upload differs from the one this batch deployment was started (and approved) for (another SHA-256 or size); refused, the device was not connected to.",
  "下发内容与本次批量部署开始时的内容不一致。": "The content differs from the one this batch deployment was started for.",
  "批量部署任务不存在或已结束，请重新开始下发。": "This batch deployment does not exist or has ended; start the deployment again.",
  "该设备不在本次批量部署的目标中。": "This device is not a target of this batch deployment.",
  "该设备已在本次批量部署中执行过，再次执行需要重新开始下发。":
    "This device has already run in this batch deployment; start the deployment again to run it again.",
  "文件上传缺少文件的 SHA-256，请重新选择文件。": "The upload lacks its file's SHA-256; choose the file again.",
  "审批申请未附带审批内容，主控无法审批。": "The approval request carries no content, so the master cannot approve it.",
  "审批申请未注明申请人，主控无法审批。": "The approval request does not name who asks, so the master cannot approve it.",
  "审批内容与申请标识不符。": "The request's content does not match its request key.",
  "审批只能以待审批状态保存，由审批操作决定。": "An approval can only be stored pending; only a decision decides it.",
  "主控同步的设备清单不是列表，设备清单未写入。": "The device list the master synced is not a list; the device list was not written.",
  "主控的应答无法处理。": "The master's answer could not be handled.",
  "该批量部署申请未附带可核对的审批内容或申请人，只能拒绝，不能批准。":
    "This batch deployment request carries no content or requester that can be checked; it can be rejected, not approved.",
};

// What the child's core meets writing its master's sync.
const SYNC_TEXTS: Record<string, string> = {
  "主控同步的设备清单含有不是对象的条目。": "The device list synced from the master holds an entry that is not an object.",
  "主控同步的应用设置不是对象。": "The application settings synced from the master are not an object.",
  "无法在核心中加密设备凭据: OpenSSL 缺少 AES-256-CBC 或 MD5。": "The core cannot encrypt device credentials: OpenSSL lacks AES-256-CBC or MD5.",
  "无法在核心中加密设备凭据。": "The core could not encrypt the device credentials.",
};

/** The core's refusal of a path the user did not pick in a dialog and that is not under the home folder. */
export const USER_PATH_REFUSAL = USER_PATH;

/** The text of a failed core call, in English where the core's text has an English form. */
export function coreErrorText(error: unknown, english: boolean = isEnglish()): string {
  const text = errorText(error);
  const device = deviceRunErrorText(text, english);
  if (device !== null) return device;
  if (!english) return text;
  if (text in DEPLOYMENT_TEXTS) return DEPLOYMENT_TEXTS[text];
  if (text in SYNC_TEXTS) return SYNC_TEXTS[text];
  if (text === MASTER_BUSY) return "Too many requests to the enterprise master are still waiting for its answer; try again shortly.";
  const path = USER_PATH.exec(text);
  if (path) {
    const action = path[1] === "读取" ? "Reading" : "Writing to";
    return `${action} this path is not allowed: ${path[2]} (choose it in the file dialog, or use a file in your home folder)`;
  }
  const file = CORE_FILE.exec(text);
  if (file) return `Only the application core may ${file[1] === "读写" ? "read or write" : "write"} this file: ${file[2]}`;
  const approval = APPROVAL_NEEDED.exec(text);
  if (approval) {
    return (
      `Master approval required: the batch deployment with request key ${approval[1]} has no unused approval from the master. ` +
      "Request approval on the Batch Deployment page and start again once the master approves (each approval runs once)." +
      (approval[2] ? ` (${approval[2]})` : "")
    );
  }
  const policy = POLICY_UNKNOWN.exec(text);
  if (policy) {
    return (
      "The master's approval policy cannot be read, so batch deployments are unavailable; make sure the master can be reached and try again." +
      (policy[1] ? ` (${policy[1]})` : "")
    );
  }
  if (text.startsWith("主控的应答无法处理: ")) return `The master's answer could not be handled: ${text.slice("主控的应答无法处理: ".length)}`;
  const write = FILE_WRITE.exec(text);
  if (write) return `Could not write the file ${write[1]}: ${write[2]}`;
  const read = STORE_READ.exec(text);
  if (read) return `Could not read the store file ${read[1]}: ${read[2] === "内容不是 JSON 对象" ? "the content is not a JSON object" : read[2]}`;
  if (text === ENABLE_MISSING)
    return "The device asks for an enable password, but its SSH settings hold none; enter the enable password in the device's SSH settings.";
  return text;
}
