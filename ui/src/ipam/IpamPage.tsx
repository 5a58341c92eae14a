// Not built yet: the area's placeholder.
import PlaceholderPage from "../shared/PlaceholderPage";
import { NodesIcon } from "../shared/icons";

export default function IpamPage() {
  return <PlaceholderPage titleKey="sidebar.ipam" icon={NodesIcon} />;
}
