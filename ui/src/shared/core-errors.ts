// Refusals of the core that a page shows in the interface language. The core
// answers its texts in Chinese; the ones every page may meet read English in
// the English interface, everything else passes unchanged.
import { errorText } from "../platform";
import { isEnglish } from "./i18n";

const MASTER_BUSY = "向企业主控的请求过多，请稍后再试。";
const USER_PATH = /^不允许(读取|写入)该路径：([\s\S]*)（请通过文件对话框选择，或使用用户主目录中的文件）$/;
const CORE_FILE = /^此文件只能由程序核心(读写|写入): ([\s\S]+)$/;

/** The core's refusal of a path the user did not pick in a dialog and that is not under the home folder. */
export const USER_PATH_REFUSAL = USER_PATH;

/** The text of a failed core call, in English where the core's text has an English form. */
export function coreErrorText(error: unknown, english: boolean = isEnglish()): string {
  const text = errorText(error);
  if (!english) return text;
  if (text === MASTER_BUSY) return "Too many requests to the enterprise master are still waiting for its answer; try again shortly.";
  const path = USER_PATH.exec(text);
  if (path) {
    const action = path[1] === "读取" ? "Reading" : "Writing to";
    return `${action} this path is not allowed: ${path[2]} (choose it in the file dialog, or use a file in your home folder)`;
  }
  const file = CORE_FILE.exec(text);
  if (file) return `Only the application core may ${file[1] === "读写" ? "read or write" : "write"} this file: ${file[2]}`;
  return text;
}
