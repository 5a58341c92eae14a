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
