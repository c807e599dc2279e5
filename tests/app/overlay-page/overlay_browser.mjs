// Debian's headless Chromium on the overlay page, for every test that looks
// at the page: the browser launch, a poll with a deadline, and the cards as
// the page draws them.
//
// Environment: CHROMIUM (the browser binary, default /usr/bin/chromium).

import assert from "node:assert/strict";
import { chromium } from "playwright-core";

// Loopback only: every other host name fails to resolve.
export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    chromiumSandbox: false,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync",
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"],
  });
}

// Reads until `check` holds; fails naming `what` and the last value after `ms`.
export async function until(read, check, what, ms = 5000) {
  const deadline = Date.now() + ms;
  let value;
  for (;;) {
    value = await read();
    if (check(value)) return value;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}: ${JSON.stringify(value)}`);
    await new Promise(resolve => setTimeout(resolve, 20));
  }
}

// Every card of the column, loop copies included (copy: true).
export const readCards = page => page.evaluate(() =>
  Array.from(document.querySelectorAll("#column .card")).map(card => ({
    copy: card.dataset.copy === "1",
    index: Number(card.dataset.index),
    name: card.querySelector(".name").textContent,
    text: card.querySelector(".text").textContent,
    count: card.querySelector(".count").textContent,
    outlined: card.querySelector(".count").classList.contains("outlined"),
    markup: card.querySelector(".name").children.length + card.querySelector(".text").children.length,
    avatar: card.querySelector(".avatar")?.getAttribute("src") ?? null,
    guard: card.querySelector(".guard")?.getAttribute("src") ?? null,
    gift: card.querySelector(".gift")?.getAttribute("src") ?? null,
    background: card.style.backgroundImage,
  })));

// A fresh 800×600 page on the overlay at `url`, once its WebSocket is up
// (the page logs that line). `fakeClock`: Playwright's clock, installed
// before the page loads. `consoleLines` keeps growing with the page's log.
export async function openOverlay(browser, url, { fakeClock = false, connectMs = 5000 } = {}) {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  const page = await context.newPage();
  const consoleLines = [];
  page.on("console", message => consoleLines.push(message.text()));
  if (fakeClock) await page.clock.install();
  await page.goto(url);
  await until(async () => consoleLines.slice(), lines => lines.includes("Connected to Gift Display Server"),
    "the page to connect", connectMs);
  return { page, consoleLines };
}
