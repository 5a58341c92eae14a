// Not built yet: the area's placeholder.
import PlaceholderPage from "../shared/PlaceholderPage";
import { ServerIcon } from "../shared/icons";

export default function DevicesPage() {
  return <PlaceholderPage titleKey="sidebar.devices" icon={ServerIcon} />;
}
