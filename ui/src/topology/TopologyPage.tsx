// Not built yet: the area's placeholder.
import PlaceholderPage from "../shared/PlaceholderPage";
import { NodesIcon } from "../shared/icons";

export default function TopologyPage() {
  return <PlaceholderPage titleKey="sidebar.topology" icon={NodesIcon} />;
}
