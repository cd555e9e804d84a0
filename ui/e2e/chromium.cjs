// How every page test starts headless Chromium: the page tests' harness and
// the program's own serve test (CommonJS) both read it.
"use strict";

module.exports = {
  CHROMIUM: process.env.CHROMIUM_BIN ?? "/usr/bin/chromium",
  CHROMIUM_ARGS: [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
};
