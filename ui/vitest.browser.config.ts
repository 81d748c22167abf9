import { defineConfig } from "vitest/config";

// The page's browser tests: the export built against the local backend, in
// Debian's Chromium (browser/*.spec.ts). scripts/test-ui builds the export
// and runs these after the unit tests.
export default defineConfig({
  test: {
    include: ["browser/**/*.spec.ts"],
    environment: "node",
    globalSetup: ["browser/global-setup.ts"],
    testTimeout: 90_000,
    hookTimeout: 120_000,
    // One database for all: the files run one after another.
    fileParallelism: false,
  },
});
