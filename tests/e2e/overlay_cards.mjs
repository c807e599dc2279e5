// Watches the program's gift overlay in headless Chromium for the end-to-end
// test: opens the page at URL, prints "connected" once its WebSocket is up,
// then waits until COUNT cards are shown (at most MS milliseconds) and
// prints them as one JSON line (pictures cut to their data-URL head and
// length). Exits 0 when they came, 1 otherwise.
//
// Usage: node overlay_cards.mjs URL COUNT MS

import { launchChromium, openOverlay, until, readCards } from "./overlay_browser.mjs";

const [url, count, ms] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4])];
const short = src => (src ? `${src.slice(0, src.indexOf(",") + 1)}${src.length}` : null);

const browser = await launchChromium();
let code = 1;
try {
  const { page } = await openOverlay(browser, url, { connectMs: ms });
  console.log("connected");
  const primaries = async () => (await readCards(page)).filter(card => !card.copy);
  let cards = [];
  try {
    cards = await until(primaries, shown => shown.length >= count, `${count} cards`, ms);
    code = 0;
  } catch (error) {
    console.error(String(error));
    cards = await primaries();
  }
  console.log(JSON.stringify(cards.map(card => ({ name: card.name, text: card.text, count: card.count,
    avatar: short(card.avatar), gift: short(card.gift), background: card.background !== "" }))));
} catch (error) {
  console.error(String(error));
} finally {
  await browser.close();
}
process.exit(code);
