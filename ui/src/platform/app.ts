// The application's identity as the core states it.
import { invoke } from "./invoke";

export const appVersion = () => invoke<string>("plugin:app|version");
export const appName = () => invoke<string>("plugin:app|name");
export const appIdentifier = () => invoke<string>("plugin:app|identifier");

/** The application's data folder (the device store and the other store files live there). */
export const dataFolder = () => invoke<string>("get_data_folder");
/** Opens the data folder in the system's file manager; answers the folder. */
export const openDataFolder = () => invoke<string>("open_data_folder");
