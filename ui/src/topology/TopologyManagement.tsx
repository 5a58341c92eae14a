// Loaded on the first visit of its route (with its heavy libraries).
import PlaceholderPage from "../shell/PlaceholderPage";
import { NodesIcon } from "../shell/icons";

export default function TopologyManagement() {
  return <PlaceholderPage titleKey="sidebar.topology" icon={NodesIcon} />;
}
