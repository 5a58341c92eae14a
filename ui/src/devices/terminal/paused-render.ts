// The widget stops drawing while its screen is out of view (an
// IntersectionObserver of its own) and draws everything when it comes back,
// except on one path: every scroll asks for the selection to be redrawn, and
// the DOM renderer answers that by redrawing all rows, paused or not. A
// covered terminal with a flood scrolling through it then redraws its whole
// screen on every animation frame. This holds the selection redraw while
// paused and does the last one when the screen is back in view.

/** The parts of the widget's render service this touches (not public API). */
export interface RenderServiceShape {
  _isPaused: boolean;
  handleSelectionChanged(start: unknown, end: unknown, columnSelectMode: boolean): void;
  _handleIntersectionChange(entry: unknown): void;
}

function renderServiceOf(term: unknown): RenderServiceShape | null {
  const rs = (term as { _core?: { _renderService?: Partial<RenderServiceShape> } })?._core?._renderService;
  if (!rs || typeof rs._isPaused !== "boolean" || typeof rs.handleSelectionChanged !== "function" || typeof rs._handleIntersectionChange !== "function") return null;
  return rs as RenderServiceShape;
}

/**
 * Installs the hold on a widget that has been opened; answers whether it
 * could (a widget of another shape is left as it is).
 */
export function holdSelectionDrawWhilePaused(term: unknown): boolean {
  const rs = renderServiceOf(term);
  if (!rs) return false;
  const select = rs.handleSelectionChanged.bind(rs);
  const intersect = rs._handleIntersectionChange.bind(rs);
  let owed: [unknown, unknown, boolean] | null = null;
  rs.handleSelectionChanged = (start, end, columnSelectMode) => {
    if (rs._isPaused) {
      owed = [start, end, columnSelectMode];
      return;
    }
    owed = null;
    select(start, end, columnSelectMode);
  };
  rs._handleIntersectionChange = (entry) => {
    intersect(entry);
    if (rs._isPaused || !owed) return;
    const [start, end, columnSelectMode] = owed;
    owed = null;
    select(start, end, columnSelectMode);
  };
  return true;
}

// The same holds for the work every line of output does for a screen that
// is not drawn: each scroll syncs the scroll bar, queues a selection refresh
// (an animation frame, so a covered flood keeps the page drawing every
// frame) and each cursor move places the hidden text input. While paused
// these wait, and run once when the screen is back in view.

/** The parts of the widget's core this touches (not public API). */
interface CoreShape {
  _renderService: RenderServiceShape;
  _viewport: { _sync(ydisp?: number): void; queueSync(ydisp?: number): void };
  _selectionService: { refresh(isLinuxMouseSelection?: boolean): void };
  _syncTextArea(): void;
}

function coreOf(term: unknown): CoreShape | null {
  const core = (term as { _core?: Partial<CoreShape> })?._core;
  if (!core || !renderServiceOf(term)) return null;
  const vp = core._viewport as Partial<CoreShape["_viewport"]> | undefined;
  const sel = core._selectionService as Partial<CoreShape["_selectionService"]> | undefined;
  if (typeof vp?._sync !== "function" || typeof vp.queueSync !== "function" || typeof sel?.refresh !== "function" || typeof core._syncTextArea !== "function") return null;
  return core as CoreShape;
}

/**
 * Installs the hold of the scroll bar, selection and text input syncs on a
 * widget that has been opened; answers whether it could.
 */
export function holdScrollSyncWhilePaused(term: unknown): boolean {
  const core = coreOf(term);
  if (!core) return false;
  const rs = core._renderService;
  const vp = core._viewport;
  const sel = core._selectionService;
  const sync = vp._sync.bind(vp);
  const queueSync = vp.queueSync.bind(vp);
  const refresh = sel.refresh.bind(sel);
  const syncTextArea = core._syncTextArea.bind(core);
  let viewportOwed = false;
  let selectionOwed = false;
  let textAreaOwed = false;
  vp._sync = (ydisp) => {
    if (rs._isPaused) return void (viewportOwed = true);
    sync(ydisp);
  };
  vp.queueSync = (ydisp) => {
    if (rs._isPaused) return void (viewportOwed = true);
    queueSync(ydisp);
  };
  sel.refresh = (isLinuxMouseSelection) => {
    if (rs._isPaused && !isLinuxMouseSelection) return void (selectionOwed = true);
    refresh(isLinuxMouseSelection);
  };
  core._syncTextArea = () => {
    if (rs._isPaused) return void (textAreaOwed = true);
    syncTextArea();
  };
  const intersect = rs._handleIntersectionChange.bind(rs);
  rs._handleIntersectionChange = (entry) => {
    intersect(entry);
    if (rs._isPaused) return;
    if (viewportOwed) sync();
    if (selectionOwed) refresh();
    if (textAreaOwed) syncTextArea();
    viewportOwed = selectionOwed = textAreaOwed = false;
  };
  return true;
}
