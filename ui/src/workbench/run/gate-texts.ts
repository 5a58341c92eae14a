// The core's live-read refusals (the read gate's reasons and the approval
// checks) as the English page shows them: the core answers them in Chinese,
// and they reach the run's trace and the answers of collections.
type Rule = readonly [RegExp, (...m: string[]) => string];

// The reasons first: they end in their own full-width parentheses, which the
// wrappers below then find as the last pair.
const REASONS: ReadonlyArray<Rule> = [
  [/命令含控制字符（命令行的行编辑会改写它）/g, () => "the command holds a control character (the CLI's line editing would rewrite it)"],
  [/只读命令须以 show、display、dis 或 get 开头（Linux 服务器只允许设备命令目录中的只读命令）/g,
    () => "a read-only command starts with show, display, dis or get (a Linux server allows only the device catalogue's read commands)"],
  [/命令为空/g, () => "the command is empty"],
  [/命令不是有效的 UTF-8 文本/g, () => "the command is not valid UTF-8 text"],
  [/命令含不允许的字符 (U\+[0-9A-F]{4,6})/g, (_, cp) => `the command holds a character that is not allowed: ${cp}`],
  [/命令含重定向（(.)）/g, (_, c) => `the command holds a redirection (${c})`],
  [/命令含命令分隔符（(.)）/g, (_, c) => `the command holds a command separator (${c})`],
  [/命令含命令替换/g, () => "the command holds a command substitution"],
  [/命令含不允许的符号（(.)），正则分组请放在引号内/g, (_, c) => `the command holds a symbol that is not allowed (${c}); put a pattern's groups in quotes`],
  [/命令的引号不成对/g, () => "the command's quotes do not pair up"],
  [/命令参数只能是 ASCII 字符：(\S*)/g, (_, w) => `the command's arguments may be ASCII characters only: ${w}`],
  [/命令指向设备存储（([^（）]*)），只读采集不读写设备上的文件/g, (_, t) => `the command names device storage (${t}); a live read reads or writes no file on the device`],
  [/命令含传输目标（([^（）]*)），只读采集不向设备外发送内容/g, (_, t) => `the command names a transfer target (${t}); a live read sends nothing off the device`],
  [/命令会把输出存为文件（([^（）]*)），只读采集只显示输出/g, (_, f) => `the command would save its output to a file (${f}); a live read only shows output`],
  [/管道后缺少输出过滤/g, () => "a pipe must lead to an output filter"],
  [/管道只能接输出过滤（include、exclude、begin、section、count、match、except、no-more、grep）：(\S*)/g,
    (_, f) => `a pipe may lead only to an output filter (include, exclude, begin, section, count, match, except, no-more, grep): ${f}`],
  [/输出过滤 display 只能是 set、xml 或 json/g, () => "the output filter display takes only set, xml or json"],
  [/输出过滤 grep 只能带一个普通匹配模式/g, () => "the output filter grep takes one plain pattern only"],
  [/输出过滤 (\S+) 缺少匹配模式/g, (_, f) => `the output filter ${f} lacks its pattern`],
  [/输出过滤 (\S+) 不带参数/g, (_, f) => `the output filter ${f} takes no argument`],
  [/输出过滤 (\S+) 只能带行数/g, (_, f) => `the output filter ${f} takes a line count only`],
];

const REFUSALS: ReadonlyArray<Rule> = [
  [/实时只读确认只能包含只读命令：(.*)（([^（）]*)）/g, (_, c, r) => `A live read approval may list read-only commands only: ${c} (${r})`],
  [/实时只读采集拒绝执行非只读命令：(.*)（([^（）]*)）/g, (_, c, r) => `The live read refuses a command that does more than read: ${c} (${r})`],
  [/未找到该实时只读确认：(\S*)/g, (_, id) => `No such live read approval: ${id}`],
  [/该审批不是实时只读确认：(\S*)/g, (_, id) => `This approval is not a live read approval: ${id}`],
  [/该实时只读确认尚未批准：(\S*)/g, (_, id) => `This live read approval is not approved yet: ${id}`],
  [/实时只读确认的内容无法读取：?(\S*)/g, (_, id) => `The live read approval's content cannot be read${id ? `: ${id}` : ""}`],
  [/实时只读确认与目标设备不一致/g, () => "The live read approval is for another device"],
  [/命令不在已批准的只读清单中：(.*)/g, (_, c) => `The command is not in the approved read-only list: ${c}`],
  [/当前会话没有该设备有效的实时只读授权，请重新确认/g, () => "This session holds no valid live read grant for the device; confirm the read again"],
  [/会话授权缺少已批准的实时只读确认/g, () => "The session grant lacks an approved live read approval"],
  [/会话授权与目标设备不一致/g, () => "The session grant is for another device"],
  [/命令不在会话授权的范围内：(.*)/g, (_, c) => `The command is outside the session grant: ${c}`],
  [/该审批已处理（([^（）]*)），不能再修改。/g, (_, s) => `This approval was already decided (${s}) and can no longer be changed.`],
  [/该记录属于其他账号，无法访问。/g, () => "This record belongs to another account and cannot be accessed."],
];

/** A text holding the core's live-read refusals, with each of them in English. */
export function gateTextsInEnglish(text: string): string {
  let out = text;
  for (const [pattern, to] of [...REASONS, ...REFUSALS]) out = out.replace(pattern, (...m: unknown[]) => to(...(m as string[])));
  return out;
}
