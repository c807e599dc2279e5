// The overlay page in Debian's headless Chromium, served by the real overlay
// server (overlay_page_host) on 127.0.0.1. The page's clock is Playwright's
// fake clock, so scrolling, expiry and reconnect delays run on demand.
//
// Environment: OVERLAY_HOST (host binary), OVERLAY_PICTURES (drawn card
// pictures), OVERLAY_ARTEFACTS (where screenshots go), CHROMIUM.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync, mkdirSync } from "node:fs";
import { createInterface } from "node:readline";
import { deflateSync } from "node:zlib";
import path from "node:path";
import { launchChromium, openOverlay, until, readCards as readPageCards } from "./overlay_browser.mjs";

const pictures = process.env.OVERLAY_PICTURES;
const artefacts = process.env.OVERLAY_ARTEFACTS;
const picture = name => readFileSync(path.join(pictures, name)).toString("base64");

// ---- a solid-colour PNG, for avatars and gift pictures ------------------

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buffer) {
  let c = 0xffffffff;
  for (const byte of buffer) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}
function solidPng(size, [r, g, b]) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.alloc(1 + size * 3);
  for (let x = 0; x < size; x++) row.set([r, g, b], 1 + x * 3);
  const raw = Buffer.concat(Array(size).fill(row));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]).toString("base64");
}

// ---- the server host ------------------------------------------------------

class Host {
  constructor() {
    this.process = spawn(process.env.OVERLAY_HOST, [pictures], { stdio: ["pipe", "pipe", "inherit"] });
    this.lines = [];
    this.waiters = [];
    createInterface({ input: this.process.stdout }).on("line", line => {
      const waiter = this.waiters.shift();
      if (waiter) waiter(line);
      else this.lines.push(line);
    });
  }
  nextLine() {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    return new Promise(resolve => this.waiters.push(resolve));
  }
  async port() {
    const line = await this.nextLine();
    assert.match(line, /^port \d+$/);
    return Number(line.split(" ")[1]);
  }
  async order(command) {
    this.process.stdin.write(JSON.stringify(command) + "\n");
    assert.equal(await this.nextLine(), "ok");
  }
  stop() {
    this.process.stdin.end();
  }
}

// ---- the page --------------------------------------------------------------

let host, browser, page, consoleLines;

const readCards = () => readPageCards(page);
const primaries = async () => (await readCards()).filter(card => !card.copy);
const offset = () => page.evaluate(() => {
  const match = /translateY\((-?[\d.]+)px\)/.exec(document.getElementById("column").style.transform);
  return match ? Number(match[1]) : 0;
});
const noticeShown = () => page.evaluate(() => !document.getElementById("disconnected").hidden);
// Lets the page's timers (50 ms layout pass) run on the fake clock.
const settle = () => page.clock.runFor(100);

async function waitForCards(check, what) {
  return until(primaries, check, what);
}

before(async () => {
  host = new Host();
  const port = await host.port();
  browser = await launchChromium();
  ({ page, consoleLines } = await openOverlay(browser, `http://127.0.0.1:${port}/`, { fakeClock: true }));
  assert.equal(await page.title(), "礼物展示");
});

after(async () => {
  await browser?.close();
  host?.stop();
});

const avatar = solidPng(64, [40, 160, 90]);
const giftPicture = solidPng(48, [250, 210, 40]);

