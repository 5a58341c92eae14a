// The knowledge search and the export of answers, for browser tests: built
// into one script that a test adds to the page served by the bridge, so the
// embedding, the query and the export go through the real core and peers.
// It carries its own copy of the dialog service, answered through it.
// The texts, registered as the application registers them at start.
import "../../../ui/src/shell/texts";
import * as knowledge from "../../../ui/src/knowledge";
import { dialogState, pressPrimary, pressSecondary } from "../../../ui/src/shared/dialog";

export default { ...knowledge, dialogState, pressPrimary, pressSecondary };
