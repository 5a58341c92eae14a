import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { useEscapeClose } from "./escape";

function Dialog({ name, closed, busy = false }: { name: string; closed: string[]; busy?: boolean }) {
  useEscapeClose(() => closed.push(name), busy);
  return <div>{name}</div>;
}

const roots: Array<ReturnType<typeof createRoot>> = [];
function mount(node: React.ReactNode) {
  const root = createRoot(document.body.appendChild(document.createElement("div")));
  roots.push(root);
  act(() => root.render(node));
  return root;
}
const press = (target: EventTarget = window) =>
  act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })));

afterEach(() => {
  for (const root of roots.splice(0)) act(() => root.unmount());
  document.body.innerHTML = "";
});

describe("Escape", () => {
  it.each([
    ["the topmost of two closes, then the one below", [false, false], ["top", "below"]],
    ["a busy dialog on top stays and keeps the key from the one below", [false, true], []],
  ])("%s", (_, [belowBusy, topBusy], expected) => {
    const closed: string[] = [];
    mount(<Dialog name="below" closed={closed} busy={belowBusy} />);
    const top = mount(<Dialog name="top" closed={closed} busy={topBusy} />);
    press();
    if (!topBusy) act(() => top.unmount());
    press();
    expect(closed).toEqual(expected);
  });

  it("leaves a terminal's Escape to the terminal", () => {
    const closed: string[] = [];
    mount(<Dialog name="drawer" closed={closed} />);
    const term = document.body.appendChild(document.createElement("div"));
    term.className = "xterm";
    press(term.appendChild(document.createElement("textarea")));
    expect(closed).toEqual([]);
  });
});