test("gifts pushed by the server appear with name, count and pictures", async () => {
  await host.order({ cmd: "sender", uid: 1001, name: "星河", avatar });
  await host.order({ cmd: "gift-info", id: 1, name: "小心心", price: 100, image: giftPicture });
  await host.order({ cmd: "gift", uid: 1001, giftId: 1, count: 3, guard: 3 });
  await host.order({ cmd: "gift", uid: 1002, giftId: 99, count: 1, guard: 0 });
  const cards = await waitForCards(cards => cards.length === 2, "two cards");
  assert.deepEqual(cards[0], {
    copy: false, index: 0, name: "星河", text: "投喂了 小心心", count: "x3", outlined: false, markup: 0,
    avatar: "data:image/png;base64," + avatar,
    guard: "data:image/png;base64," + picture("guard3.png"),
    gift: "data:image/gif;base64," + giftPicture,
    background: `url("data:image/png;base64,${picture("background3.png")}")`,
  });
  // neither sender nor gift cached: empty texts, no pictures
  assert.deepEqual(cards[1], {
    copy: false, index: 1, name: "", text: "", count: "x1", outlined: false, markup: 0,
    avatar: null, guard: null, gift: null, background: "",
  });
  // two cards fit the view: no copies, no movement
  await page.clock.runFor(1000);
  assert.equal((await readCards()).length, 2);
  assert.equal(await offset(), 0);
  // the fonts come from the server
  const fonts = await page.evaluate(async () => {
    await document.fonts.ready;
    return Array.from(document.fonts).map(font => `${font.family}:${font.status}`).sort();
  });
  assert.deepEqual(fonts, ["LogoSans:loaded", "MiSans:loaded"]);
});

test("names and texts holding HTML show as text", async () => {
  await host.order({ cmd: "sender", uid: 1003, name: "<b>x</b>", avatar });
  await host.order({ cmd: "sender", uid: 1004, name: "一二三四五六七", avatar });
  await host.order({ cmd: "gift-info", id: 2, name: '<img src=x onerror="window.injected=1">', price: 100,
    image: giftPicture });
  await host.order({ cmd: "gift", uid: 1003, giftId: 2, count: 1, guard: 0 });
  await host.order({ cmd: "gift", uid: 1004, giftId: 1, count: 1, guard: 0 });
  const cards = await waitForCards(cards => cards.length === 4, "four cards");
  await settle();
  assert.equal(cards[2].name, "<b>.../b>");  // 8 characters: first 3, "...", last 3
  assert.equal(cards[2].text, '投喂了 <img src=x onerror="window.injected=1">');
  assert.equal(cards[2].markup, 0);
  assert.equal(cards[3].name, "一二三四五六七");  // 7 characters: whole
  assert.equal(await page.evaluate(() => window.injected), undefined);
});

test("merge mode joins a sender's gifts and splits them again", async () => {
  await host.order({ cmd: "sender", uid: 2001, name: "合并", avatar });
  await host.order({ cmd: "gift", uid: 2001, giftId: 1, count: 1, guard: 0 });
  await host.order({ cmd: "gift", uid: 2001, giftId: 1, count: 5, guard: 0 });
  let cards = await waitForCards(cards => cards.some(c => c.name === "合并" && c.count === "x6"), "x6");
  assert.equal(cards.filter(c => c.name === "合并").length, 1);

  await host.order({ cmd: "merge", value: false });
  cards = await waitForCards(cards => cards.filter(c => c.name === "合并").length === 2, "split cards");
  assert.deepEqual(cards.filter(c => c.name === "合并").map(c => c.count), ["x1", "x5"]);

  await host.order({ cmd: "merge", value: true });
  await waitForCards(cards => cards.filter(c => c.name === "合并").length === 1, "merged again");
  await host.order({ cmd: "gift", uid: 2001, giftId: 1, count: 9994, guard: 0 });
  cards = await waitForCards(cards => cards.some(c => c.name === "合并" && c.count === "x10000"), "x10000");
  assert.equal(cards.find(c => c.name === "合并").outlined, true);
  // a count of 0 shows and merges as 1
  await host.order({ cmd: "sender", uid: 2002, name: "零", avatar });
  await host.order({ cmd: "gift", uid: 2002, giftId: 1, count: 0, guard: 0 });
  await host.order({ cmd: "gift", uid: 2002, giftId: 1, count: 0, guard: 0 });
  await waitForCards(cards => cards.some(c => c.name === "零" && c.count === "x2"), "x2 from two zero counts");
});

