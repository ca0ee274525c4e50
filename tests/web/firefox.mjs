// Firefox for the page's tests: Debian's firefox-esr driven over WebDriver BiDi
// by puppeteer-core, which needs no driver binary. engines.py starts it and sends
// one command a line as JSON on standard input; each answer is one line of JSON on
// standard output, {value} or {error, name}.
//
//   node firefox.mjs '{"modules": NODE_MODULES, "profile": DIR, "downloads": DIR, ...}'
import fs from "node:fs";
import {createRequire} from "node:module";
import path from "node:path";
import readline from "node:readline";

const options = JSON.parse(process.argv[2]);
// puppeteer-core as the web build installed it from the lock file.
const puppeteer = createRequire(path.join(options.modules, "index.js"))("puppeteer-core");
const prefs = {
  "intl.accept_languages": options.language,
  "intl.locale.requested": options.language,
  // Downloads go into the test's folder, without a question.
  "browser.download.dir": options.downloads,
  "browser.download.folderList": 2,
  "browser.download.useDownloadDir": true,
  "browser.download.always_ask_before_handling_new_types": false,
  "browser.download.start_downloads_in_tmp_dir": false,
  "browser.helperApps.deleteTempFileOnExit": false,
  "browser.download.alwaysOpenPanel": false,
  "browser.download.panel.shown": true,
  // 0: dark, 1: light, as a person's system would ask for.
  "layout.css.prefers-color-scheme.content-override": options.dark ? 0 : 1,
};
if (options.proxy) {
  const [host, port] = options.proxy.split(":");
  Object.assign(prefs, {"network.proxy.type": 1, "network.proxy.http": host,
                        "network.proxy.http_port": Number(port), "network.proxy.ssl": host,
                        "network.proxy.ssl_port": Number(port),
                        "network.proxy.allow_hijacking_localhost": false,
                        "network.proxy.no_proxies_on": "127.0.0.1"});
}
const browser = await puppeteer.launch({
  browser: "firefox", executablePath: options.executable, headless: true,
  userDataDir: options.profile, extraPrefsFirefox: prefs, defaultViewport: null,
  args: ["--width=" + options.width, "--height=" + options.height],
});
// What Firefox says, for whoever looks into a failure.
const log = fs.createWriteStream(options.log, {flags: "a"});
browser.process().stdout.pipe(log);
browser.process().stderr.pipe(log);
// What the pages and their workers complained of: their errors and warnings.
const complaints = [];
function listen(page) {
  page.on("pageerror", (error) => complaints.push(String(error && error.message || error)));
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warn") complaints.push(message.text());
  });
  return page;
}
const pages = [listen((await browser.pages())[0] || (await browser.newPage()))];
let page = pages[0];
const handles = new Map();  // an element's number, as the tests hold it: its handle
let nextHandle = 1;

// The arguments as the page takes them: an element by its handle.
const argument = (value) => (value && typeof value === "object" && "element" in value
  ? handles.get(value.element) : value);

// Code written for WebDriver's "execute script": a function body that reads its
// arguments, and with `async`, calls the last one with its result. The page's
// content policy refuses code made from text there, so the function is made here
// and sent whole.
function scriptFunction(code, async) {
  const body = async
    ? `return new Promise((done, failed) => { try { (function () { ${code}\n}).apply(this, [...arguments, done]); } catch (error) { failed(error); } });`
    : `return (function () { ${code}\n}).apply(this, arguments);`;
  return new Function(body);
}

// A selector of WebDriver's strategies in puppeteer's words.
function selector(by, value) {
  switch (by) {
    case "id": return `[id="${value.replace(/["\\]/g, "\\$&")}"]`;
    case "xpath": return `::-p-xpath(${value})`;
    default: return value;  // "css selector", "tag name"
  }
}

function keep(handle) {
  handles.set(nextHandle, handle);
  return nextHandle++;
}

// What WebDriver's element commands answer, worked out in the page.
const elementQueries = {
  text: (el) => (el.checkVisibility({visibilityProperty: true}) ? el.innerText.trim() : ""),
  attribute: (el, name) => {
    const property = el[name];
    if (typeof property === "boolean") return property ? "true" : null;
    if (property !== undefined && property !== null && typeof property !== "object" &&
        typeof property !== "function") return String(property);
    return el.getAttribute(name);
  },
  displayed: (el) => el.checkVisibility({visibilityProperty: true}),
  enabled: (el) => !el.disabled,
  selected: (el) => !!(el.selected || el.checked),
  tag: (el) => el.localName,
  rect: (el) => {
    const r = el.getBoundingClientRect();
    const view = el.ownerDocument.defaultView;
    return {x: r.x + view.scrollX, y: r.y + view.scrollY, width: r.width, height: r.height};
  },
  // WebDriver's click on an option selects it, as a person's choice from the list would.
  chooseOption: (el) => {
    const list = el.closest("select");
    if (!list) return false;
    el.selected = true;
    list.dispatchEvent(new Event("input", {bubbles: true}));
    list.dispatchEvent(new Event("change", {bubbles: true}));
    return true;
  },
};

const KEYS = {"\ue004": "Tab", "\ue007": "Enter", "\ue006": "Enter", "\ue00c": "Escape",
              "\ue00d": " ", "\ue008": "Shift"};

const commands = {
  async get({url}) {
    handles.clear();
    await page.goto(url, {waitUntil: "load"});
  },
  url: () => page.url(),
  async script({code, args, async}) {
    return page.evaluate(scriptFunction(code, async), ...args.map(argument));
  },
  async find({by, value, from, all}) {
    const root = from ? handles.get(from) : page;
    const found = await root.$$(selector(by, value));
    return (all ? found : found.slice(0, 1)).map(keep);
  },
  async element({id, query, arg}) {
    return handles.get(id).evaluate(elementQueries[query], arg);
  },
  async click({id}) {
    const handle = handles.get(id);
    if (await handle.evaluate(elementQueries.chooseOption)) return;
    await handle.click();
  },
  async upload({id, paths}) {
    await handles.get(id).uploadFile(...paths);
  },
  async keys({keys}) {
    for (const key of keys) await page.keyboard.press(KEYS[key] || key);
  },
  async preload({source}) {
    // A function made here, so that the page's policy does not refuse it.
    await page.evaluateOnNewDocument(new Function(source));
  },
  async newWindow() {
    page = listen(await browser.newPage());
    pages.push(page);
    return pages.length - 1;
  },
  window: () => pages.indexOf(page),
  async close() {
    // The others keep their numbers; this one's is taken by none.
    pages[pages.indexOf(page)] = null;
    await page.close();
  },
  async switchTo({index}) {
    page = pages[index];
    await page.bringToFront();
  },
  async viewport({width, height}) {
    await page.setViewport({width, height});
  },
  complaints: () => complaints.splice(0),
  async screenshot({path}) {
    await page.screenshot({path});
  },
  async quit() {
    await browser.close();
    return null;
  },
};

const lines = readline.createInterface({input: process.stdin});
for await (const line of lines) {
  const {op, ...rest} = JSON.parse(line);
  let answer;
  try {
    const value = await commands[op](rest);
    answer = {value: value === undefined ? null : value};
  } catch (error) {
    answer = {error: String(error && error.message || error), name: error && error.name};
  }
  process.stdout.write(JSON.stringify(answer) + "\n");
  if (op === "quit") break;
}
process.exit(0);
