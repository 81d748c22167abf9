import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";

// Unit and component tests. The page's browser tests have their own
// configuration (vitest.browser.config.ts).
export default defineConfig({
  plugins: [react()],
  resolve: { alias: { "@": fileURLToPath(new URL(".", import.meta.url)) } },
  test: {
    include: ["tests/**/*.test.{ts,tsx}", "lib/**/*.test.{ts,tsx}", "features/**/*.test.{ts,tsx}"],
    environment: "node",
  },
});
