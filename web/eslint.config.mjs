// ESLint's rules for the page's scripts and the tests' own: its recommended set,
// each file with the globals of where it runs. The tests run it from the top of
// the source tree, with the web build's npm folder in NODE_MODULES, from which it
// takes its packages; the service worker is linted as the build writes it.
import {createRequire} from "node:module";
import path from "node:path";

const require = createRequire(path.join(process.env.NODE_MODULES || ".", "index.js"));
const js = require("@eslint/js");
const globals = require("globals");

// What one page script leaves to the next: texts.js's, for page.js; source_reader.js's,
// output_pack.js's (which takes the reader's failure codes) and zip.js's, for worker.js.
const pageTexts = {PAGE_TEXTS: "readonly", fill: "readonly", sizeText: "readonly"};
const sourceReader = ["StreamedSources", "SynchronousSources", "spend", "bufferOf", "REFUSED", "FULL", "CHANGED"];
const outputPack = ["PrivatePack", "MemoryPack", "removeUnheld"];
const messages = ["TO_WORKER", "FROM_WORKER", "receive"];
const readonly = (names) => Object.fromEntries(names.map((name) => [name, "readonly"]));

export default [
  // The service worker's template is not JavaScript until the build fills it in.
  {ignores: ["web/sw.js"]},
  js.configs.recommended,
  {
    linterOptions: {reportUnusedDisableDirectives: "error"},
    rules: {"no-unused-vars": ["error", {caughtErrors: "none"}]},
  },
  {files: ["**/texts.js"], languageOptions: {sourceType: "script", globals: globals.browser},
   rules: {"no-unused-vars": ["error", {varsIgnorePattern: "^(PAGE_TEXTS|fill|sizeText)$"}]}},
  {files: ["**/source_reader.js"], languageOptions: {sourceType: "script", globals: globals.worker},
   rules: {"no-unused-vars": ["error", {caughtErrors: "none", varsIgnorePattern: "^(" + sourceReader.join("|") + ")$"}]}},
  {files: ["**/output_pack.js"], languageOptions: {sourceType: "script", globals: {
    ...globals.worker, ...readonly(["FULL", "REFUSED"])}},
   rules: {"no-unused-vars": ["error", {caughtErrors: "none", varsIgnorePattern: "^(" + outputPack.join("|") + ")$"}]}},
  // Loaded by the worker, and by its test under Node.
  {files: ["**/zip.js"], languageOptions: {sourceType: "script", globals: {...globals.worker, module: "readonly"}},
   rules: {"no-unused-vars": ["error", {varsIgnorePattern: "^(crc32|zipParts)$"}]}},
  {files: ["**/page.js"], languageOptions: {sourceType: "script", globals: {
    ...globals.browser, ...pageTexts, ...readonly(messages)}}},
  {files: ["**/messages.js"], languageOptions: {sourceType: "script", globals: globals.browser},
   rules: {"no-unused-vars": ["error", {varsIgnorePattern: "^(" + messages.join("|") + ")$"}]}},
  {files: ["**/worker.js"], languageOptions: {sourceType: "script", globals: {
    ...globals.worker, createRsdConv: "readonly", crc32: "readonly", zipParts: "readonly",
    ...readonly(sourceReader), ...readonly(outputPack), ...readonly(messages)}}},
  {files: ["**/sw.js"], languageOptions: {sourceType: "script", globals: globals.serviceworker}},
  {files: ["**/*.mjs"], languageOptions: {sourceType: "module", globals: globals.node}},
  // emscripten's JavaScript library: its globals are the library's.
  {files: ["**/imports.js"], languageOptions: {sourceType: "script", globals: {
    mergeInto: "readonly", LibraryManager: "readonly", Module: "readonly", UTF8ToString: "readonly"}}},
];
