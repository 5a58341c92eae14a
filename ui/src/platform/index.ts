// The page's one road to the core. Pages and shared modules import from
// "../platform" only; the modules behind it are the transport's business.
export { BRIDGE_TOKEN_KEY, captureBridgeToken, errorText, invoke, isDesktopShell, setErrorWording, ShellError } from "./invoke";
export { emit, eventSocketOpen, invokeOverEvents, listen } from "./events";
export type { EventHandler, OutputPayload, ShellEvent, UnlistenFn } from "./events";
export { appIdentifier, appName, appVersion, dataFolder, openDataFolder } from "./app";
export {
  storeClear,
  storeDelete,
  storeEntries,
  storeGet,
  storeHas,
  storeKeys,
  storeLength,
  storeLoad,
  storeReset,
  storeSave,
  storeSet,
  storeValues,
} from "./store";
export { messageDialog, openDialog, saveDialog } from "./dialogs";
export type { DialogFilter, MessageDialogOptions, OpenDialogOptions, SaveDialogOptions } from "./dialogs";
export {
  base64ToBytes,
  bytesToBase64,
  exists,
  mkdir,
  readDir,
  readFile,
  readTextFile,
  readThroughCore,
  remove,
  shellOpen,
  shownPath,
  stat,
  writeFile,
  writeTextFile,
  writeThroughCore,
} from "./files";
export { BROWSER_FILE_TEXTS, dialogsInBrowser, isBrowserPath } from "./browser-files";
export type { DirEntry, FileInfo } from "./files";
export {
  hideWindow,
  isMinimized,
  isVisible,
  minimizeWindow,
  setFocus,
  setHideOnClose,
  showWindow,
  unminimizeWindow,
  windowTitle,
} from "./window";
