import { useEffect, useState } from "react";
import { HashRouter, Route, Routes } from "react-router";
import { errorText, invoke } from "../shared/shell";

type CoreAnswer = { state: "pending" } | { state: "value"; text: string } | { state: "error"; text: string };

function describe(value: unknown): string {
  return typeof value === "string" ? value : JSON.stringify(value);
}

function Home() {
  const [answer, setAnswer] = useState<CoreAnswer>({ state: "pending" });

  useEffect(() => {
    let alive = true;
    invoke("commercial_setup_required")
      .then((value) => alive && setAnswer({ state: "value", text: describe(value) }))
      .catch((error: unknown) => alive && setAnswer({ state: "error", text: errorText(error) }));
    return () => {
      alive = false;
    };
  }, []);

  return (
    <main className="app-home">
      <img src="./logo.png" alt="" width={64} height={64} />
      <h1>Tessaline</h1>
      {/* Core text is rendered as a text node, never as markup. */}
      <p data-testid="core-answer" data-state={answer.state}>
        {answer.state === "pending" ? "…" : answer.text}
      </p>
    </main>
  );
}

export default function App() {
  return (
    <HashRouter>
      <Routes>
        <Route path="*" element={<Home />} />
      </Routes>
    </HashRouter>
  );
}
