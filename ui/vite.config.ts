import { defineConfig } from "vitest/config";

// Chunk groups by library so that a change in one page does not re-hash the
// large vendor code, and the topology's export libraries load only with it.
const chunkGroups: Array<{ name: string; test: RegExp }> = [
  { name: "react", test: /[\\/]node_modules[\\/](react|react-dom|react-router|scheduler|cookie|set-cookie-parser)[\\/]/ },
  { name: "i18n", test: /[\\/]node_modules[\\/](i18next|react-i18next|html-parse-stringify|void-elements)[\\/]/ },
  { name: "xterm", test: /[\\/]node_modules[\\/]@xterm[\\/]/ },
  { name: "xyflow", test: /[\\/]node_modules[\\/](@xyflow|d3-[a-z-]+|zustand|classcat)[\\/]/ },
  { name: "exceljs", test: /[\\/]node_modules[\\/]exceljs[\\/]/ },
  { name: "export", test: /[\\/]node_modules[\\/](jspdf|html2canvas-pro|fflate|fast-png|iobuffer|pako)[\\/]/ },
  { name: "svg-canvas", test: /[\\/]node_modules[\\/](canvg|core-js|raf|rgbcolor|stackblur-canvas|svg-pathdata|performance-now|@babel[\\/]runtime)[\\/]/ },
  { name: "dompurify", test: /[\\/]node_modules[\\/]dompurify[\\/]/ },
  { name: "hashes", test: /[\\/]node_modules[\\/]@noble[\\/]/ },
  { name: "platform", test: /[\\/]src[\\/]platform[\\/]/ },
];

export default defineConfig({
  base: "./",
  server: { port: 1421, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsDir: "assets",
    chunkSizeWarningLimit: 1500,
    // The topology's vendor icons stay files of their own (the asset table names them).
    assetsInlineLimit: (file: string) => (/[\\/]topology[\\/]icons[\\/]/.test(file) ? false : undefined),
    rolldownOptions: {
      // react-router marks its modules "use client"; that means nothing in a browser bundle.
      onwarn(warning, defaultHandler) {
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        defaultHandler(warning);
      },
      output: {
        codeSplitting: { groups: chunkGroups },
      },
    },
  },
  test: {
    environment: "jsdom",
    // The application's texts, registered as the application does at start.
    setupFiles: ["src/shell/texts.ts"],
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
