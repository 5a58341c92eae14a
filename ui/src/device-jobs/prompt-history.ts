// The default prompt templates of earlier releases. A stored template equal
// to one of them was never edited by the user, so loading gives the current
// default instead of keeping the outdated wording.
export type PromptKind = "network" | "linux" | "collection";

const NETWORK_V1 = `你是一位资深网络专家，请对以下网络设备进行健康巡检。

设备信息：
{{assetInfo}}

采集证据：
{{evidence}}

{{customEvidence}}

基线检查项：
{{baselineChecks}}

{{deviceSpecificRequirements}}

{{scoringGuide}}

{{outputSchema}}`;

const LINUX_V1 = `你是一位资深 Linux 运维专家，请对以下服务器进行健康巡检。

服务器信息：
{{assetInfo}}

采集证据：
{{evidence}}

{{customEvidence}}

{{scoringGuide}}

{{outputSchema}}`;

const COLLECTION_V1 = `请分析以下设备采集结果。

设备信息：
{{assetInfo}}

采集数据：
{{evidence}}

{{customEvidence}}

采集错误：
{{collectionErrors}}

{{outputFormat}}`;

const NETWORK_V1_EN = `You are a senior network expert. Run a health inspection of the network device below.

Device:
{{assetInfo}}

Evidence:
{{evidence}}

{{customEvidence}}

Baseline checks:
{{baselineChecks}}

{{deviceSpecificRequirements}}

{{scoringGuide}}

{{outputSchema}}`;

const LINUX_V1_EN = `You are a senior Linux operations expert. Run a health inspection of the server below.

Server:
{{assetInfo}}

Evidence:
{{evidence}}

{{customEvidence}}

{{scoringGuide}}

{{outputSchema}}`;

const COLLECTION_V1_EN = `Analyse the collection result below.

Device:
{{assetInfo}}

Collected data:
{{evidence}}

{{customEvidence}}

Collection errors:
{{collectionErrors}}

{{outputFormat}}`;

export const PREVIOUS_DEFAULT_PROMPTS: Readonly<Record<PromptKind, readonly string[]>> = {
  network: [NETWORK_V1, NETWORK_V1_EN],
  linux: [LINUX_V1, LINUX_V1_EN],
  collection: [COLLECTION_V1, COLLECTION_V1_EN],
};

export function isPreviousDefaultPrompt(kind: PromptKind, text: string): boolean {
  const trimmed = text.trim();
  return PREVIOUS_DEFAULT_PROMPTS[kind].some((old) => old.trim() === trimmed);
}
