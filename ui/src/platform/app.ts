// The application's identity as the core states it.
import { invoke } from "./invoke";

export const appVersion = () => invoke<string>("plugin:app|version");
export const appName = () => invoke<string>("plugin:app|name");
export const appIdentifier = () => invoke<string>("plugin:app|identifier");
