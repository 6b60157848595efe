// Runs a WASI command module under node: `node wasi-run.mjs prog.wasm args...`. The program
// sees the whole file system at / and the current folder as its own, and its exit code
// becomes node's.
import {readFile} from 'node:fs/promises';
import process from 'node:process';
import {WASI} from 'node:wasi';

const [program, ...args] = process.argv.slice(2);
const wasi = new WASI({
  version: 'preview1',
  args: [program, ...args],
  env: process.env,
  preopens: {'/': '/', '.': process.cwd()},
  returnOnExit: true,
});
const module = await WebAssembly.compile(await readFile(program));
// wasiImport rather than getImportObject(): Debian 12's node 18 knows only the former.
const instance = await WebAssembly.instantiate(module, {wasi_snapshot_preview1: wasi.wasiImport});
process.exitCode = wasi.start(instance);
