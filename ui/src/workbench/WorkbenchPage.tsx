// Not built yet: the area's placeholder.
import PlaceholderPage from "../shared/PlaceholderPage";
import { DashboardIcon } from "../shared/icons";

export default function WorkbenchPage() {
  return <PlaceholderPage titleKey="sidebar.operations" icon={DashboardIcon} />;
}
