// The workbench's reasoning modules and the inventory they read, for browser
// tests: built into one script that a test adds to the page served by the
// bridge, so the tools read the real device store through the real core.
// Not part of the product bundle.
// The texts, registered as the application registers them at start.
import "../../../ui/src/shell/texts";
import * as inventory from "../../../ui/src/inventory";
import * as workbench from "../../../ui/src/workbench";

/** One tool with the product's services, as the run engine calls it. */
function runTool(tool: string, query: string, run: Record<string, unknown> = {}) {
  return workbench.invokeTool(tool, {}, { intent: "asset_query", query, context: {}, ...run } as workbench.ToolRun, workbench.defaultServices());
}

export default { ...inventory, ...workbench, runTool };
