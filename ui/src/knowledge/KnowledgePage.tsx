// Not built yet: the area's placeholder.
import PlaceholderPage from "../shared/PlaceholderPage";
import { DocumentIcon } from "../shared/icons";

export default function KnowledgePage() {
  return <PlaceholderPage titleKey="sidebar.knowledge" icon={DocumentIcon} />;
}
