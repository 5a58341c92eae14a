// Where the run engine gets its reasoning: the rule classifier, the model
// agents, device selection, the tool invoker and the diagnosis playbook.
// Until those modules are wired here the engine answers on its own rule
// path (chat fallback, knowledge answers, clarifications).
import type { Reasoning } from "./engine";

export function workbenchReasoning(): Reasoning {
  return {};
}
