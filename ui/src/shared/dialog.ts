// The one notice / confirmation dialog of the front end. Pages call
// showNotice / showConfirm; GlobalDialog renders the state.

export interface DialogOptions {
  title: string;
  message: string;
  primaryLabel?: string;
  secondaryLabel?: string;
  onPrimary?: () => void;
  onSecondary?: () => void;
}

export interface DialogState extends DialogOptions {
  open: boolean;
  mode: "notice" | "confirm";
  resolve?: (answer: boolean) => void;
}

export type DialogListener = (state: DialogState) => void;

const CLOSED: DialogState = { open: false, mode: "notice", title: "", message: "" };

let state: DialogState = CLOSED;
const listeners = new Set<DialogListener>();
let labels = { confirm: "确认", cancel: "取消" };

function setState(next: DialogState): void {
  state = next;
  for (const listener of [...listeners]) listener(state);
}

// A pending question that is replaced or closed answers false.
function settlePending(): void {
  const pending = state.resolve;
  if (pending) pending(false);
}

export function showNotice(options: DialogOptions): void {
  settlePending();
  setState({ ...options, open: true, mode: "notice", resolve: undefined });
}

export function showConfirm(options: DialogOptions): Promise<boolean> {
  settlePending();
  return new Promise<boolean>((resolve) => {
    setState({
      ...options,
      primaryLabel: options.primaryLabel ?? labels.confirm,
      secondaryLabel: options.secondaryLabel ?? labels.cancel,
      open: true,
      mode: "confirm",
      resolve,
    });
  });
}

export function closeDialog(): void {
  settlePending();
  setState(CLOSED);
}

/** Main button: onPrimary, a pending question answers true, then close. */
export function pressPrimary(): void {
  const current = state;
  const resolve = current.resolve;
  // Taken out first, so a dialog opened by onPrimary does not answer it false.
  const marker: DialogState = { ...current, resolve: undefined };
  state = marker;
  current.onPrimary?.();
  resolve?.(true);
  if (state === marker) setState(CLOSED);
}

/** Second button: onSecondary, then close (a pending question answers false). */
export function pressSecondary(): void {
  const current = state;
  current.onSecondary?.();
  if (state === current) closeDialog();
}

export function subscribeDialog(listener: DialogListener): () => void {
  listeners.add(listener);
  listener(state);
  return () => {
    listeners.delete(listener);
  };
}

export function setDialogLabels(next: Partial<{ confirm: string; cancel: string }>): void {
  labels = { ...labels, ...next };
}

export function dialogState(): DialogState {
  return state;
}
