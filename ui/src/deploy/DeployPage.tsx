// Not built yet: the area's placeholder.
import PlaceholderPage from "../shared/PlaceholderPage";
import { RocketIcon } from "../shared/icons";

export default function DeployPage() {
  return <PlaceholderPage titleKey="sidebar.deployment" icon={RocketIcon} />;
}
