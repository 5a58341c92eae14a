import { expect, it } from "vitest";
import { type Chat, explainConfig, explainMessages, parseExplanation } from "./explain";

const device = { name: "sw1", vendor: "华为", model: "S5700" };

it("reads the explanation with or without a fence or text around it", () => {
  const body = '{"purpose":"P","detailedExplanation":"D","impact":"I","relatedCommands":["display vlan",""],"securityNotes":""}';
  for (const answer of [body, "```json\n" + body + "\n```", "结果如下：\n" + body + "\n以上。"]) {
    expect(parseExplanation(answer)).toEqual({ purpose: "P", detailedExplanation: "D", impact: "I", relatedCommands: ["display vlan"], securityNotes: "" });
  }
  expect(parseExplanation('{"purpose":"P","relatedCommands":"display ip"}').relatedCommands).toEqual(["display ip"]);
  expect(() => parseExplanation("no json here")).toThrow("AI 返回的内容不是有效的解释结果");
});

it("masks secrets before the text goes to the model and reports progress", async () => {
  const sent: string[] = [];
  const progress: string[] = [];
  const chat: Chat = async (messages) => {
    sent.push(messages.map((m) => m.content).join("\n"));
    return '{"purpose":"AAA","detailedExplanation":"","impact":"","relatedCommands":[],"securityNotes":""}';
  };
  const result = await explainConfig(device, "local-user admin password cipher S3cr3t-Pw\nsnmp-agent community read pub1ic", (m) => progress.push(m), chat);
  expect(result).toMatchObject({ success: true, explanation: { purpose: "AAA" } });
  expect(sent[0]).not.toContain("S3cr3t-Pw");
  expect(sent[0]).not.toContain("pub1ic");
  expect(progress[0]).toBe("正在分析配置...");
  expect(explainMessages(device, "x")[1].content).toContain("S5700");
});

it("answers a failure as {success: false, error}", async () => {
  const result = await explainConfig(device, "x", () => {}, async () => Promise.reject(new Error("请求超时 (120000ms)")));
  expect(result).toEqual({ success: false, error: "请求超时 (120000ms)" });
});
