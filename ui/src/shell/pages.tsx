// The routed pages. Each module replaces its placeholder here.
import PlaceholderPage from "./PlaceholderPage";
import { DashboardIcon, DocumentIcon, NodesIcon, RocketIcon, ServerIcon } from "./icons";

export const OperationsWorkbench = () => <PlaceholderPage titleKey="sidebar.operations" icon={DashboardIcon} />;
export const DeviceManagement = () => <PlaceholderPage titleKey="sidebar.devices" icon={ServerIcon} />;
export const IpamManagement = () => <PlaceholderPage titleKey="sidebar.ipam" icon={NodesIcon} />;
export const BatchDeployment = () => <PlaceholderPage titleKey="sidebar.deployment" icon={RocketIcon} />;
export const KnowledgeBase = () => <PlaceholderPage titleKey="sidebar.knowledge" icon={DocumentIcon} />;
