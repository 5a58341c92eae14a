// The platform layer goes first: it takes the bridge token out of the fragment
// before the router reads the location.
import "./platform";
// Every page's texts are registered before anything renders.
import "./shell/texts";
import { setErrorWording } from "./platform";
import { permissionsInWords } from "./shared/permissions";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import AppShell from "./shell/AppShell";
import "@xterm/xterm/css/xterm.css";
import "./styles.css";

// A refusal names the permission a user lacks in words, never by its id.
setErrorWording(permissionsInWords);

function removeLoader(): void {
  const loader = document.getElementById("initial-loader");
  if (!loader) return;
  setTimeout(() => {
    loader.style.transition = "opacity 0.3s";
    loader.style.opacity = "0";
    setTimeout(() => loader.remove(), 300);
  }, 100);
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppShell />
  </StrictMode>,
);
removeLoader();