test("sort mode orders by value, equal values by arrival", async () => {
  await host.order({ cmd: "sort", value: true });
  for (const [uid, name] of [[3001, "一百"], [3002, "三百甲"], [3003, "三百乙"]]) {
    await host.order({ cmd: "sender", uid, name, avatar });
  }
  await host.order({ cmd: "gift", uid: 3001, giftId: 1, count: 1, guard: 0 });
  await host.order({ cmd: "gift", uid: 3002, giftId: 1, count: 3, guard: 0 });
  await host.order({ cmd: "gift", uid: 3003, giftId: 1, count: 3, guard: 0 });
  const cards = await waitForCards(cards => cards.some(c => c.name === "三百乙"), "sorted cards");
  const names = cards.map(c => c.name);
  assert.equal(names[0], "合并");  // worth 1,000,000
  assert.ok(names.indexOf("三百甲") < names.indexOf("三百乙"));
  assert.ok(names.indexOf("三百乙") < names.indexOf("一百"));
  assert.deepEqual(cards.map(c => c.index), cards.map((_, i) => i));

  // a merged gift moves up past cheaper ones
  await host.order({ cmd: "gift", uid: 3001, giftId: 1, count: 5, guard: 0 });
  const moved = await waitForCards(cards => cards.some(c => c.name === "一百" && c.count === "x6"), "x6");
  const movedNames = moved.map(c => c.name);
  assert.ok(movedNames.indexOf("一百") < movedNames.indexOf("三百甲"));
  assert.deepEqual(moved.map(c => c.index), moved.map((_, i) => i));

  await host.order({ cmd: "sort", value: false });
  const arrival = await waitForCards(cards => cards[0].name === "星河", "arrival order");
  assert.ok(arrival.findIndex(c => c.name === "一百") < arrival.findIndex(c => c.name === "三百甲"));
});

test("a column taller than the view scrolls at the set speed and loops", async () => {
  // Page time moves only by runFor here: frames drawn in real time between
  // two readings (many on a busy machine) would blur the speeds compared.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 2000);
  try {
    await settle();
    const cards = await readCards();
    assert.ok(cards.some(c => c.copy), "loop copies follow the primary cards");
    const start = await offset();
    await page.clock.runFor(1000);
    const atSpeedOne = start - (await offset());
    assert.ok(atSpeedOne > 30, `moved ${atSpeedOne}px at speed 1`);

    await host.order({ cmd: "speed", value: 3 });
    await until(() => page.evaluate(() => state.speed), speed => speed === 3, "the new speed");
    const before = await offset();
    await page.clock.runFor(1000);
    const atSpeedThree = before - (await offset());
    assert.ok(Math.abs(atSpeedThree - 3 * atSpeedOne) <= 6, `${atSpeedThree}px at speed 3, ${atSpeedOne}px at 1`);

    // the offset wraps around once a whole loop has passed
    const loop = await page.evaluate(() => state.loopHeight);
    await page.clock.runFor(Math.ceil(loop / 3 / 60 * 1000) + 1000);
    const wrapped = await offset();
    assert.ok(wrapped <= 0 && wrapped > -loop, `offset ${wrapped} within one loop of ${loop}`);
    await page.screenshot({ path: path.join(artefacts, "overlay.png") });
    await host.order({ cmd: "speed", value: 1 });
  } finally {
    await page.clock.resume();
  }
});

test("expired gifts leave; expiration 0 keeps every gift", async () => {
  const now = await page.evaluate(() => Date.now());
  const raw = (uid, name, ageMs) => host.order({ cmd: "raw", json: JSON.stringify(
    { userId: uid, userName: name, giftId: 1, giftCount: 1, giftPrice: 100, timestamp: now - ageMs }) });
  await host.order({ cmd: "hours", value: 1 });
  await raw(4001, "两小时前", 2 * 3600000);
  await raw(4002, "十分钟前", 600000);
  await waitForCards(cards => cards.some(c => c.name === "十分钟前"), "aged gifts");
  const before = (await primaries()).length;
  await page.clock.runFor(60000);
  const after = await waitForCards(cards => !cards.some(c => c.name === "两小时前"), "the old gift to leave");
  assert.equal(after.length, before - 1);
  assert.ok(after.some(c => c.name === "十分钟前"));

  await host.order({ cmd: "hours", value: 0 });
  await raw(4003, "很久以前", 100 * 3600000);
  await waitForCards(cards => cards.some(c => c.name === "很久以前"), "the very old gift");
  await page.clock.runFor(120000);
  assert.ok((await primaries()).some(c => c.name === "很久以前"));
});

