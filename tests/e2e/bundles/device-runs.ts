// Device runs and the inventory they read, for browser tests: built into one
// script that a test adds to the page served by the bridge, so the runs go
// through the real core. Not part of the product bundle (and without the
// React hook, which this script has no React for).
// The texts, registered as the application registers them at start.
import "../../../ui/src/shell/texts";
import * as inventory from "../../../ui/src/inventory";
import * as runs from "../../../ui/src/device-runs/runs";
import * as configRead from "../../../ui/src/device-runs/config-read";
import * as diff from "../../../ui/src/device-runs/config-diff";
import * as snapshots from "../../../ui/src/device-runs/snapshots";
import * as collect from "../../../ui/src/device-runs/collect";

export default { ...inventory, ...runs, ...configRead, ...diff, ...snapshots, ...collect };
