// How the web view draws. On a graphics processor a blur over the page is
// cheap; drawn in software it makes every frame a full redraw of the page
// on the processor (measured at 150 ms and more a frame), and a busy
// terminal then slows every other one.

const SOFTWARE_RENDERERS = /swiftshader|llvmpipe|softpipe|software|basic render|\bwarp\b/i;

/** A WebGL renderer name that draws in software; no name (no WebGL at all) counts as software. */
export function isSoftwareRenderer(renderer: string | null): boolean {
  return !renderer || SOFTWARE_RENDERERS.test(renderer);
}

function rendererName(): string | null {
  try {
    const gl = document.createElement("canvas").getContext("webgl");
    if (!gl) return null;
    const info = gl.getExtension("WEBGL_debug_renderer_info");
    const name = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? "");
    gl.getExtension("WEBGL_lose_context")?.loseContext();
    return name;
  } catch {
    return null;
  }
}

let software: boolean | null = null;

/** Whether the page is drawn without a graphics processor (asked once). */
export function softwareCompositing(): boolean {
  software ??= isSoftwareRenderer(rendererName());
  return software;
}
