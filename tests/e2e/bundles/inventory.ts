// The device store's public API for browser tests and benchmarks: built into
// one script that a test adds to the page served by the bridge, so the store
// runs in the page against the real core. Not part of the product bundle.
// The texts, registered as the application registers them at start.
import "../../../ui/src/shell/texts";
import * as inventory from "../../../ui/src/inventory";

export default inventory;
