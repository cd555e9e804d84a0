import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// The build output is embedded into the executable as a fixed set of files:
// the page shell, one script module, one style sheet and the font files.
// Everything under assets/ carries a content hash in its name.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // Fonts and images stay separate files; nothing becomes a data: URL.
    assetsInlineLimit: 0,
    // One module and no dynamic imports: nothing to preload.
    modulePreload: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  server: { host: "127.0.0.1" },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts"],
  },
});