test("a closed connection shows the notice and reconnects", async () => {
  const cardsBefore = (await primaries()).length;
  assert.equal(await noticeShown(), false);
  await host.order({ cmd: "restart", downMs: 300 });
  await until(noticeShown, shown => shown, "the notice");
  const notice = await page.evaluate(() => document.getElementById("disconnected").innerText);
  assert.match(notice, /⚠️\s*连接已断开/);
  assert.match(notice, /请重新添加源或刷新页面/);
  await page.screenshot({ path: path.join(artefacts, "overlay-disconnected.png") });

  // Each try waits the page's 3 s on the fake clock, until the server is back.
  let reconnected = false;
  for (let attempt = 0; attempt < 10 && !reconnected; attempt++) {
    await new Promise(resolve => setTimeout(resolve, 300));
    await page.clock.runFor(3000);
    const deadline = Date.now() + 1000;
    while (!(reconnected = !(await noticeShown())) && Date.now() < deadline) {
      await new Promise(resolve => setTimeout(resolve, 20));
    }
  }
  assert.ok(reconnected, "the page reconnected");
  assert.equal((await primaries()).length, cardsBefore);
  assert.ok(consoleLines.includes("Connection closed. Reconnecting..."));
});

test("a guard purchase shows its buyer, level and value tier", async () => {
  // A buyer who never sent a gift: the name comes from the purchase.
  await host.order({ cmd: "guard", uid: 1101, name: "新舰长", level: 3, count: 1, price: 198000 });
  // A buyer the sender cache knows: the cached avatar; 1 term of 总督 is the top tier.
  await host.order({ cmd: "sender", uid: 1102, name: "旧名字", avatar });
  await host.order({ cmd: "guard", uid: 1102, name: "老总督", level: 1, count: 1, price: 19998000 });
  const cards = (await waitForCards(cards => cards.some(c => c.name === "老总督"), "two guard cards"))
    .map(({ index, ...card }) => card);
  assert.deepEqual(cards.find(c => c.name === "新舰长"), {
    copy: false, name: "新舰长", text: "投喂了 舰长", count: "x1", outlined: false, markup: 0,
    avatar: null,
    guard: "data:image/png;base64," + picture("guard3.png"),
    gift: null,
    background: `url("data:image/png;base64,${picture("background1.png")}")`,
  });
  assert.deepEqual(cards.find(c => c.name === "老总督"), {
    copy: false, name: "老总督", text: "投喂了 总督", count: "x1", outlined: false, markup: 0,
    avatar: "data:image/png;base64," + avatar,
    guard: "data:image/png;base64," + picture("guard1.png"),
    gift: null,
    background: `url("data:image/png;base64,${picture("background0.png")}")`,
  });
});

test("a merged card takes its sender's name and avatar once they are known", async () => {
  // The first card went out before the sender was known: no name, no avatar.
  const now = await page.evaluate(() => Date.now());
  await host.order({ cmd: "raw", json: JSON.stringify(
    { userId: 5001, giftId: 1, giftCount: 7, giftPrice: 100, timestamp: now }) });
  await waitForCards(cards => cards.some(c => c.count === "x7"), "the nameless card");
  // A later gift of the same sender, once the avatar is cached, merges into it.
  await host.order({ cmd: "sender", uid: 5001, name: "初来者", avatar });
  await host.order({ cmd: "gift", uid: 5001, giftId: 1, count: 2, guard: 0 });
  let cards = await waitForCards(cards => cards.some(c => c.count === "x9"), "the merged card");
  const merged = cards.filter(c => c.count === "x9" || c.count === "x7");
  assert.equal(merged.length, 1);
  assert.equal(merged[0].name, "初来者");
  assert.equal(merged[0].avatar, "data:image/png;base64," + avatar);
  // So does the card rebuilt when merging is switched off and on again.
  await host.order({ cmd: "merge", value: false });
  await waitForCards(cards => cards.some(c => c.count === "x7"), "split cards");
  await host.order({ cmd: "merge", value: true });
  cards = await waitForCards(cards => cards.some(c => c.count === "x9"), "merged again");
  assert.deepEqual(cards.filter(c => c.count === "x9").map(c => [c.name, c.avatar]),
    [["初来者", "data:image/png;base64," + avatar]]);
});
